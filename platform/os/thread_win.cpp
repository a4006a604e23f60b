#include "thread.h"

#include <windows.h>

#include <memory>

namespace os {
namespace {

// A named function: on i686 a lambda does not convert to the stdcall thread
// routine that CreateThread takes.
DWORD WINAPI RunTask(LPVOID arg) {
  std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
  (*f)();
  return 0;
}

}  // namespace

// The size is a reservation, not a commitment: pages are committed as the
// stack grows, so a thousand threads cost address space, not memory.
bool StartDetachedThread(std::function<void()> fn, std::size_t stack_size) {
  auto task = std::make_unique<std::function<void()>>(std::move(fn));
  HANDLE h = CreateThread(nullptr, stack_size, &RunTask, task.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!h) return false;
  task.release();
  CloseHandle(h);
  return true;
}

}  // namespace os
