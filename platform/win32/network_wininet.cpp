// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include "network_wininet.h"

#include "browser_cache_purge.h"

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

bool WinInetNetwork::SetProxy(const seam::ProxyInfo& info) {
  INTERNET_PROXY_INFO proxy{};
  proxy.dwAccessType = INTERNET_OPEN_TYPE_PROXY;
  proxy.lpszProxy = reinterpret_cast<LPCTSTR>(info.proxy_list.c_str());
  proxy.lpszProxyBypass = reinterpret_cast<LPCTSTR>(info.bypass_list.c_str());
  return InternetSetOptionA(nullptr, INTERNET_OPTION_PROXY, &proxy, sizeof proxy) != FALSE;
}

}  // namespace win32
