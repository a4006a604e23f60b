// What the self-updater needs of the process that hosts it: starting its
// script, asking the player, and ending the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "seam/process.h"

namespace lal_Update {

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // Starts the script at script_path hidden, without waiting for it (see
  // seam::Process::StartScriptHidden for its priority); false when it could
  // not be started.
  virtual bool StartScript(const std::string& script_path) = 0;
  // A system-modal Yes/No question with no owner window; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
  // Ends the process through the main window's shutdown routine. In the
  // launcher it does not return; tools and tests may return.
  virtual void EndProcess() = 0;
  // The id the system gives this process (the POSIX script waits for it).
  virtual std::uint32_t ProcessId() = 0;
};

using AskYesNoFn = std::function<bool(const std::string& text, const std::string& caption)>;

// The host built from the platform's services: the process service starts
// the script and gives the id; ask is the launcher's message box (without
// one the answer is No); end_process is the main window's shutdown routine.
class SystemUpdateHost : public UpdateHost {
 public:
  SystemUpdateHost(seam::Process& process, AskYesNoFn ask, std::function<void()> end_process)
      : process_(process), ask_(std::move(ask)), end_process_(std::move(end_process)) {}
  bool StartScript(const std::string& script_path) override {
    return process_.StartScriptHidden(script_path);
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    return ask_ && ask_(text, caption);
  }
  void EndProcess() override {
    if (end_process_) end_process_();
  }
  std::uint32_t ProcessId() override { return process_.ProcessId(); }

 private:
  seam::Process& process_;
  AskYesNoFn ask_;
  std::function<void()> end_process_;
};

}  // namespace lal_Update
