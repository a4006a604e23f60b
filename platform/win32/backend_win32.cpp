// The win32 backend as the program entry opens it: OLE on the GUI thread for
// the browser control and shell links, and the services over it.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <ole2.h>
// clang-format on

#include "application_win32.h"
#include "dll_search_win32.h"
#include "network_wininet.h"
#include "seam/backend.h"
#include "seam/process.h"
#include "system_win32.h"
#include "tray_shell.h"

namespace win32 {
namespace {

class OleScope {
 public:
  OleScope() : result_(OleInitialize(nullptr)) {}
  ~OleScope() {
    if (SUCCEEDED(result_)) OleUninitialize();
  }
  OleScope(const OleScope&) = delete;
  OleScope& operator=(const OleScope&) = delete;
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

// Members in the order they are needed: OLE first, released last.
class Win32Backend : public seam::Backend {
 public:
  Win32Backend() : app_(GetModuleHandleW(nullptr)), tray_(app_), process_(seam::OpenProcess()) {}
  seam::Platform Services() override { return {app_, system_, network_, tray_, *process_}; }
  HRESULT ole() const { return ole_.result(); }

 private:
  OleScope ole_;
  Win32Application app_;
  Win32System system_;
  WinInetNetwork network_;
  ShellTray tray_;
  std::unique_ptr<seam::Process> process_;
};

}  // namespace
}  // namespace win32

namespace seam {

std::unique_ptr<Backend> OpenBackend(std::string& error) {
  // The program's first act: no DLL loads before it that could come from the
  // download folder.
  win32::RestrictDllSearch();
  auto backend = std::make_unique<win32::Win32Backend>();
  if (FAILED(backend->ole())) {
    error = "OLE cannot be initialised on this thread";
    return nullptr;
  }
  return backend;
}

}  // namespace seam
