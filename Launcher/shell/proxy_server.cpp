#include "proxy_server.h"

#include "cacheproxy/IdSocks4CacheServer.h"

namespace shell {
namespace {

class CacheProxyServer : public ProxyServer {
 public:
  CacheProxyServer(const std::string& cache_root, seam::UrlCache* url_cache)
      : server_(cache_root, cacheproxy::TIdCustomSocksServer::DefaultCdnHostFragment(), url_cache) {
  }
  // The connection and queue limits are the server's own.
  void Activate(const std::string& address, std::uint16_t port) override {
    server_.Activate(address, port);
    active_ = true;
  }
  bool Active() const override { return active_; }
  std::uint16_t BoundPort() const override { return server_.BoundPort(); }
  void RefreshCacheIndex() override { server_.RefreshCacheIndex(); }

 private:
  cacheproxy::TIdSocks4CacheServer server_;
  bool active_ = false;  // written before the shell publishes the proxy, read after
};

}  // namespace

std::unique_ptr<ProxyServer> MakeCacheProxy(const std::string& cache_root,
                                            seam::UrlCache* url_cache) {
  return std::make_unique<CacheProxyServer>(cache_root, url_cache);
}

}  // namespace shell
