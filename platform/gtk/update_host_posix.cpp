#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "seam/update_host.h"

namespace seam {
namespace {

// Runs in the forked grandchild, so only system calls until exec: a new
// session (the script outlives the launcher and has no terminal), the lowest
// priority, no standard streams, none of the launcher's other descriptors
// (its listening socket must not live on in the script). On exec failure the
// errno goes up the pipe.
[[noreturn]] void ExecScript(const char* script, int report_fd) {
  if (report_fd > 3) close_range(3, unsigned(report_fd) - 1, 0);
  close_range(unsigned(report_fd) + 1, ~0U, 0);
  setsid();
  setpriority(PRIO_PROCESS, 0, 19);
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
  }
  execl("/bin/sh", "sh", script, static_cast<char*>(nullptr));
  int err = errno;
  (void)!write(report_fd, &err, sizeof err);
  _exit(127);
}

// Double fork: the script is adopted by init, so the launcher never has to
// reap it and it survives the launcher's end.
bool SpawnDetached(const std::string& script) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (fork() == 0) ExecScript(script.c_str(), fds[1]);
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

class PosixUpdateHost : public UpdateHost {
 public:
  PosixUpdateHost(std::function<void()> end_process, AskYesNoFn ask)
      : end_process_(std::move(end_process)), ask_(std::move(ask)) {}

  bool StartScript(const std::string& script_path) override {
    return access(script_path.c_str(), R_OK) == 0 && SpawnDetached(script_path);
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    return ask_ ? ask_(text, caption) : false;
  }
  void EndProcess() override {
    if (end_process_) end_process_();
  }
  std::uint32_t ProcessId() override { return std::uint32_t(getpid()); }

 private:
  std::function<void()> end_process_;
  AskYesNoFn ask_;
};

}  // namespace

std::unique_ptr<UpdateHost> CreateSystemUpdateHost(std::function<void()> end_process,
                                                   AskYesNoFn ask) {
  return std::make_unique<PosixUpdateHost>(std::move(end_process), std::move(ask));
}

}  // namespace seam
