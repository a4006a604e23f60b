// What the self-updater needs of the process that hosts it: starting its
// script, asking the player, and ending the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace seam {

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // Starts the script at script_path hidden and at idle priority, without
  // waiting for it; false when it could not be started.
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

// The system's own host. end_process is the main window's shutdown routine.
// ask replaces the system's question: on Windows the default is the message
// box; on Linux the question needs the GTK front end's main loop, so without
// an ask the answer is No.
std::unique_ptr<UpdateHost> CreateSystemUpdateHost(std::function<void()> end_process,
                                                   AskYesNoFn ask = {});

}  // namespace seam
