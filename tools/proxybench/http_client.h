// A minimal loopback HTTP/1.1 client for the benchmarks: one GET on a new
// connection, straight to the origin or through a SOCKS4 CONNECT.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct BenchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An owned socket descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

// How a client reaches the origin: directly (socks_port 0) or through a
// SOCKS4 server on loopback.
struct Route {
  std::string name;
  std::uint16_t origin_port = 0;
  std::uint16_t socks_port = 0;
  int server_pid = 0;  // who does the route's work: the origin, or the SOCKS server
};

// What came back for one GET.
struct Reply {
  int status = 0;
  std::uint64_t body_bytes = 0;
  std::string server;  // the Server header's value
  bool close = false;  // the answer ends the connection (Connection: close)
};

// A TCP connection to 127.0.0.1:port with send and receive timeouts.
Fd ConnectLoopback(std::uint16_t port, int timeout_ms = 10000);
// Asks the SOCKS4 server on fd for a connection to 127.0.0.1:dest_port and
// reads its reply; throws unless it is granted.
void Socks4Connect(const Fd& fd, std::uint16_t dest_port);
// Opens the route's connection to the origin (the SOCKS step included).
Fd OpenRoute(const Route& route);

// Sends a GET and reads the response whose body Content-Length delimits;
// buf is scratch space for the body (its size is the read size).
Reply Get(const Fd& fd, const std::string& path, std::uint16_t host_port, bool close_after,
          std::vector<char>& buf);
// One GET on a new connection that is closed afterwards.
Reply FetchOnce(const Route& route, const std::string& path, std::vector<char>& buf);

// True when the peer closes (or resets) fd within timeout_ms with no byte
// arriving first.
bool ClosedByPeer(const Fd& fd, int timeout_ms);

}  // namespace bench
