// The socket wrapper over POSIX sockets: what differs from Winsock.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "files.h"
#include "socket_native.h"

namespace os {
namespace native {

int LastError() { return errno; }

std::string ErrorText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

int NewTcpSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw SocketError(ErrorText("socket", errno));
  return fd;
}

void PrepareListener(int s) {
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// A new socket has no status flag of its own (the access mode is not one),
// so the flag is set, and later cleared, without reading the flags first.
int StartConnect(int fd, const sockaddr_in& sa) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  return errno == EINPROGRESS ? 0 : errno;
}

int FinishConnect(int fd, int timeout_ms) {
  pollfd p{fd, POLLOUT, 0};
  int n;
  do n = ::poll(&p, 1, timeout_ms); while (n < 0 && errno == EINTR);
  int err = 0;
  if (n == 0) {
    err = ETIMEDOUT;
  } else {
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  }
  fcntl(fd, F_SETFL, 0);
  return err;
}

void SetNoDelay(int s) {
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace native

namespace {

using native::ErrorText;

// One descriptor held in reserve: when the process runs out, it is let go
// for a moment so that a waiting connection can be accepted and refused at
// once instead of staying in the queue, where it would keep the listener
// readable and its client waiting. The refused socket then holds the slot
// in its place. Another thread may take the slot first; the reserve is then
// taken again as soon as a descriptor is free.
class SpareDescriptor {
 public:
  void RefuseOne(int listener) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  void Refill() {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

 private:
  std::mutex mu_;
  int fd_ = -1;
};

SpareDescriptor& Spare() {
  static SpareDescriptor spare;
  return spare;
}

}  // namespace

void InitSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    Spare().Refill();
  });
}


static int AcceptOnce(int listener) {
  int fd;
  do fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); while (fd < 0 && errno == EINTR);
  return fd;
}

Socket Socket::Accept(AcceptError* error) {
  int fd = AcceptOnce(int(s_));
  int err = fd < 0 ? errno : 0;
  if (err == EMFILE || err == ENFILE) {
    // accept() fails for want of a descriptor before it looks for a client.
    // Wait for a real one, try again (descriptors may have come free), and
    // only then spend the reserve to refuse it.
    pollfd p{int(s_), POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    fd = AcceptOnce(int(s_));
    err = fd < 0 ? errno : 0;
    if (err == EMFILE || err == ENFILE) Spare().RefuseOne(int(s_));
  }
  if (fd >= 0) Spare().Refill();
  if (error) {
    *error = AcceptError::None;
    if (fd < 0) {
      switch (err) {
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: *error = AcceptError::NoResources; break;
        case EINVAL: case EBADF: *error = AcceptError::Interrupted; break;
        default: *error = AcceptError::Other;
      }
    }
  }
  if (fd < 0) return Socket();
  native::SetNoDelay(fd);
  return Socket(fd);
}

std::ptrdiff_t Socket::Recv(void* buf, std::size_t len) {
  ssize_t n;
  do n = ::recv(int(s_), buf, len, 0); while (n < 0 && errno == EINTR);
  return n;
}

// Writes everything with the given send flags, or throws SocketError.
static void SendAllOf(int fd, const void* buf, std::size_t len, int flags) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL | flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SocketError(ErrorText("send", errno));
    }
    p += n;
    len -= std::size_t(n);
  }
}

void Socket::SendAll(const void* buf, std::size_t len) { SendAllOf(int(s_), buf, len, 0); }

void Socket::SendBeforeMore(const void* buf, std::size_t len) {
  SendAllOf(int(s_), buf, len, MSG_MORE);
}

void Socket::SendFile(std::string_view head, File& file, std::uint64_t len) {
  // MSG_MORE holds the head back until the file's first bytes join it, so
  // that the peer gets one segment, not a small one and then the rest.
  if (len > 0)
    SendBeforeMore(head.data(), head.size());
  else
    SendAll(head.data(), head.size());
  off_t offset = 0;
  while (std::uint64_t(offset) < len) {
    std::size_t step = std::size_t(std::min<std::uint64_t>(len - std::uint64_t(offset), 1u << 30));
    ssize_t n = ::sendfile(int(s_), int(file.native()), &offset, step);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SocketError(ErrorText("sendfile", errno));
    }
    if (n == 0) throw FileError("file ended before its size");
  }
}

void Socket::Shutdown() {
  if (valid()) ::shutdown(int(s_), SHUT_RDWR);
}

void Socket::ShutdownSend() {
  if (valid()) ::shutdown(int(s_), SHUT_WR);
}

// On Linux shutdown() of a listening socket makes a blocked accept() return
// EINVAL, without the reuse race that closing the descriptor would have.
void Socket::InterruptAccept() { Shutdown(); }

void Socket::Close() {
  if (valid()) ::close(int(s_));
  s_ = kInvalidSocket;
}

BulkRelay::~BulkRelay() {
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

bool BulkRelay::Prepare() {
  if (pipe_[0] >= 0) return true;
  if (failed_) return false;
  if (::pipe2(pipe_, O_CLOEXEC) != 0) {
    failed_ = true;
    return false;
  }
  // A larger pipe moves a large body in fewer calls; the pipe holds pages
  // only while bytes pass through it.
  ::fcntl(pipe_[1], F_SETPIPE_SZ, 1 << 20);
  return true;
}

std::ptrdiff_t BulkRelay::Move(Socket& from, Socket& to, std::size_t max) {
  ssize_t in;
  do in = ::splice(int(from.native()), nullptr, pipe_[1], nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  while (in < 0 && errno == EINTR);
  if (in < 0) return errno == EAGAIN ? -1 : 0;
  for (ssize_t left = in; left > 0;) {
    ssize_t out = ::splice(pipe_[0], nullptr, int(to.native()), nullptr, std::size_t(left), SPLICE_F_MOVE);
    if (out < 0) {
      if (errno == EINTR) continue;
      throw SocketError(ErrorText("splice", errno));
    }
    left -= out;
  }
  return in;
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

unsigned WaitReadable(std::initializer_list<const Socket*> sockets, int timeout_ms) {
  pollfd fds[8];
  std::size_t n = 0;
  for (const Socket* s : sockets) fds[n++] = pollfd{int(s->native()), POLLIN, 0};
  int r;
  do r = ::poll(fds, n, timeout_ms); while (r < 0 && errno == EINTR);
  unsigned mask = 0;
  for (std::size_t i = 0; i < n && r > 0; ++i)
    if (fds[i].revents) mask |= 1u << i;
  return mask;
}

}  // namespace os
