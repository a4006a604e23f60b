// The process-wide settings that route both browsers through the cache
// proxy once the player enters the game.
#pragma once

#include <cstdint>
#include <string>

#include "seam/network.h"

namespace shell {

// The browsers' connections per server, per HTTP 1.0 server and per proxy.
inline constexpr std::uint32_t kConnectionLimit = 10;

// Each limit is tried only when the one before was accepted; true when all
// three were.
bool SetMaxConnections(seam::BrowserNetwork& network, std::uint32_t per_1_0_server,
                       std::uint32_t per_server, std::uint32_t per_proxy);
// The SOCKS proxy at host:port; local names bypass it.
bool SetSocksProxy(seam::BrowserNetwork& network, const std::string& host, std::uint16_t port);
// Time-outs, connect retries and a new URL-cache session.
void SetInternetTimeouts(seam::BrowserNetwork& network);

}  // namespace shell
