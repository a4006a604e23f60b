// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include "network_wininet.h"

#include <string>

namespace win32 {

WinInetNetwork::WinInetNetwork() : url_cache_(CreateWinInetUrlCache()) {}

WinInetNetwork::~WinInetNetwork() = default;

// A null handle: the option holds for the whole process.
bool WinInetNetwork::SetOption(int option, std::uint32_t value) {
  DWORD data = value;
  return InternetSetOptionA(nullptr, DWORD(option), &data, sizeof data) != FALSE;
}

bool WinInetNetwork::SetOption(int option) {
  return InternetSetOptionA(nullptr, DWORD(option), nullptr, 0) != FALSE;
}

// WinInet's own form: a proxy list "SOCKS=host:port" and the bypass list
// "local" (hosts without a dot).
bool WinInetNetwork::SetProxy(const seam::SocksProxy& proxy) {
  const std::string list = "SOCKS=" + proxy.host + ":" + std::to_string(proxy.port);
  const std::string bypass = proxy.bypass_local ? "local" : "";
  INTERNET_PROXY_INFO info{};
  info.dwAccessType = INTERNET_OPEN_TYPE_PROXY;
  info.lpszProxy = reinterpret_cast<LPCTSTR>(list.c_str());
  info.lpszProxyBypass = reinterpret_cast<LPCTSTR>(bypass.c_str());
  return InternetSetOptionA(nullptr, INTERNET_OPTION_PROXY, &info, sizeof info) != FALSE;
}

}  // namespace win32
