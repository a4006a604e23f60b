// The process service on Windows.
#include <windows.h>

#include "seam/process.h"

namespace seam {
namespace {

class ProcessHandles {
 public:
  ProcessHandles() = default;
  ~ProcessHandles() {
    if (info.hThread) CloseHandle(info.hThread);
    if (info.hProcess) CloseHandle(info.hProcess);
  }
  ProcessHandles(const ProcessHandles&) = delete;
  ProcessHandles& operator=(const ProcessHandles&) = delete;
  PROCESS_INFORMATION info{};
};

class WinProcess : public Process {
 public:
  std::string ExecutablePath() override {
    char buf[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return std::string(buf, n);
  }
  std::uint32_t ProcessId() override { return std::uint32_t(GetCurrentProcessId()); }
  void ExitProcess(int code) override { ::ExitProcess(UINT(code)); }

  // The batch file is the command line itself; the system runs it through
  // the command interpreter. The launcher does not wait for it.
  bool StartScriptHidden(const std::string& script_path) override {
    std::string command = "\"" + script_path + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    ProcessHandles process;
    return CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, IDLE_PRIORITY_CLASS,
                          nullptr, nullptr, &startup, &process.info) != 0;
  }
  void StartProgram(const std::string& path) override { WinExec(path.c_str(), SW_SHOWNORMAL); }
};

}  // namespace

std::unique_ptr<Process> OpenProcess() { return std::make_unique<WinProcess>(); }

}  // namespace seam
