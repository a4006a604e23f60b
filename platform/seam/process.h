// The running process and the processes it starts. It needs no window
// system, so tools and tests open it without a display.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace seam {

class Process {
 public:
  virtual ~Process() = default;
  // Full path of the running executable as the system reports it.
  virtual std::string ExecutablePath() = 0;
  // The id the system gives this process (the POSIX update script waits
  // for it to end).
  virtual std::uint32_t ProcessId() = 0;
  // Ends the process at once. It does not return on a real platform; callers
  // never rely on either.
  virtual void ExitProcess(int code) = 0;
  // Starts a script hidden, without waiting and without passing it any of
  // the launcher's handles; false when it could not be started. On Windows
  // it runs at idle priority (its wait loop spins) and starts what it
  // starts at normal priority itself; on POSIX it runs at the launcher's
  // priority (its wait sleeps), which what it starts inherits.
  virtual bool StartScriptHidden(const std::string& script_path) = 0;
  // Starts a program in a normal window; the result is not reported.
  virtual void StartProgram(const std::string& path) = 0;
};

// The process service of the platform the program is built for. Each
// backend's library of services without a window system defines it.
std::unique_ptr<Process> OpenProcess();

}  // namespace seam
