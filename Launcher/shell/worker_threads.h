// The shell's worker threads (start-up and refresh). The launcher does not
// wait for them: it ends its process while they may still run. Whoever
// destroys the set (the tests) waits for them all.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace shell {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { JoinAll(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs routine on a new thread at normal priority, starting at once; an
  // error that leaves it ends the thread quietly. False when no thread
  // could be started.
  bool StartWorkerThread(std::function<void()> routine);
  void JoinAll();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the workers that have finished, so a long run keeps no handles.
  void ReapFinished();  // mu_ held

  std::mutex mu_;
  std::list<Worker> workers_;
};

}  // namespace shell
