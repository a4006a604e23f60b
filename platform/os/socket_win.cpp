// The socket wrapper over Winsock: what differs from POSIX sockets.
#include "socket_native.h"

#include <mswsock.h>
#include <windows.h>

#include <mutex>

#include "files.h"

namespace os {
namespace native {

int LastError() { return WSAGetLastError(); }

std::string ErrorText(const char* what, int err) {
  return std::string(what) + ": Winsock error " + std::to_string(err);
}

SOCKET NewTcpSocket() {
  // Not inheritable: scripts and programs the launcher starts must not hold
  // the proxy's sockets open.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) throw SocketError(ErrorText("socket", WSAGetLastError()));
  return s;
}

void PrepareListener(SOCKET s) {
  // Exclusive use: no other process may bind over the proxy's port.
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

int StartConnect(SOCKET s, const sockaddr_in& sa) {
  u_long nonblocking = 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  int err = WSAGetLastError();
  return err == WSAEWOULDBLOCK ? 0 : err;
}

// select() rather than WSAPoll: older WSAPoll does not report a refused
// connect.
int FinishConnect(SOCKET s, int timeout_ms) {
  fd_set wr, ex;
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  FD_SET(s, &wr);
  FD_SET(s, &ex);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  int n = ::select(0, nullptr, &wr, &ex, &tv);
  int err = 0;
  if (n == 0) {
    err = WSAETIMEDOUT;
  } else if (n < 0 || FD_ISSET(s, &ex)) {
    int len = sizeof err;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    if (err == 0) err = WSAECONNREFUSED;
  }
  u_long nonblocking = 0;
  ioctlsocket(s, FIONBIO, &nonblocking);
  return err;
}

void SetNoDelay(SOCKET s) {
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace native

using native::ErrorText;
using native::H;

void InitSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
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
  native::SetNoDelay(s);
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

// Winsock has no such hint: the bytes go at once.
void Socket::SendBeforeMore(const void* buf, std::size_t len) { SendAll(buf, len); }

void Socket::SendFile(std::string_view head, File& file, std::uint64_t len) {
  // A count of 0 would make TransmitFile send the whole file.
  if (len == 0) return SendAll(head.data(), head.size());
  // TransmitFile sends at most 2^31 - 2 bytes per call, from the handle's
  // current position; the head goes with the first call's bytes.
  file.Rewind();
  TRANSMIT_FILE_BUFFERS buffers{const_cast<char*>(head.data()), DWORD(head.size()), nullptr, 0};
  TRANSMIT_FILE_BUFFERS* with_head = head.empty() ? nullptr : &buffers;
  while (len > 0) {
    DWORD step = DWORD(std::min<std::uint64_t>(len, 0x7FFF0000u));
    if (!TransmitFile(H(s_), reinterpret_cast<HANDLE>(file.native()), step, 0, nullptr, with_head,
                      0))
      throw SocketError(ErrorText("TransmitFile", WSAGetLastError()));
    with_head = nullptr;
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

void Socket::Shutdown() {
  if (valid()) ::shutdown(H(s_), SD_BOTH);
}

void Socket::ShutdownSend() {
  if (valid()) ::shutdown(H(s_), SD_SEND);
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

// Winsock has no splice: a large body goes through a buffer of 256 KiB,
// made for the first large body of a connection and kept until it ends.
// Loopback sends of that size take a fraction of the calls (and of the
// wake-ups on the browser's side) that the relay's 64 KiB at most would.
namespace {
constexpr std::size_t kBulkBuffer = 256 * 1024;
}

BulkRelay::~BulkRelay() = default;

bool BulkRelay::Prepare() {
  if (buffer_) return true;
  if (failed_) return false;
  buffer_.reset(new (std::nothrow) char[kBulkBuffer]);
  failed_ = !buffer_;
  return !failed_;
}

std::ptrdiff_t BulkRelay::Move(Socket& from, Socket& to, std::size_t max) {
  int in = ::recv(H(from.native()), buffer_.get(), int(std::min(max, kBulkBuffer)), 0);
  if (in == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : 0;
  if (in > 0) to.SendAll(buffer_.get(), std::size_t(in));
  return in;
}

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
