#include "IdSocks4CacheServer.h"

#include <algorithm>
#include <chrono>

#include "generated/build_settings.h"
#include "proxy_connection.h"
#include "socks4_request.h"

namespace cacheproxy {
namespace {

// Size of the browser side's buffer; it grows for a long SOCKS request.
constexpr std::size_t kBrowserBuffer = 8 * 1024;

// Keeps a socket reachable for Stop while a command uses it.
class TrackedSocket {
 public:
  TrackedSocket(TcpConnection& connection, os::Socket& socket)
      : connection_(connection), socket_(socket) {
    connection_.Track(&socket_);
  }
  ~TrackedSocket() { connection_.Untrack(&socket_); }
  TrackedSocket(const TrackedSocket&) = delete;
  TrackedSocket& operator=(const TrackedSocket&) = delete;

 private:
  TcpConnection& connection_;
  os::Socket& socket_;
};

// Ends a side for its peer; the handle itself is closed when its owner goes.
void CloseSide(RelaySide& side) { side.socket().Shutdown(); }

bool PeerIsRequestedHost(const std::string& host, const std::string& peer) {
  std::vector<std::string> addresses = os::ResolveIPv4(host);
  return std::find(addresses.begin(), addresses.end(), peer) != addresses.end();
}

}  // namespace

TIdSocks4CacheServerContext::TIdSocks4CacheServerContext(TcpConnection& connection)
    : connection_(connection), browser_(std::move(connection.socket()), kBrowserBuffer) {
  connection_.Track(&browser_.socket());
}

TIdSocks4CacheServerContext::~TIdSocks4CacheServerContext() {
  connection_.Untrack(&browser_.socket());
}

std::optional<VersionTable::Entry> TVersionIndex::Find(std::uint32_t key) const {
  return Snapshot()->Find(key);
}

TIdCustomSocksServer::TIdCustomSocksServer(std::string cache_root, std::string cdn_host_fragment,
                                           UrlCache* url_cache)
    : CacheExt(".jpg=Baseui|.png=Images|.conf=Main|.dat=Animation|.mmp=Main|.swf=Main|.atf=Map"),
      cache_root_(std::move(cache_root)),
      cdn_host_fragment_(std::move(cdn_host_fragment)),
      cdn_fragment_(ParseCdnFragment(cdn_host_fragment_)),
      url_cache_(url_cache),
      tcp_([this](TcpConnection& connection) {
        TIdSocks4CacheServerContext context(connection);
        ServeSocksRequest(context);
      }) {
  RefreshCacheIndex();
}

TIdCustomSocksServer::~TIdCustomSocksServer() {
  Deactivate();
  std::lock_guard<std::mutex> lock(sweep_mu_);
  StopSweep();
}

std::string TIdCustomSocksServer::DefaultCdnHostFragment() {
  return build_settings::kCdnHostFragment;
}

std::uint64_t TIdCustomSocksServer::DefaultMaxCaptureBytes() {
  return build_settings::kMaxCaptureBytes;
}

std::vector<std::uint16_t> TIdSocks4CacheServer::DefaultClientFirstPorts() {
  return {std::begin(build_settings::kClientFirstPorts),
          std::end(build_settings::kClientFirstPorts)};
}

void TIdCustomSocksServer::Activate(const std::string& address, std::uint16_t port) {
  TcpServer::Settings settings;
  settings.address = address;
  settings.port = port;
  settings.listen_queue = kListenQueue;
  settings.max_connections = kMaxConnections;
  listen_address_ = address;
  tcp_.Start(settings);
}

void TIdCustomSocksServer::Deactivate() { tcp_.Stop(); }

void TIdCustomSocksServer::ServeSocksRequest(TIdSocks4CacheServerContext& context) {
  RelaySide& browser = context.Browser();
  while (browser.Buffered().empty())
    if (!browser.Fill()) throw EIdSocksSvrException("connection closed before the request");
  context.SocksVersion = static_cast<std::uint8_t>(browser.Buffered()[0]);
  std::uint8_t command = 0;
  std::uint16_t port = 0;
  std::string host;
  if (context.SocksVersion == 4) {
    ReadSocks4Request(context, command, port, host);
  } else {
    browser.Consume(1);
  }
  switch (command) {
    case 1:
      ConnectCommand(context, host, port);
      break;
    case 2:
      BindCommand(context, host, port);
      break;
    default:
      Refuse(context, kSocksRefused);  // no reply unless the request was SOCKS4
      throw EIdSocksSvrWrongSocksCmd("Wrong SOCKS-Command");
  }
}

void TIdCustomSocksServer::ReadSocks4Request(TIdSocks4CacheServerContext& context,
                                             std::uint8_t& command, std::uint16_t& port,
                                             std::string& host) {
  RelaySide& browser = context.Browser();
  Socks4Request request;
  for (;;) {
    SocksParseResult r = ParseSocks4Request(browser.Buffered(), request);
    if (r.status == SocksParse::kTooLong)
      throw EIdSocksSvrException("SOCKS request field too long");
    if (r.status != SocksParse::kNeedMore) {
      browser.Consume(r.consumed);
      break;
    }
    if (!browser.Fill()) throw EIdSocksSvrException("connection closed inside the request");
  }
  command = request.command;
  port = request.port;
  host = request.host;
}

void TIdCustomSocksServer::SendSocks4Reply(TIdSocks4CacheServerContext& context, std::uint8_t code,
                                           const std::string& address, std::uint16_t port) {
  if (context.SocksVersion != 4) return;
  std::array<std::uint8_t, 8> reply = BuildSocks4Reply(code, address, port);
  context.Browser().Write(
      std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
}

void TIdCustomSocksServer::Refuse(TIdSocks4CacheServerContext& context, std::uint8_t code) {
  SendSocks4Reply(context, code);
  CloseSide(context.Browser());
}

TIdSocks4CacheServer::~TIdSocks4CacheServer() {
  // Connection threads call this class's commands: stop them while it exists.
  Deactivate();
}

void TIdSocks4CacheServer::ConnectCommand(TIdSocks4CacheServerContext& context, std::string host,
                                          std::uint16_t port) {
  RelaySide& browser = context.Browser();
  if (OnBeforeSocksConnect) {
    bool allowed = true;
    OnBeforeSocksConnect(context, host, port, allowed);
    if (!allowed) return Refuse(context, kSocksRejected);
  }
  if (std::find(ClientFirstPorts.begin(), ClientFirstPorts.end(), port) != ClientFirstPorts.end())
    return ConnectOnDemand(context, host, port);
  os::Socket outbound;
  try {
    outbound = os::Socket::Connect(host, port, kConnectTimeoutMs);
  } catch (...) {
    Refuse(context, kSocksRejected);
    throw;
  }
  RelaySide far(std::move(outbound), RelayChunkSize);
  TrackedSocket tracked(context.Connection(), far.socket());
  os::Endpoint local = far.socket().LocalEndpoint();
  SendSocks4Reply(context, kSocksGranted, local.address, local.port);
  // Both sides are closed as they go: the far side when this returns, then
  // the browser side with its context. A shutdown before the close would
  // only cost a call.
  ProxyConnection(*this, browser, far, DestinationAuthority(host, port)).RelayConnection();
}

// A client-first protocol: the request is granted at once, and the origin
// is connected only when a request has to go there (a miss, a request the
// cache does not handle, bytes that are not HTTP). Requests the cache
// answers never open a connection to the origin. A name that cannot be
// resolved, or addresses that refuse, leave the origin unreachable for
// those requests alone.
void TIdSocks4CacheServer::ConnectOnDemand(TIdSocks4CacheServerContext& context,
                                           const std::string& host, std::uint16_t port) {
  RelaySide& browser = context.Browser();
  RelaySide far(os::Socket(), RelayChunkSize);
  TrackedSocket tracked(context.Connection(), far.socket());
  // Stop may shut the tracked socket down from another thread at any time:
  // it is replaced and closed only under the server's lock.
  TcpConnection& connection = context.Connection();
  auto close = [&connection, &far] {
    connection.ChangeTracked(&far.socket(), [&far] { far.socket().Close(); });
  };
  far.ConnectLater(
      [&connection, &far, close, host, port]() {
        for (const std::string& address : os::ResolveIPv4(host)) {
          try {
            os::Socket started = os::Socket::StartConnect(address, port);
            connection.ChangeTracked(&far.socket(),
                                     [&far, &started] { far.socket() = std::move(started); });
            far.socket().FinishConnect(kConnectTimeoutMs);
            return true;
          } catch (const os::SocketError&) {
            close();
          }
        }
        return false;
      },
      close);
  // No outbound connection exists yet, so the reply names none.
  SendSocks4Reply(context, kSocksGranted);
  ProxyConnection(*this, browser, far, DestinationAuthority(host, port)).RelayConnection();
}

// The requested port plays no part: the peer is told by its address alone.
void TIdSocks4CacheServer::BindCommand(TIdSocks4CacheServerContext& context, std::string host,
                                       std::uint16_t /*port*/) {
  RelaySide& browser = context.Browser();
  // The peer is let in where the proxy itself is: on loopback alone when
  // the proxy listens only there, as in the launcher.
  os::Socket listener;
  try {
    listener = os::Socket::Listen(ListenAddress(), 0, 1);
  } catch (...) {
    Refuse(context, kSocksRejected);
    throw;
  }
  TrackedSocket tracked_listener(context.Connection(), listener);
  // The reply names no address: the client then uses the proxy's own.
  SendSocks4Reply(context, kSocksGranted, "0.0.0.0", listener.LocalEndpoint().port);

  // Wait for the peer; the client closing its connection ends the wait too.
  auto refuse = [&](const char* why) {
    Refuse(context, kSocksRefused);
    throw EIdSocksSvrException(why);
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BindWaitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) refuse("Accept timed out.");
    unsigned ready = os::WaitReadable({&listener, &browser.socket()}, int(left.count()));
    if (ready & 1) break;
    if ((ready & 2) && !browser.Fill()) refuse("client closed during BIND");
  }
  os::Socket peer = listener.Accept();
  if (!peer.valid()) refuse("accept failed");
  listener.Shutdown();

  // SOCKS4 binds for one named application server: a peer from any other
  // address is turned away.
  os::Endpoint peer_end = peer.PeerEndpoint();
  if (!PeerIsRequestedHost(host, peer_end.address)) {
    peer.Shutdown();
    return Refuse(context, kSocksRejected);
  }
  SendSocks4Reply(context, kSocksGranted, peer_end.address, peer_end.port);
  RelaySide far(std::move(peer), RelayChunkSize);
  TrackedSocket tracked(context.Connection(), far.socket());
  ProxyConnection(*this, browser, far, std::nullopt).RelayConnection();
}

}  // namespace cacheproxy
