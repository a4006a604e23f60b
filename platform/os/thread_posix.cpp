/*
 * Starts detached pthreads with a chosen stack size, and on Linux puts the calling thread's disk
 * access in the idle I/O class. The task is moved to the heap, and the new thread takes ownership
 * of it only once creation succeeds.
 */
#include "thread.h"

#include <pthread.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <memory>

namespace os {

bool StartDetachedThread(std::function<void()> fn, std::size_t stack_size) {
  auto task = std::make_unique<std::function<void()>>(std::move(fn));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        // The new thread adopts the task here and frees it after it runs.
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
        (*f)();
        return nullptr;
      },
      task.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  // Released only on success; if pthread_create fails, the unique_ptr deletes the unrun task.
  task.release();
  return true;
}

void LowerThreadIoPriority() {
#ifdef __linux__
  // The idle I/O class for this thread alone (who 0: the calling thread).
  constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
  syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
#endif
}

}  // namespace os
