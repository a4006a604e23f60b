// The process-wide settings that route both browsers through the cache
// proxy once the player enters the game.
#pragma once

#include <cstdint>
#include <string>

#include "seam/network.h"

namespace shell {

// Each limit is tried only when the one before was accepted; true when all
// three were.
bool SetMaxConnections(seam::BrowserNetwork& network, std::uint32_t per_1_0_server,
                       std::uint32_t per_server, std::uint32_t per_proxy);
bool SetSocksProxy(seam::BrowserNetwork& network, const std::string& host, std::uint16_t port);
// Time-outs, connect retries and a new URL-cache session.
void SetInternetTimeouts(seam::BrowserNetwork& network);

}  // namespace shell
