// Runs of one routine that must never overlap. A call that arrives while a
// run is in progress waits for that run to end and returns its outcome
// without a run of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace lal_Update {

template <typename Outcome>
class MergedRuns {
 public:
  Outcome Run(const std::function<Outcome()>& run) {
    std::unique_lock<std::mutex> lock(mu_);
    if (running_) {
      std::uint64_t seen = finished_runs_;
      ++waiting_;
      done_.wait(lock, [&] { return finished_runs_ != seen; });
      --waiting_;
      return last_;
    }
    running_ = true;
    lock.unlock();
    // Also when the routine throws, the run ends and the waiting callers go on.
    Finish finish{*this};
    finish.outcome = run();
    return finish.outcome;
  }

  // Callers waiting for the run in progress (for tests).
  int waiting() {
    std::lock_guard<std::mutex> lock(mu_);
    return waiting_;
  }

 private:
  struct Finish {
    MergedRuns& runs;
    Outcome outcome{};
    ~Finish() {
      std::lock_guard<std::mutex> lock(runs.mu_);
      runs.running_ = false;
      runs.last_ = outcome;
      ++runs.finished_runs_;
      runs.done_.notify_all();
    }
  };

  std::mutex mu_;
  std::condition_variable done_;
  bool running_ = false;
  int waiting_ = 0;
  std::uint64_t finished_runs_ = 0;
  Outcome last_{};
};

}  // namespace lal_Update
