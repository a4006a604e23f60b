// The launcher's local caching proxy: a SOCKS4/4a server on the loopback
// interface that relays the game window's connections and answers requests
// for game resources from a disk cache checked against the version index.
//
// TIdCustomSocksServer is the SOCKS front end and the cache:
//   IdSocks4CacheServer.cpp  construction, the SOCKS request and replies, and
//                            the CONNECT and BIND commands, which hand the
//                            granted connection to a ProxyConnection
//   cache_store.cpp          CacheRoot, the one lookup of a request, cache
//                            keys and paths, the in-use test, checksums,
//                            loading the version index
// proxy_connection holds one relayed connection: the request loop, hits,
// 304s, forwarding, retries and captures.
// Beside them, each with its own header: tcp_server (accepting, threads, the
// connection cap), relay_side (one end's socket and buffer), socks4_request,
// http_message and http_date (the bytes read and written), cache_index (the
// version table, paths and keys), request_authority (which server a request
// is for) and host_addresses (what names resolve to), verified_checksums and
// browser_cache_purge.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "browser_cache_purge.h"
#include "cache_index.h"
#include "cache_store.h"
#include "host_addresses.h"
#include "http_framing.h"
#include "http_message.h"
#include "os/files.h"
#include "relay_side.h"
#include "request_authority.h"
#include "tcp_server.h"
#include "verified_checksums.h"

namespace cacheproxy {

struct EIdSocksSvrException : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct EIdSocksSvrWrongSocksCmd : EIdSocksSvrException {
  using EIdSocksSvrException::EIdSocksSvrException;
};

// Per-connection state; the browser side is the accepted connection.
class TIdSocks4CacheServerContext {
 public:
  explicit TIdSocks4CacheServerContext(TcpConnection& connection);
  ~TIdSocks4CacheServerContext();

  std::uint8_t SocksVersion = 0;

  RelaySide& Browser() { return browser_; }
  TcpConnection& Connection() { return connection_; }

 private:
  TcpConnection& connection_;
  RelaySide browser_;
};

using TIdOnBeforeEvent = std::function<void(TIdSocks4CacheServerContext& context, std::string& host,
                                            std::uint16_t& port, bool& allowed)>;

// The version index as the connections read it: a complete table, replaced
// as a whole by a load, so a lookup sees the old or the new index. The lock
// guards only the copy and the swap of the reference, never a load.
class TVersionIndex {
 public:
  std::shared_ptr<const VersionTable> Snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return table_;
  }
  void Publish(std::shared_ptr<const VersionTable> table) {
    std::lock_guard<std::mutex> lock(mu_);
    table_.swap(table);
  }
  std::optional<VersionTable::Entry> Find(std::uint32_t key) const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const VersionTable> table_ = std::make_shared<const VersionTable>();
};

class TIdCustomSocksServer {
 public:
  // Largest number of bytes one relay pass moves from the far side to the
  // browser, and the size of each relay's buffer.
  static constexpr std::size_t RelayChunkSize = 64 * 1024;
  static constexpr int kMaxConnections = 1000;
  static constexpr int kListenQueue = 1000;
  // How long a connection's first bytes are held while they may still
  // become a request line; a browser sends its whole line at once.
  static constexpr int kFirstLineWaitMs = 250;
  // How long the browser side may still send after the proxy's own answer
  // and its end of the stream, so that a closing socket with unread bytes
  // does not reset the connection under the answer.
  static constexpr int kLingerMs = 1000;
  // How long a connection waits for its next request before it is closed,
  // as a web server does with an idle keep-alive connection.
  int KeepAliveIdleMs = 60000;
  // Largest response body stored; a larger one is relayed but not stored.
  // A build setting; set before Activate.
  std::uint64_t MaxCaptureBytes = DefaultMaxCaptureBytes();
  static std::uint64_t DefaultMaxCaptureBytes();

  // Loads the version index; a failure of that load fails the construction.
  // The fragment names the resource servers ("[host][:port][/path-prefix]");
  // one without a host names none, and nothing is cached.
  explicit TIdCustomSocksServer(std::string cache_root,
                                std::string cdn_host_fragment = DefaultCdnHostFragment(),
                                UrlCache* url_cache = nullptr);
  virtual ~TIdCustomSocksServer();
  TIdCustomSocksServer(const TIdCustomSocksServer&) = delete;
  TIdCustomSocksServer& operator=(const TIdCustomSocksServer&) = delete;

  static std::string DefaultCdnHostFragment();

