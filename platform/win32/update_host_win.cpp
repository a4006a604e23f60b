#include <windows.h>

#include "seam/update_host.h"
#include "wide_text.h"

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

// The question's text is kept in UTF-8 in the sources, so it goes through the
// wide call rather than the ANSI one, whatever the system's code page.
bool SystemAsk(const std::string& text, const std::string& caption) {
  return MessageBoxW(nullptr, win32::Widen(text).c_str(), win32::Widen(caption).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL) == IDYES;
}

class WinUpdateHost : public UpdateHost {
 public:
  WinUpdateHost(std::function<void()> end_process, AskYesNoFn ask)
      : end_process_(std::move(end_process)), ask_(ask ? std::move(ask) : AskYesNoFn(&SystemAsk)) {}

  // The batch file is the command line itself; the system runs it through
  // the command interpreter. The launcher does not wait for it.
  bool StartScript(const std::string& script_path) override {
    std::string command = "\"" + script_path + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    ProcessHandles process;
    return CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, IDLE_PRIORITY_CLASS,
                          nullptr, nullptr, &startup, &process.info) != 0;
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    return ask_(text, caption);
  }
  void EndProcess() override {
    if (end_process_) end_process_();
  }
  std::uint32_t ProcessId() override { return std::uint32_t(GetCurrentProcessId()); }

 private:
  std::function<void()> end_process_;
  AskYesNoFn ask_;
};

}  // namespace

std::unique_ptr<UpdateHost> CreateSystemUpdateHost(std::function<void()> end_process,
                                                   AskYesNoFn ask) {
  return std::make_unique<WinUpdateHost>(std::move(end_process), std::move(ask));
}

}  // namespace seam
