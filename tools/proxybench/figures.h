// The benchmark's figures, each measured over every route in the same run
// and printed with its ratio to direct.
#pragma once

#include <vector>

#include "http_client.h"
#include "measure.h"

namespace bench {

struct Setup {
  std::vector<Route> routes;  // direct first, ours last, Dante between when given
  int ours_pid = 0;
  int dante_pid = 0;  // 0: Dante is not measured for memory
  int rounds = 3;     // the routes take turns this many times per figure
  // The WAN figures: the latency shim's port (the proxy takes it for a
  // client-first port), its one-way delay, and the game a warm load fetches.
  std::uint16_t shim_port = 0;
  int one_way_ms = 10;
  std::vector<Expect> game;
};

// Resources the origin serves (and the proxy's cache holds for the hits).
namespace resource {
inline constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * 1024;
inline constexpr const char* kSmall = "/pass/10k.bin";  // 10 KiB
inline constexpr const char* kMedium = "/pass/1m.bin";  // 1 MiB
inline constexpr const char* kLarge = "/pass/50m.bin";  // 50 MiB
// 10 KiB each, one per concurrent client: "/res/1/bench/hit10k-00.swf" to
// "-31.swf" (scripts/bench makes the same names).
inline constexpr int kHitSmallCount = 32;
std::string HitSmall(int n);
inline constexpr const char* kHitLarge = "/res/1/bench/hit50m.swf";
// In the index with a value no content has: every request is a miss, and
// its answer is stored again.
inline constexpr const char* kMiss = "/res/1/bench/miss64k.swf";
inline constexpr std::uint64_t kMissBytes = 64 * kKiB;
}  // namespace resource

void PassThroughLatency(const Setup& setup);
void PassThroughRate(const Setup& setup);
void LargeTransfer(const Setup& setup);
void CacheHits(const Setup& setup);
void IdleConnections(const Setup& setup);
class LatencyShim;
// The shim listens on setup.shim_port in front of the origin; the figures
// end with it no longer listening.
void WanFigures(const Setup& setup, LatencyShim& shim);

}  // namespace bench
