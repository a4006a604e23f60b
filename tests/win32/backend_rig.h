// The real win32 backend for the tests: opened once on the test's main
// thread (OLE, the application's windows), and a message pump with a limit.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "seam/backend.h"

namespace win32_test {

seam::Platform& Services();

// Handles messages until done() or the time is up; returns done().
bool PumpUntil(const std::function<bool()>& done, int milliseconds = 10000);

// A fresh folder under the system's temporary folder (ANSI path, no
// trailing separator), removed with its files by the destructor.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The folder of the running test executable, with a trailing backslash.
std::string ExecutableFolder();

}  // namespace win32_test
