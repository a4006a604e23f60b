// Process-wide network settings of the embedded browsers, and their URL
// cache (the interface the cache proxy's purge walks).
#pragma once

#include <cstdint>
#include <string>

#include "seam/url_cache.h"

namespace seam {

// The loopback address: the cache proxy listens on it and the browsers
// reach the proxy there.
inline constexpr const char* kLoopbackAddress = "127.0.0.1";

// The option numbers are WinInet's; the Linux front end maps each to its
// WebKitGTK equivalent.
namespace option {
inline constexpr int kConnectTimeout = 2;
inline constexpr int kConnectRetries = 3;
inline constexpr int kSendTimeout = 5;
inline constexpr int kReceiveTimeout = 6;
inline constexpr int kDataSendTimeout = 7;
inline constexpr int kDataReceiveTimeout = 8;
inline constexpr int kProxy = 38;
inline constexpr int kResetUrlCacheSession = 60;
inline constexpr int kMaxConnsPerServer = 73;
inline constexpr int kMaxConnsPer10Server = 74;
inline constexpr int kMaxConnsPerProxy = 103;
}  // namespace option

// A SOCKS proxy for every request of the browsers. Each backend writes its
// own native form of it (WinInet's "SOCKS=host:port" list, WebKit's socks4a
// address).
struct SocksProxy {
  std::string host;
  std::uint16_t port = 0;
  // Hosts without a dot in their name go direct (WinInet's "local").
  bool bypass_local = false;
};

class BrowserNetwork {
 public:
  virtual ~BrowserNetwork() = default;
  // A 32-bit option for the whole process; false when refused.
  virtual bool SetOption(int option, std::uint32_t value) = 0;
  // An option without a buffer.
  virtual bool SetOption(int option) = 0;
  // The proxy option (kProxy) for the whole process.
  virtual bool SetProxy(const SocksProxy& proxy) = 0;
  // The browsers' URL cache, or none where the browser keeps no such cache
  // that the launcher can walk.
  virtual UrlCache* BrowserUrlCache() = 0;
};

}  // namespace seam
