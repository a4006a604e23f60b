// The process service on Windows.
#include <windows.h>

#include "com_handles.h"
#include "seam/process.h"
#include "system_folder.h"
#include "wide_text.h"

namespace seam {
namespace {

// The file's handle, null when it cannot be opened.
HANDLE OpenScript(const std::string& path, DWORD access, DWORD disposition) {
  HANDLE h =
      CreateFileA(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// The script's paths came from the ANSI file functions, so its text is in
// the ANSI code page; cmd reads a batch file in the OEM one ("é" is 0xE9 in
// 1252 and 0x82 in 437). The file is rewritten in the OEM code page; false
// when a character has no OEM form (the script would name another file).
bool ToOemCodePage(const std::string& script_path) {
  if (GetACP() == GetOEMCP()) return true;
  std::string ansi;
  {
    win32::KernelHandle in(OpenScript(script_path, GENERIC_READ, OPEN_EXISTING));
    if (!in) return false;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(in.get(), buf, sizeof buf, &got, nullptr) && got > 0) ansi.append(buf, got);
  }
  const std::wstring wide = win32::Widen(ansi, CP_ACP);
  BOOL lost = FALSE;
  const int n = WideCharToMultiByte(GetOEMCP(), WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()),
                                    nullptr, 0, nullptr, &lost);
  std::string oem(std::size_t(n), '\0');
  WideCharToMultiByte(GetOEMCP(), WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), oem.data(),
                      n, nullptr, &lost);
  if (lost) return false;
  win32::KernelHandle out(OpenScript(script_path, GENERIC_WRITE, TRUNCATE_EXISTING));
  DWORD written = 0;
  return out && WriteFile(out.get(), oem.data(), DWORD(oem.size()), &written, nullptr) &&
         written == oem.size();
}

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
  // started. /d: no AutoRun command of the registry runs first; /v:off: no
  // "!" in a path is expanded. /c takes the outer quotes off and keeps the
  // path's own. The launcher does not wait for it.
  bool StartScriptHidden(const std::string& script_path) override {
    const std::string interpreter = win32::SystemFolderFile("cmd.exe");
    if (interpreter.empty() || GetFileAttributesA(script_path.c_str()) == INVALID_FILE_ATTRIBUTES)
      return false;
    if (!ToOemCodePage(script_path)) return false;
    std::string command = "cmd.exe /d /v:off /c \"\"" + script_path + "\"\"";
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
