/*
 * Runs child programs for the tests with posix_spawn and reads their output through pipes.
 * RunProgram reads stdout and stderr to their end under one deadline, then reaps the child, or
 * kills it once the deadline has passed. PlatformProcess starts demo-platform with its stderr sent
 * to /dev/null, reads its stdout until the listening line gives the port, and keeps that pipe open
 * for the process's life. Its destructor stops the process with SIGTERM and falls back to SIGKILL
 * after about five seconds.
 */
#include "platform_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

// Passed to each child, so children run with the test's own environment.
extern char** environ;

namespace test {

namespace {

// The child's stdout and stderr become the given descriptors. argv[0] must be a path, since
// posix_spawn does not search PATH.
pid_t Spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char*> args;
  // The pointers point into argv's strings, which outlive the spawn.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Reads what arrives on fd until it closes or the deadline passes.
void Drain(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in steps of 100 ms, so the deadline is checked even when nothing arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    // A result of 0 is end of file: every writer has closed its end.
    if (n <= 0) return;
    into.append(buf, std::size_t(n));
  }
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, int timeout_ms) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_t pid = Spawn(argv, out[1], err[1]);
  // The parent closes its copies of the write ends, so reads reach end of file once the child's
  // copies close.
  close(out[1]);
  close(err[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  RunResult r;
  // stderr is read on its own thread, so a child that fills one pipe does not block while the
  // other is being read.
  std::thread err_reader([&] { Drain(err[0], r.err, deadline); });
  Drain(out[0], r.out, deadline);
  err_reader.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  // Polled every 10 ms against the same deadline. On timeout the child is killed and reaped, and
  // exit_code stays -1.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal also reports -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

PlatformProcess::PlatformProcess(const std::string& data_folder,
                                 const std::vector<std::string>& extra) {
  std::vector<std::string> argv{DEMO_PLATFORM_EXE, "--port", "0", "--data", data_folder};
  argv.insert(argv.end(), extra.begin(), extra.end());
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  int null_fd = open("/dev/null", O_WRONLY);
  pid_ = Spawn(argv, out[1], null_fd);
  close(out[1]);
  close(null_fd);
  out_fd_ = out[0];
  // The first start draws the game's resources: allow it a while.
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[512];
  while (std::chrono::steady_clock::now() < deadline) {
    std::size_t at = text.find("listening http://127.0.0.1:");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      port_ = std::uint16_t(std::stoi(text.substr(at + 27)));
      return;
    }
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(out_fd_, buf, sizeof buf);
    // End of file or a read error means the platform ended before listening; the text read so far
    // goes into the exception.
    if (n <= 0) break;
    text.append(buf, std::size_t(n));
  }
  throw std::runtime_error("demo-platform did not start: " + text);
}

PlatformProcess::~PlatformProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Up to 100 checks, 50 ms apart: five seconds in all.
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
}

}  // namespace test
