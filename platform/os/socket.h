// Thin blocking socket wrapper: IPv4 TCP over POSIX sockets or Winsock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace os {

class File;

// Opaque native handle: an int on POSIX, a SOCKET on Windows.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kInvalidSocket = -1;

struct SocketError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Endpoint {
  std::string address;  // dotted IPv4 text
  std::uint16_t port = 0;
};

// Once per process: starts Winsock; on POSIX makes writes to a closed peer
// fail with EPIPE instead of raising SIGPIPE (sendfile has no MSG_NOSIGNAL).
void InitSockets();

// Resolves host (dotted text or a name) to IPv4 addresses in dotted text.
std::vector<std::string> ResolveIPv4(const std::string& host);

class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket s) : s_(s) {}
  ~Socket() { Close(); }
  Socket(Socket&& o) noexcept : s_(o.s_), interrupted_(o.interrupted_) { o.s_ = kInvalidSocket; }
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Listening socket bound to address:port ("0.0.0.0" for all addresses).
  static Socket Listen(const std::string& address, std::uint16_t port, int backlog);
  // Connects to host:port (name resolved to IPv4), giving up after timeout_ms.
  static Socket Connect(const std::string& host, std::uint16_t port, int timeout_ms);
  // Starts connecting to an IPv4 address and returns without waiting;
  // FinishConnect waits for the outcome. Throws SocketError when the
  // connection fails at once.
  static Socket StartConnect(const std::string& address, std::uint16_t port);
  // Waits up to timeout_ms for the connection StartConnect began; throws
  // SocketError when it failed or timed out. The socket then blocks again.
  void FinishConnect(int timeout_ms);

  // Accepts one connection; an invalid socket when accept failed, with the
  // error in *error (one of the AcceptError values).
  enum class AcceptError { None, Interrupted, NoResources, Other };
  Socket Accept(AcceptError* error = nullptr);

  // Bytes read (> 0), 0 when the peer closed, -1 on a socket error.
  std::ptrdiff_t Recv(void* buf, std::size_t len);
  // Writes everything or throws SocketError.
  void SendAll(const void* buf, std::size_t len);
  // SendAll for bytes that the next write, made at once, follows: the
  // system may hold them back to send both in one segment.
  void SendBeforeMore(const void* buf, std::size_t len);
  // Sends head, then len bytes of file from its offset 0, zero-copy where
  // the system offers it, the head leaving together with the file's first
  // bytes; throws SocketError or a file error.
  void SendFile(std::string_view head, File& file, std::uint64_t len);

  Endpoint LocalEndpoint() const;
  Endpoint PeerEndpoint() const;

  // Wakes every thread blocked on this socket (reads then see end of
  // stream); the handle stays valid until Close.
  void Shutdown();
  // Ends sending only: the peer reads the end of the stream after every
  // byte sent, and this side can still read what the peer sends.
  void ShutdownSend();
  // Ends a blocked Accept on a listening socket from another thread; the
  // socket is good for nothing but Close afterwards.
  void InterruptAccept();
  void Close();

  bool valid() const { return s_ != kInvalidSocket; }
  NativeSocket native() const { return s_; }

 private:
  NativeSocket s_ = kInvalidSocket;
  bool interrupted_ = false;  // Windows: the handle was closed by InterruptAccept
};

// Moves a large body from one socket to another in large steps: on Linux
// without copying it through the process (splice through a pipe), on
// Windows, which has no such path, through one large buffer of its own, so
// a body goes in a few large sends instead of many small ones.
class BulkRelay {
 public:
  BulkRelay() = default;
  ~BulkRelay();
  BulkRelay(const BulkRelay&) = delete;
  BulkRelay& operator=(const BulkRelay&) = delete;

  // Makes the pipe or the buffer on first use; false when no descriptor or
  // memory is left for it (the caller then copies through its own buffer).
  bool Prepare();
  // After Prepare: moves what `from` has ready, at most max bytes, and writes all of it to
  // `to`. Bytes moved; 0 when `from` has ended (or failed); -1 when nothing
  // was ready. Throws SocketError when `to` fails.
  std::ptrdiff_t Move(Socket& from, Socket& to, std::size_t max);

 private:
  int pipe_[2] = {-1, -1};          // Linux
  std::unique_ptr<char[]> buffer_;  // Windows
  bool failed_ = false;
};

// Lets the process hold as many descriptors as its hard limit allows: each
// relayed connection may take four.
void RaiseDescriptorLimit();

// Waits until at least one socket is readable, closed or in error, or
// timeout_ms passes (-1: no limit). Returns a bit mask of the ready
// positions in the list; 0 on time-out.
unsigned WaitReadable(std::initializer_list<const Socket*> sockets, int timeout_ms);

}  // namespace os
