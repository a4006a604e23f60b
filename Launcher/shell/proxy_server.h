// What the launcher shell needs of its local cache proxy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "seam/url_cache.h"

namespace shell {

class ProxyServer {
 public:
  virtual ~ProxyServer() = default;
  // Binds and listens; throws when that fails (the proxy stays inactive).
  virtual void Activate(const std::string& address, std::uint16_t port) = 0;
  virtual bool Active() const = 0;
  // The port the system assigned to the one binding.
  virtual std::uint16_t BoundPort() const = 0;
  virtual void RefreshCacheIndex() = 0;
};

// Creates the proxy; its construction loads the cache index and throws when
// that fails.
using ProxyFactory = std::function<std::unique_ptr<ProxyServer>()>;

// The real proxy over the cache in cache_root; url_cache is the browsers'
// cache that its index loads purge (none where there is none).
std::unique_ptr<ProxyServer> MakeCacheProxy(const std::string& cache_root,
                                            seam::UrlCache* url_cache);

}  // namespace shell
