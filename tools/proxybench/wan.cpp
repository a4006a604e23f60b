// The proxy seen from where players live: the origin behind a latency shim,
// each figure measured through the same shim directly and through ours.
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "figures.h"
#include "latency_shim.h"
#include "measure.h"
#include "report.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// A browser opens at most this many connections to one server at a time.
constexpr int kBrowserConnections = 6;
constexpr int kLatencyCount = 40;
constexpr double kLatencySeconds = 1.5;

double Ms(double micros) { return micros / 1000.0; }

// The direct route and ours, both to the origin through the shim.
std::vector<Route> WanRoutes(const Setup& setup) {
  Route direct = setup.routes.front();
  Route ours = setup.routes.back();
  direct.origin_port = ours.origin_port = setup.shim_port;
  return {direct, ours};
}

std::vector<std::string> Names(const std::vector<Route>& routes) {
  std::vector<std::string> names;
  for (const Route& r : routes) names.push_back(r.name);
  return names;
}

// p50 of one request at a time on new connections, the routes taking turns.
Row LatencyRow(const std::string& label, const std::vector<Route>& routes,
               const std::vector<Expect>& expects, int rounds, std::deque<Tally>& tallies,
               const std::string& target) {
  std::vector<std::vector<double>> samples(routes.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < routes.size(); ++i) {
      std::vector<double> got =
          SequentialLatencies(routes[i], expects[i], kLatencyCount, kLatencySeconds, tallies[i]);
      samples[i].insert(samples[i].end(), got.begin(), got.end());
    }
  }
  Row row{label, Names(routes), {}, target};
  for (auto& s : samples) row.values.push_back(Ms(Percentile(s, 50)));
  return row;
}

// The whole game, the routes taking turns: the seconds each took, the
// connections the origin accepted during it, and the connections the
// browser-like client opened (to the origin directly, or to the proxy).
std::vector<Row> LoadRows(const std::vector<Route>& routes, const Setup& setup, LatencyShim& shim,
                          std::deque<Tally>& tallies) {
  std::vector<std::vector<double>> seconds(routes.size()), origin(routes.size()),
      browser(routes.size());
  for (int r = 0; r < setup.rounds; ++r) {
    for (std::size_t i = 0; i < routes.size(); ++i) {
      Source source = i == 0 ? Source::kOrigin : Source::kCache;
      long accepted = shim.Accepted();
      int opened = 0;
      seconds[i].push_back(
          GameLoad(routes[i], setup.game, source, kBrowserConnections, tallies[i], &opened));
      origin[i].push_back(double(shim.Accepted() - accepted));
      browser[i].push_back(opened);
    }
  }
  std::vector<Row> rows{{"whole load, s", Names(routes), {}, "ours <= 0.1x direct"},
                        {"origin connections", Names(routes), {}, "ours 0"},
                        {"browser connections", Names(routes), {}, "ours <= 6 (one host)"}};
  rows[1].ratios = rows[2].ratios = false;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    rows[0].values.push_back(Median(seconds[i]));
    rows[1].values.push_back(Median(origin[i]));
    rows[2].values.push_back(Median(browser[i]));
  }
  return rows;
}

std::uint64_t TotalBytes(const std::vector<Expect>& files) {
  std::uint64_t total = 0;
  for (const Expect& e : files) total += e.bytes;
  return total;
}

}  // namespace

void WanFigures(const Setup& setup, LatencyShim& shim) {
  std::vector<Route> routes = WanRoutes(setup);
  PrintHeading("WAN: the origin behind a latency shim, " + std::to_string(setup.one_way_ms) +
               " ms each way (" + std::to_string(2 * setup.one_way_ms) +
               " ms round trips, connection set-up included)");
  std::deque<Tally> tallies(routes.size());

  std::string hit = resource::HitSmall(0);
  PrintRow(LatencyRow(
      "hit 10 KB, last byte ms", routes,
      {{hit, 10 * resource::kKiB, Source::kOrigin}, {hit, 10 * resource::kKiB, Source::kCache}},
      setup.rounds, tallies, "ours < 1 ms and <= 0.05x direct"));
  Expect miss{resource::kMiss, resource::kMissBytes, Source::kOrigin};
  PrintRow(LatencyRow("miss 64 KB, last byte ms", routes, {miss, miss}, setup.rounds, tallies,
                      "ours <= 1.1x direct"));
  PrintNote("(a new connection per request; p50 of each; the miss is stored on every pass)");

  if (!setup.game.empty()) {
    char what[160];
    std::snprintf(what, sizeof what,
                  "warm game load, %zu files, %.1f MB, at most %d connections, keep-alive where "
                  "the answer allows it",
                  setup.game.size(), double(TotalBytes(setup.game)) / 1e6, kBrowserConnections);
    PrintNote(what);
    for (const Row& row : LoadRows(routes, setup, shim, tallies)) PrintRow(row);
    PrintNote(
        "(connections: the median per load; the origin's are counted by the shim as it accepts)");

    // The origin gone: what the cache alone gives the player.
    shim.StopListening();
    Tally gone;
    double seconds = GameLoad(routes.back(), setup.game, Source::kCache, kBrowserConnections, gone);
    PrintNote("origin gone: ours served " + std::to_string(gone.ok()) + " of " +
              std::to_string(setup.game.size()) + " files from the cache in " +
              FormatValue(seconds) + " s   target: all " + std::to_string(setup.game.size()));
    PrintTally("ours, origin gone", gone);
  }
  for (std::size_t i = 0; i < routes.size(); ++i) PrintTally(routes[i].name, tallies[i]);
}

}  // namespace bench
