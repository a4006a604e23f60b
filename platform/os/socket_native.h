// What the portable socket code (socket.cpp) takes from each system's file:
// the system's socket headers, its handle type and the few calls that differ.
// Private to platform/os.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>

#include "socket.h"

namespace os::native {

#ifdef _WIN32
using Handle = SOCKET;
#else
using Handle = int;
#endif

inline Handle H(NativeSocket s) { return static_cast<Handle>(s); }

// The error code of the last failed socket call.
int LastError();
std::string ErrorText(const char* what, int err);
// A new IPv4 TCP socket that started programs do not inherit; throws SocketError.
Handle NewTcpSocket();
// Options a listening socket needs before it is bound.
void PrepareListener(Handle s);
// Starts a connection without waiting for it; 0 when it is under way or
// made, else the system's error code.
int StartConnect(Handle s, const sockaddr_in& sa);
// Waits up to timeout_ms for the connection StartConnect began, then makes
// the socket blocking again; 0 once connected, else the error code.
int FinishConnect(Handle s, int timeout_ms);
// Small writes go out at once: requests and replies are short.
void SetNoDelay(Handle s);

}  // namespace os::native
