/*
 * Holds shared helpers for the Win32 tests. One backend is opened on first use and kept for the
 * process, and its services are handed out from it. Also provided are a message pump that waits
 * for a condition, a numbered temporary folder deleted with its contents, and the folder of the
 * running executable.
 */
#include "backend_rig.h"

#include <shellapi.h>

#include <memory>
#include <stdexcept>

namespace win32_test {
namespace {

std::unique_ptr<seam::Backend>& Backend() {
  // If opening fails, the backend's error text is thrown. A throwing static initializer is retried
  // on the next call.
  static std::unique_ptr<seam::Backend> backend = [] {
    std::string error;
    auto opened = seam::OpenBackend(error);
    if (!opened) throw std::runtime_error(error);
    return opened;
  }();
  return backend;
}

}  // namespace

seam::Platform& Services() {
  static seam::Platform platform = Backend()->Services();
  return platform;
}

bool PumpUntil(const std::function<bool()>& done, int milliseconds) {
  const ULONGLONG end = GetTickCount64() + ULONGLONG(milliseconds);
  while (!done() && GetTickCount64() < end) {
    Services().app.ProcessMessages();
    // Each round handles pending messages, then waits at most 20 ms for new input. done() is
    // checked once more after the deadline.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return done();
}

TempFolder::TempFolder() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  static int counter = 0;
  // The process id and the counter keep folder names apart across processes and within one.
  path_ = std::string(base) + "w32test_" + std::to_string(GetCurrentProcessId()) + "_" +
          std::to_string(++counter);
  CreateDirectoryA(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() {
  // SHFileOperation wants a double-terminated list.
  std::string from = path_ + '\0';
  SHFILEOPSTRUCTA op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NO_UI;
  SHFileOperationA(&op);
}

std::string ExecutableFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of('\\') + 1);
}

}  // namespace win32_test
