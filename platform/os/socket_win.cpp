#include "socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <mutex>

#include "files.h"

namespace os {
namespace {

std::string ErrorText(const char* what, int err) { return std::string(what) + ": Winsock error " + std::to_string(err); }

SOCKET H(NativeSocket s) { return static_cast<SOCKET>(s); }

sockaddr_in MakeAddress(const std::string& address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) throw SocketError("not an IPv4 address: " + address);
  return sa;
}

Endpoint ToEndpoint(const sockaddr_in& sa) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  return Endpoint{text, ntohs(sa.sin_port)};
}

SOCKET NewTcpSocket() {
  // Not inheritable: scripts and programs the launcher starts must not hold
  // the proxy's sockets open.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) throw SocketError(ErrorText("socket", WSAGetLastError()));
  return s;
}

// Connects s within timeout_ms; a Winsock error code, 0 on success. select()
// rather than WSAPoll: older WSAPoll does not report a refused connect.
int ConnectWithTimeout(SOCKET s, const sockaddr_in& sa, int timeout_ms) {
  u_long nonblocking = 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
  int err = 0;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      fd_set wr, ex;
      FD_ZERO(&wr);
      FD_ZERO(&ex);
      FD_SET(s, &wr);
      FD_SET(s, &ex);
      timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
      int n = ::select(0, nullptr, &wr, &ex, &tv);
      if (n == 0) {
        err = WSAETIMEDOUT;
      } else if (FD_ISSET(s, &ex) || n < 0) {
        int len = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (err == 0) err = WSAECONNREFUSED;
      } else {
        err = 0;
      }
    }
  }
  nonblocking = 0;
  ioctlsocket(s, FIONBIO, &nonblocking);
  return err;
}

}  // namespace

void InitSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::vector<std::string> ResolveIPv4(const std::string& host) {
  std::vector<std::string> out;
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return {host};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* p = res; p; p = p->ai_next)
    out.push_back(ToEndpoint(*reinterpret_cast<sockaddr_in*>(p->ai_addr)).address);
  freeaddrinfo(res);
  return out;
}

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    Close();
    s_ = o.s_;
    interrupted_ = o.interrupted_;
    o.s_ = kInvalidSocket;
  }
  return *this;
}

Socket Socket::Listen(const std::string& address, std::uint16_t port, int backlog) {
  sockaddr_in sa = MakeAddress(address, port);
  Socket s{NativeSocket(NewTcpSocket())};
  // Exclusive use: no other process may bind over the proxy's port.
  BOOL on = TRUE;
  setsockopt(H(s.s_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  if (::bind(H(s.s_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    throw SocketError(ErrorText("bind", WSAGetLastError()));
  if (::listen(H(s.s_), backlog) != 0) throw SocketError(ErrorText("listen", WSAGetLastError()));
  return s;
}

Socket Socket::Connect(const std::string& host, std::uint16_t port, int timeout_ms) {
  std::vector<std::string> addresses = ResolveIPv4(host);
  if (addresses.empty()) throw SocketError("cannot resolve " + host);
  int err = 0;
  for (const std::string& address : addresses) {
    Socket s{NativeSocket(NewTcpSocket())};
    err = ConnectWithTimeout(H(s.s_), MakeAddress(address, port), timeout_ms);
    if (err == 0) {
      BOOL on = TRUE;
      setsockopt(H(s.s_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
      return s;
    }
  }
  throw SocketError(ErrorText("connect", err));
}

Socket Socket::Accept(AcceptError* error) {
  SOCKET s = ::accept(H(s_), nullptr, nullptr);
  if (error) {
    *error = AcceptError::None;
    if (s == INVALID_SOCKET) {
      switch (WSAGetLastError()) {
        case WSAEMFILE: case WSAENOBUFS: *error = AcceptError::NoResources; break;
        case WSAEINTR: case WSAENOTSOCK: case WSAEINVAL: *error = AcceptError::Interrupted; break;
        default: *error = AcceptError::Other;
      }
    }
  }
  if (s == INVALID_SOCKET) return Socket();
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return Socket(NativeSocket(s));
}

std::ptrdiff_t Socket::Recv(void* buf, std::size_t len) {
  int n = ::recv(H(s_), static_cast<char*>(buf), int(std::min<std::size_t>(len, 1u << 30)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void Socket::SendAll(const void* buf, std::size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    int n = ::send(H(s_), p, int(std::min<std::size_t>(len, 1u << 30)), 0);
    if (n == SOCKET_ERROR) throw SocketError(ErrorText("send", WSAGetLastError()));
    p += n;
    len -= std::size_t(n);
  }
}

void Socket::SendFile(File& file, std::uint64_t len) {
  // TransmitFile sends at most 2^31 - 2 bytes per call, from the handle's
  // current position.
  file.Rewind();
  while (len > 0) {
    DWORD step = DWORD(std::min<std::uint64_t>(len, 0x7FFF0000u));
    if (!TransmitFile(H(s_), reinterpret_cast<HANDLE>(file.native()), step, 0, nullptr, nullptr, 0))
      throw SocketError(ErrorText("TransmitFile", WSAGetLastError()));
    len -= step;
    if (len > 0) {
      LARGE_INTEGER pos;
      LARGE_INTEGER move{};
      SetFilePointerEx(reinterpret_cast<HANDLE>(file.native()), move, &pos, FILE_CURRENT);
      move.QuadPart = step;
      SetFilePointerEx(reinterpret_cast<HANDLE>(file.native()), move, nullptr, FILE_CURRENT);
    }
  }
}

Endpoint Socket::LocalEndpoint() const {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getsockname(H(s_), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return {};
  return ToEndpoint(sa);
}

Endpoint Socket::PeerEndpoint() const {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getpeername(H(s_), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return {};
  return ToEndpoint(sa);
}

void Socket::Shutdown() {
  if (valid()) ::shutdown(H(s_), SD_BOTH);
}

// Winsock has no shutdown for listening sockets; closing the handle ends a
// blocked accept() with WSAEINTR. The handle is only used by the accepting
// thread, which stops at that error; s_ itself is left for Close to forget.
void Socket::InterruptAccept() {
  if (valid() && !interrupted_) ::closesocket(H(s_));
  interrupted_ = true;
}

void Socket::Close() {
  if (valid() && !interrupted_) ::closesocket(H(s_));
  s_ = kInvalidSocket;
  interrupted_ = false;
}

// Winsock has no splice; the relay copies through its buffer.
ZeroCopyRelay::~ZeroCopyRelay() = default;
bool ZeroCopyRelay::Prepare() { return false; }
std::ptrdiff_t ZeroCopyRelay::Move(Socket&, Socket&, std::size_t) { return 0; }

// Winsock's handle limit is not a per-process setting.
void RaiseDescriptorLimit() {}

unsigned WaitReadable(std::initializer_list<const Socket*> sockets, int timeout_ms) {
  fd_set rd, ex;
  FD_ZERO(&rd);
  FD_ZERO(&ex);
  for (const Socket* s : sockets) {
    FD_SET(H(s->native()), &rd);
    FD_SET(H(s->native()), &ex);
  }
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  int r = ::select(0, &rd, nullptr, &ex, timeout_ms < 0 ? nullptr : &tv);
  unsigned mask = 0;
  unsigned i = 0;
  for (const Socket* s : sockets) {
    if (r > 0 && (FD_ISSET(H(s->native()), &rd) || FD_ISSET(H(s->native()), &ex))) mask |= 1u << i;
    ++i;
  }
  return mask;
}

}  // namespace os
