// demo-platform run as a process for a test: started on a free port with a
// data folder of its own, stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct RunResult {
  int exit_code = -1;
  std::string out, err;
};

// Runs a program to its end (at most timeout_ms; then it is killed).
RunResult RunProgram(const std::vector<std::string>& argv, int timeout_ms = 120000);

class PlatformProcess {
 public:
  // Starts demo-platform with --port 0 and the extra arguments, and waits
  // (bounded) for its "listening" line. Throws std::runtime_error.
  PlatformProcess(const std::string& data_folder, const std::vector<std::string>& extra = {});
  ~PlatformProcess();

  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace test
