/*
 * Implements the benchmark's HTTP client over loopback TCP. ConnectLoopback opens a blocking
 * socket with timeouts, and Socks4Connect can ask a SOCKS4 server to relay to the origin. Get
 * sends one request, reads the head, then reads exactly Content-Length body bytes into a scratch
 * buffer, counting them but not keeping them. Fd owns the descriptor and closes it on destruction
 * or reassignment. Errors, timeouts and early closes surface as BenchError.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace bench {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;

void SetTimeouts(int fd, int timeout_ms) {
  // Splits milliseconds into seconds and microseconds: 2500 gives {2, 500000}. A blocked send or
  // recv then fails with an error, which SendAll and RecvSome turn into BenchError.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void SendAll(const Fd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    ssize_t n = send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw BenchError(std::string("send: ") + std::strerror(errno));
    bytes.remove_prefix(std::size_t(n));
  }
}

// Receives once; 0 when the peer closed. Throws on errors and timeouts.
std::size_t RecvSome(const Fd& fd, char* buf, std::size_t len) {
  for (;;) {
    ssize_t n = recv(fd.get(), buf, len, 0);
    if (n >= 0) return std::size_t(n);
    if (errno == EINTR) continue;
    throw BenchError(std::string("recv: ") + std::strerror(errno));
  }
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The value of a header in a response head, empty when absent.
std::string HeaderValue(const std::string& head, std::string_view name) {
  std::string lower = Lower(head);
  // The leading CRLF matches only at the start of a header line, never in the status line; both
  // sides are lowered so case does not matter.
  std::string needle = "\r\n" + Lower(name) + ":";
  std::size_t at = lower.find(needle);
  if (at == std::string::npos) return std::string();
  // Lowering keeps the length, so a position found in lower is also valid in head; leading spaces
  // of the value are skipped.
  std::size_t begin = head.find_first_not_of(' ', at + needle.size());
  std::size_t end = head.find("\r\n", begin);
  return head.substr(begin, end - begin);
}

// Reads the head; bytes of the body that came with it are left in rest.
std::string ReadHead(const Fd& fd, std::string& rest) {
  std::string data;
  char chunk[16 * 1024];
  for (;;) {
    std::size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      rest = data.substr(end + 4);
      // Keeps the CRLF ending the last header, so every header line ends in CRLF when HeaderValue
      // looks for its end.
      data.resize(end + 2);
      return data;
    }
    // The check runs before each read, so the head can grow past kMaxHead by up to one chunk
    // before it fails.
    if (data.size() > kMaxHead) throw BenchError("response head too long");
    std::size_t n = RecvSome(fd, chunk, sizeof chunk);
    if (n == 0) throw BenchError("closed before the response head ended");
    data.append(chunk, n);
  }
}

Reply ParseHead(const std::string& head) {
  Reply reply;
  if (head.compare(0, 9, "HTTP/1.1 ") != 0 && head.compare(0, 9, "HTTP/1.0 ") != 0)
    throw BenchError("not an HTTP response");
  // atoi reads the digits after "HTTP/1.x ": "HTTP/1.1 200 OK" gives 200.
  reply.status = std::atoi(head.c_str() + 9);
  reply.server = HeaderValue(head, "Server");
  reply.close = Lower(HeaderValue(head, "Connection")) == "close";
  return reply;
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  // A self-move does nothing; otherwise the held descriptor is closed before taking o's, and o is
  // emptied so its destructor closes nothing.
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void Fd::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Fd ConnectLoopback(std::uint16_t port, int timeout_ms) {
  // Created non-blocking so that the connect can be bounded by poll with timeout_ms; the flag is
  // cleared afterwards.
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw BenchError(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) throw BenchError(std::string("connect: ") + std::strerror(errno));
    pollfd p{fd.get(), POLLOUT, 0};
    if (poll(&p, 1, timeout_ms) != 1) throw BenchError("connect timed out");
    int err = 0;
    socklen_t len = sizeof err;
    // POLLOUT only says the attempt ended; SO_ERROR says whether the connect succeeded.
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) throw BenchError(std::string("connect: ") + std::strerror(err));
  }
  // Back to blocking so that later sends and receives wait, bounded by SetTimeouts; TCP_NODELAY
  // sends small requests at once.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetTimeouts(fd.get(), timeout_ms);
  return fd;
}

void Socks4Connect(const Fd& fd, std::uint16_t dest_port) {
  const char request[] = {4, 1, char(dest_port >> 8), char(dest_port & 0xFF), 127, 0, 0, 1, 'b', 0};
  SendAll(fd, std::string_view(request, sizeof request));
  char reply[8];
  std::size_t got = 0;
  // The SOCKS4 reply has a fixed 8 bytes; reads continue until all have arrived.
  while (got < sizeof reply) {
    std::size_t n = RecvSome(fd, reply + got, sizeof reply - got);
    if (n == 0) throw BenchError("SOCKS server closed before its reply");
    got += n;
  }
  // 0x5A is SOCKS4's "granted" code; any other code throws.
  if (reply[1] != 0x5A) throw BenchError("SOCKS request refused");
}

Fd OpenRoute(const Route& route) {
  if (route.socks_port == 0) return ConnectLoopback(route.origin_port);
  Fd fd = ConnectLoopback(route.socks_port);
  Socks4Connect(fd, route.origin_port);
  return fd;
}

Reply Get(const Fd& fd, const std::string& path, std::uint16_t host_port, bool close_after,
          std::vector<char>& buf) {
  // Host names the origin's port even through SOCKS; close_after adds Connection: close.
  std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_port) +
      "\r\nUser-Agent: proxybench\r\n" + (close_after ? "Connection: close\r\n" : "") + "\r\n";
  SendAll(fd, request);
  std::string rest;
  std::string head = ReadHead(fd, rest);
  Reply reply = ParseHead(head);
  std::string length = HeaderValue(head, "Content-Length");
  if (length.empty()) throw BenchError("response without Content-Length");
  std::uint64_t remaining = std::stoull(length);
  // Throws when the bytes read with the head already exceed the body length.
  if (rest.size() > remaining) throw BenchError("more bytes than Content-Length");
  remaining -= rest.size();
  reply.body_bytes = rest.size();
  while (remaining > 0) {
    // Each read is capped at the bytes still owed, so the next response on a kept connection is
    // never consumed.
    std::size_t n =
        RecvSome(fd, buf.data(), std::size_t(std::min<std::uint64_t>(buf.size(), remaining)));
    if (n == 0) throw BenchError("closed inside the body");
    remaining -= n;
    reply.body_bytes += n;
  }
  return reply;
}

Reply FetchOnce(const Route& route, const std::string& path, std::vector<char>& buf) {
  Fd fd = OpenRoute(route);
  return Get(fd, path, route.origin_port, true, buf);
}

bool ClosedByPeer(const Fd& fd, int timeout_ms) {
  pollfd p{fd.get(), POLLIN, 0};
  // Nothing readable within the timeout counts as still open.
  if (poll(&p, 1, timeout_ms) != 1) return false;
  char c;
  // A readable socket giving EOF or a reset counts as closed; if a byte arrives instead, the
  // result is false.
  ssize_t n = recv(fd.get(), &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
}

}  // namespace bench