  TVersionIndex CacheList;
  const TCacheExt CacheExt;
  // The one access check the launcher's tests use: it may refuse a CONNECT
  // or change where it goes. The launcher serves only its own process on
  // loopback and sets none; authentication, a check before a BIND and one
  // of the bound peer would go beside it here, called where the SOCKS
  // request is read and in the commands.
  TIdOnBeforeEvent OnBeforeSocksConnect;

  // Listens on address:port (0: the system chooses) and serves connections.
  void Activate(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  // Stops listening and ends every connection.
  void Deactivate();
  std::uint16_t BoundPort() const { return tcp_.port(); }
  int ConnectionCount() { return tcp_.connection_count(); }

  // Reloads the index when "filesversion.dat" has changed; calls never
  // overlap. A map that cannot be loaded adds nothing (the other still
  // loads); only when neither loads does it fail. After both have loaded,
  // stale browser copies are purged and a sweep of the cache folders starts.
  void RefreshCacheIndex();
  std::string CacheKeyFor(const std::string& path, const std::string& document) const;
  std::string PrepareCacheFile(const std::string& path, const std::string& document) const;
  // What a request needs from the cache, found once; none when the resource
  // is not cacheable or not in the index.
  std::optional<CacheLookup> LookUp(const std::string& path, const std::string& document) const;
  const std::string& CacheRoot() const { return cache_root_; }

 protected:
  void ServeSocksRequest(TIdSocks4CacheServerContext& context);
  virtual void ConnectCommand(TIdSocks4CacheServerContext& context, std::string host,
                              std::uint16_t port) = 0;
  virtual void BindCommand(TIdSocks4CacheServerContext& context, std::string host,
                           std::uint16_t port) = 0;
  virtual void ReadSocks4Request(TIdSocks4CacheServerContext& context, std::uint8_t& command,
                                 std::uint16_t& port, std::string& host);
  void SendSocks4Reply(TIdSocks4CacheServerContext& context, std::uint8_t code,
                       const std::string& address = "", std::uint16_t port = 0);
  // A refusal: the reply, then the browser side is closed.
  void Refuse(TIdSocks4CacheServerContext& context, std::uint8_t code);
  // Where the proxy listens, and so where a BIND listens.
  const std::string& ListenAddress() const { return listen_address_; }

 private:
  friend class ProxyConnection;
  // What a request needs from the cache (the one call a connection makes):
  // none unless the request names a resource server and is sent there
  // (destination: where the connection really goes; none for a BIND's
  // peer), and the resource is cacheable and in the index.
  std::optional<CacheLookup> LookUpRequest(const HeaderBlock& request, const std::string& target,
                                           const std::optional<Authority>& destination);
  bool IsDestination(const Authority& authority, const Authority& destination);
  void PurgeStaleBrowserCopies();
  void StartSweep();
  void StopSweep();
  void SweepCache(const VersionTable& table);
  std::string CacheFolderPath(const std::string& folder) const;

  const std::string cache_root_;
  // The text, for the browser-cache purge, which compares it as text.
  const std::string cdn_host_fragment_;
  const std::optional<CdnFragment> cdn_fragment_;
  HostAddresses host_addresses_{os::ResolveIPv4};
  std::string listen_address_ = "0.0.0.0";
  UrlCache* const url_cache_;
  std::string LastVersionChecksum;
  std::mutex refresh_mu_;
  VerifiedChecksums verified_;
  std::mutex sweep_mu_;
  std::atomic<bool> sweep_stop_{false};
  std::thread sweep_;
  TcpServer tcp_;
};

class TIdSocks4CacheServer : public TIdCustomSocksServer {
 public:
  using TIdCustomSocksServer::TIdCustomSocksServer;
  ~TIdSocks4CacheServer() override;

  // Time a CONNECT may take, and a BIND waits for its peer (tests shorten it).
  static constexpr int kConnectTimeoutMs = 120000;
  int BindWaitMs = 120000;
  // Ports of protocols where the client speaks first (HTTP): a CONNECT there
  // is granted at once and the origin connected only when a request needs
  // it, so that requests the cache answers never touch the origin. A build
  // setting; set before Activate.
  std::vector<std::uint16_t> ClientFirstPorts = DefaultClientFirstPorts();
  static std::vector<std::uint16_t> DefaultClientFirstPorts();

 protected:
  void ConnectCommand(TIdSocks4CacheServerContext& context, std::string host,
                      std::uint16_t port) override;
  void BindCommand(TIdSocks4CacheServerContext& context, std::string host,
                   std::uint16_t port) override;

 private:
  void ConnectOnDemand(TIdSocks4CacheServerContext& context, const std::string& host,
                       std::uint16_t port);
};

}  // namespace cacheproxy
