// The process service on Windows.
#include <windows.h>

#include "com_handles.h"
#include "seam/process.h"
#include "system_folder.h"

namespace seam {
namespace {

class WinProcess : public Process {
 public:
  std::string ExecutablePath() override {
    char buf[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return std::string(buf, n);
  }
  std::uint32_t ProcessId() override { return std::uint32_t(GetCurrentProcessId()); }
  void ExitProcess(int code) override { ::ExitProcess(UINT(code)); }

  // The system's command interpreter, named by its full path, runs the batch
  // file: a cmd.exe beside the executable or in the current folder is never
  // started. /c takes the outer quotes off and keeps the path's own. The
  // launcher does not wait for it.
  bool StartScriptHidden(const std::string& script_path) override {
    const std::string interpreter = win32::SystemFolderFile("cmd.exe");
    if (interpreter.empty() || GetFileAttributesA(script_path.c_str()) == INVALID_FILE_ATTRIBUTES)
      return false;
    std::string command = "cmd.exe /c \"\"" + script_path + "\"\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info{};
    bool started = CreateProcessA(interpreter.c_str(), command.data(), nullptr, nullptr, FALSE,
                                  IDLE_PRIORITY_CLASS, nullptr, nullptr, &startup, &info) != 0;
    // Closed at once: nothing waits for the script.
    win32::KernelHandle thread(info.hThread), process(info.hProcess);
    return started;
  }
  // Quoted, so a folder with a space in its name cannot start another program.
  void StartProgram(const std::string& path) override {
    WinExec(("\"" + path + "\"").c_str(), SW_SHOWNORMAL);
  }
};

}  // namespace

std::unique_ptr<Process> OpenProcess() { return std::make_unique<WinProcess>(); }

}  // namespace seam
