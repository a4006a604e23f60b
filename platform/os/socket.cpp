// The socket wrapper's portable part: addresses, endpoints, name
// resolution, moves, listening and connecting. What differs between POSIX
// sockets and Winsock is in socket_posix.cpp and socket_win.cpp.
#include "socket_native.h"

namespace os {
namespace {

using native::H;

// Only dotted IPv4 text is accepted; names go through ResolveIPv4 first. htons puts the port in
// network order: 8080 becomes the bytes 0x1F 0x90.
sockaddr_in MakeAddress(const std::string& address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    throw SocketError("not an IPv4 address: " + address);
  return sa;
}

Endpoint ToEndpoint(const sockaddr_in& sa) {
  // The text starts zeroed, so a failed conversion gives an empty address.
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  return Endpoint{text, ntohs(sa.sin_port)};
}

// The endpoint a getsockname or getpeername call reports; empty when it
// fails or the socket is not IPv4.
template <typename Query>
Endpoint QueryEndpoint(NativeSocket s, Query query) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // A failed query or a non-IPv4 socket yields an empty address with port 0.
  if (query(H(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
    return {};
  return ToEndpoint(sa);
}

}  // namespace

std::vector<std::string> ResolveIPv4(const std::string& host) {
  std::vector<std::string> out;
  in_addr a{};
  // Dotted text is returned as it is, without a resolver call.
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return {host};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // A failed lookup gives an empty list, which Connect turns into an error.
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
  // The Socket owns the handle from here, so a throw from bind or listen closes it in the
  // destructor.
  Socket s{NativeSocket(native::NewTcpSocket())};
  native::PrepareListener(H(s.s_));
  if (::bind(H(s.s_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    throw SocketError(native::ErrorText("bind", native::LastError()));
  if (::listen(H(s.s_), backlog) != 0)
    throw SocketError(native::ErrorText("listen", native::LastError()));
  return s;
}

Socket Socket::Connect(const std::string& host, std::uint16_t port, int timeout_ms) {
  std::vector<std::string> addresses = ResolveIPv4(host);
  if (addresses.empty()) throw SocketError("cannot resolve " + host);
  // Addresses are tried in order, each with the full timeout, so the wait can reach timeout_ms
  // times the number of addresses; only the last failure is thrown.
  SocketError last("connect");
  for (const std::string& address : addresses) {
    try {
      Socket s = StartConnect(address, port);
      s.FinishConnect(timeout_ms);
      return s;
    } catch (const SocketError& e) {
      last = e;
    }
  }
  throw last;
}

Socket Socket::StartConnect(const std::string& address, std::uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  Socket s{NativeSocket(native::NewTcpSocket())};
  int err = native::StartConnect(H(s.s_), sa);
  if (err != 0) throw SocketError(native::ErrorText("connect", err));
  return s;
}

void Socket::FinishConnect(int timeout_ms) {
  int err = native::FinishConnect(H(s_), timeout_ms);
  if (err != 0) throw SocketError(native::ErrorText("connect", err));
  // Small writes go out at once only after the connection is made.
  native::SetNoDelay(H(s_));
}

Endpoint Socket::LocalEndpoint() const { return QueryEndpoint(s_, ::getsockname); }

Endpoint Socket::PeerEndpoint() const { return QueryEndpoint(s_, ::getpeername); }

}  // namespace os
