#include "thread.h"

#include <windows.h>

#include <memory>

namespace os {
namespace {

DWORD WINAPI RunTask(LPVOID arg) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
  (*task)();
  return 0;
}

}  // namespace

// The size is a reservation, not a commitment: pages are committed as the
// stack grows, so a thousand threads cost address space, not memory.
bool StartDetachedThread(std::function<void()> fn, std::size_t stack_size) {
  auto task = std::make_unique<std::function<void()>>(std::move(fn));
  HANDLE h = CreateThread(nullptr, stack_size, RunTask, task.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!h) return false;
  task.release();
  CloseHandle(h);
  return true;
}

// Background mode lowers the thread's disk and memory priority as well as
// its processor priority.
void LowerThreadIoPriority() { SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN); }

}  // namespace os
