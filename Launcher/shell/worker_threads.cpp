/*
 * Starts worker threads and keeps their handles in a list, each with a shared flag that is set
 * once its routine has returned or thrown. Every new start joins the flagged threads, and JoinAll
 * joins the rest.
 */
#include "worker_threads.h"

#include <system_error>

namespace shell {

bool WorkerThreads::StartWorkerThread(std::function<void()> routine) {
  std::lock_guard<std::mutex> lock(mu_);
  ReapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([routine = std::move(routine), done] {
      try {
        routine();
      } catch (...) {
        // Nothing may leave a thread entry; the workers report nothing.
      }
      // This release store pairs with the acquire load in ReapFinished, so a flagged thread has
      // finished its routine and its join returns promptly.
      done->store(true, std::memory_order_release);
    });
    workers_.push_back({std::move(thread), done});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void WorkerThreads::ReapFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void WorkerThreads::JoinAll() {
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The joins run after the lock is released. A worker that starts another thread while it is
    // being joined therefore does not block on mu_.
    workers.swap(workers_);
  }
  for (Worker& w : workers)
    if (w.thread.joinable()) w.thread.join();
}

}  // namespace shell
