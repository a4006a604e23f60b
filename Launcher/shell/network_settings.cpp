/*
 * Sets the shared browser network options through seam::BrowserNetwork: three connection limits, a
 * SOCKS proxy, and a group of time-outs with connect retries and a URL-cache session reset. Each
 * function is a thin wrapper over SetOption or SetProxy.
 */
#include "network_settings.h"

namespace shell {

bool SetMaxConnections(seam::BrowserNetwork& network, std::uint32_t per_1_0_server,
                       std::uint32_t per_server, std::uint32_t per_proxy) {
  return network.SetOption(seam::option::kMaxConnsPer10Server, per_1_0_server) &&
         network.SetOption(seam::option::kMaxConnsPerServer, per_server) &&
         network.SetOption(seam::option::kMaxConnsPerProxy, per_proxy);
}

bool SetSocksProxy(seam::BrowserNetwork& network, const std::string& host, std::uint16_t port) {
  return network.SetProxy(seam::SocksProxy{host, port, true});
}

void SetInternetTimeouts(seam::BrowserNetwork& network) {
  // Each SetOption result is dropped, so a refused option does not stop the ones after it, and the
  // caller learns nothing.
  network.SetOption(seam::option::kConnectTimeout, 5000);
  network.SetOption(seam::option::kSendTimeout, 1000);
  network.SetOption(seam::option::kReceiveTimeout, 7000);
  network.SetOption(seam::option::kDataSendTimeout, 1000);
  network.SetOption(seam::option::kDataReceiveTimeout, 7000);
  network.SetOption(seam::option::kConnectRetries, 5);
  network.SetOption(seam::option::kResetUrlCacheSession);
}

}  // namespace shell
