// The process service on POSIX: /proc for the executable's path, and a
// double fork for the programs the launcher starts and never waits for.
#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "seam/process.h"

namespace seam {
namespace {

// Runs in the forked grandchild, so only system calls until exec: a new
// session (the child outlives the launcher and has no terminal), no
// standard streams, none of the launcher's other descriptors (its listening
// socket must not live on in the child). The priority stays the launcher's:
// a niced script would pass its niceness on to the launcher it starts, and
// its wait sleeps anyway. On exec failure the errno goes up the pipe.
[[noreturn]] void ExecDetached(const char* file, char* const argv[], int report_fd) {
  if (report_fd > 3) close_range(3, unsigned(report_fd) - 1, 0);
  close_range(unsigned(report_fd) + 1, ~0U, 0);
  setsid();
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
  }
  execv(file, argv);
  int err = errno;
  (void)!write(report_fd, &err, sizeof err);
  _exit(127);
}

// Double fork: the child is adopted by init, so the launcher never has to
// reap it and it survives the launcher's end. True when the exec succeeded.
bool SpawnDetached(const char* file, char* const argv[]) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (fork() == 0) ExecDetached(file, argv, fds[1]);
    _exit(0);
  }
  close(fds[1]);
  bool started = false;
  if (child > 0) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    started = n == 0;  // the pipe closed on exec with nothing written
  }
  close(fds[0]);
  return started;
}

class PosixProcess : public Process {
 public:
  std::string ExecutablePath() override {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, std::size_t(n));
  }
  std::uint32_t ProcessId() override { return std::uint32_t(getpid()); }
  void ExitProcess(int code) override { _exit(code); }
  bool StartScriptHidden(const std::string& script_path) override {
    if (access(script_path.c_str(), R_OK) != 0) return false;
    std::string shell = "sh", script = script_path;
    char* argv[] = {shell.data(), script.data(), nullptr};
    return SpawnDetached("/bin/sh", argv);
  }
  void StartProgram(const std::string& path) override {
    std::string program = path;
    char* argv[] = {program.data(), nullptr};
    SpawnDetached(program.c_str(), argv);
  }
};

}  // namespace

std::unique_ptr<Process> OpenProcess() { return std::make_unique<PosixProcess>(); }

}  // namespace seam
