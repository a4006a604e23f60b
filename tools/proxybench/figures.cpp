/*
 * Measures the benchmark's figures over a set of routes and prints each figure as a row of
 * per-route summaries with its target. Every figure goes through TakeTurns, which runs a
 * measurement callback once per route in each round. It gathers the samples and, from the server's
 * CPU time before and after, the CPU microseconds per successful request. Each route's Tally, held
 * in a deque indexed like the routes, counts successes and failures across all of a figure's
 * measurements. SummaryRow reduces each route's samples with Median or a percentile. CacheHits
 * compares only the first and last routes.
 */
#include "figures.h"

#include <cstdio>
#include <deque>
#include <string>

#include "measure.h"
#include "proc_status.h"
#include "report.h"

namespace bench {
namespace {

using namespace resource;

using Samples = std::vector<std::vector<double>>;  // per route

// Concurrent clients in every rate figure; each rate turn samples for kRateSeconds.
constexpr int kClients = 32;
constexpr double kRateSeconds = 1.5;
constexpr double kLatencySeconds = 1.0;
// Each latency turn is given both a request count and a time budget; WarmUp sends kWarmUp checked
// requests per route before the timed ones.
constexpr int kLatencyCount = 1500;
constexpr int kWarmUp = 20;

struct Turns {
  Samples values;
  // Per turn: the CPU time (us) the route's server used per request that
  // succeeded; it shows the work apart from the time others took.
  Samples cpu_us;
};

// The routes take turns, `rounds` times, so that a slow spell of the shared
// machine falls on all of them; each route's results are collected.
template <typename Measure>
Turns TakeTurns(const std::vector<Route>& routes, int rounds, std::deque<Tally>& tallies,
                Measure measure) {
  Turns out{Samples(routes.size()), Samples(routes.size())};
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < routes.size(); ++i) {
      // CPU time is read just before and after the measurement and divided by the successes it
      // added: 0.003 s over 30 requests gives 100 us. A negative first reading or no success skips
      // the sample, so a route can have fewer CPU samples than rounds.
      double cpu = TreeCpuSeconds(routes[i].server_pid);
      // The tally keeps counting across rounds, so only its growth over this call counts for this
      // turn.
      long ok = tallies[i].ok();
      std::vector<double> got = measure(i);
      out.values[i].insert(out.values[i].end(), got.begin(), got.end());
      long done = tallies[i].ok() - ok;
      if (cpu >= 0 && done > 0)
        out.cpu_us[i].push_back((TreeCpuSeconds(routes[i].server_pid) - cpu) * 1e6 / double(done));
    }
  }
  return out;
}

std::vector<std::string> Names(const std::vector<Route>& routes) {
  std::vector<std::string> names;
  for (const Route& r : routes) names.push_back(r.name);
  return names;
}

template <typename Summary>
Row SummaryRow(const std::string& label, const std::vector<Route>& routes, const Samples& samples,
               Summary summary, const std::string& target) {
  // Values follow the order of samples, which is the order of routes.
  Row row{label, Names(routes), {}, target};
  for (const auto& s : samples) row.values.push_back(summary(s));
  return row;
}

void WarmUp(const std::vector<Route>& routes, const std::vector<Expect>& expects) {
  // The bodies are read into a 256 KiB scratch buffer; the warm-up tally is discarded, so warm-up
  // failures never reach the printed tallies.
  std::vector<char> buf(256 * 1024);
  Tally ignored;
  for (std::size_t i = 0; i < routes.size(); ++i)
    for (int n = 0; n < kWarmUp; ++n) FetchChecked(routes[i], expects[i], buf, ignored);
}

void PrintTallies(const std::vector<Route>& routes, std::deque<Tally>& tallies) {
  for (std::size_t i = 0; i < routes.size(); ++i) PrintTally(routes[i].name, tallies[i]);
}

double Ms(double micros) { return micros / 1000.0; }

void PrintCpuRow(const std::vector<Route>& routes, const Turns& turns, bool in_ms = false) {
  Row row{in_ms ? "server CPU ms/request" : "server CPU us/request", Names(routes), {}, ""};
  // Median of the per-turn CPU samples, divided by 1000 when in_ms is set, as for the large
  // transfers.
  for (const auto& s : turns.cpu_us) row.values.push_back(Median(s) / (in_ms ? 1000.0 : 1.0));
  PrintRow(row);
}

// The direct route and ours, each with what it must return for a hit.
std::vector<Route> HitRoutes(const Setup& setup) {
  // Direct is routes.front() and ours is routes.back(); any route in between is left out.
  return {setup.routes.front(), setup.routes.back()};
}
std::vector<Expect> HitExpects(const std::string& path, std::uint64_t bytes) {
  // Both routes get the same path and size; only the expected source differs: the origin for
  // direct, the cache for ours.
  return {{path, bytes, Source::kOrigin}, {path, bytes, Source::kCache}};
}

// Each client its own hit resource, from the origin (direct) or the cache.
std::vector<std::vector<Expect>> DistinctHits() {
  std::vector<std::vector<Expect>> out(2);
  for (int n = 0; n < kHitSmallCount; ++n) {
    // out[0] serves the direct route and out[1] ours, matching HitRoutes; index n of each list is
    // HitSmall(n).
    out[0].push_back({HitSmall(n), 10 * kKiB, Source::kOrigin});
    out[1].push_back({HitSmall(n), 10 * kKiB, Source::kCache});
  }
  return out;
}

// Many clients on one cached resource at once: how many were answered by
// the origin instead of the cache.
void SharedHitNote(const Route& ours) {
  Tally tally;
  // One expectation is shared by all 32 clients for one second, so answers from the origin are
  // counted as wrong_source.
  ConcurrentRate(ours, {{HitSmall(0), 10 * kKiB, Source::kCache}}, kClients, 1.0, tally);
  PrintNote(
      "32 clients on one and the same 10 KB resource: " + std::to_string(tally.wrong_source()) +
      " of " + std::to_string(tally.ok() + tally.wrong_source() + tally.failed()) +
      " answered by the origin, not the cache");
  if (tally.failed() > 0) PrintTally("ours", tally);
}

}  // namespace

std::string resource::HitSmall(int n) {
  char name[64];
  // %02d pads to two digits: n 5 gives "/res/1/bench/hit10k-05.swf".
  std::snprintf(name, sizeof name, "/res/1/bench/hit10k-%02d.swf", n);
  return name;
}

void PassThroughLatency(const Setup& setup) {
  const auto& routes = setup.routes;
  // One identical Expect per route, all asking for 10 KiB from the origin.
  std::vector<Expect> expects(routes.size(), Expect{kSmall, 10 * kKiB, Source::kOrigin});
  PrintHeading("pass-through: 10 KB GET, a new connection per request, 1 client");
  WarmUp(routes, expects);
  std::deque<Tally> tallies(routes.size());
  // Each turn appends that route's sequential latencies to its samples, so the percentiles cover
  // all rounds together.
  Turns t = TakeTurns(routes, setup.rounds, tallies, [&](std::size_t i) {
    return SequentialLatencies(routes[i], expects[i], kLatencyCount, kLatencySeconds, tallies[i]);
  });
  PrintRow(SummaryRow(
      "p50 (ms)", routes, t.values, [](auto& v) { return Ms(Percentile(v, 50)); },
      "ours <= 2.5x direct"));
  PrintRow(SummaryRow(
      "p99 (ms)", routes, t.values, [](auto& v) { return Ms(Percentile(v, 99)); }, ""));
  Row count = SummaryRow(
      "requests timed", routes, t.values, [](auto& v) { return double(v.size()); }, "");
  // This row is a count, not a speed, so the ratio to direct is turned off for it.
  count.ratios = false;
  PrintRow(count);
  PrintCpuRow(routes, t);
  PrintTallies(routes, tallies);
}

void PassThroughRate(const Setup& setup) {
  const auto& routes = setup.routes;
  // A single Expect shared by every client of every route.
  std::vector<Expect> expect{{kSmall, 10 * kKiB, Source::kOrigin}};
  PrintHeading("pass-through: 10 KB GET, a new connection per request, 32 concurrent clients");
  std::deque<Tally> tallies(routes.size());
  Turns t = TakeTurns(routes, setup.rounds, tallies, [&](std::size_t i) {
    // ConcurrentRate yields one rate per turn, wrapped as a single sample so that Median runs over
    // the rounds.
    return std::vector<double>{
        ConcurrentRate(routes[i], expect, kClients, kRateSeconds, tallies[i])};
  });
  PrintRow(SummaryRow("requests/s (median)", routes, t.values, Median, "ours >= 0.5x direct"));
  PrintCpuRow(routes, t);
  PrintTallies(routes, tallies);
}

void LargeTransfer(const Setup& setup) {
  const auto& routes = setup.routes;
  Expect expect{kLarge, 50 * kMiB, Source::kOrigin};
  PrintHeading("pass-through: 50 MB GET, 1 client");
  std::deque<Tally> tallies(routes.size());
  Turns t = TakeTurns(routes, setup.rounds, tallies, [&](std::size_t i) {
    // One MiB/s sample per turn; the row shows the median over the rounds.
    return std::vector<double>{TransferRate(routes[i], expect, 10, kRateSeconds, tallies[i])};
  });
  PrintRow(SummaryRow("MiB/s (median)", routes, t.values, Median, "ours >= 0.8x direct"));
  PrintCpuRow(routes, t, true);
  PrintTallies(routes, tallies);
}

void CacheHits(const Setup& setup) {
  std::vector<Route> routes = HitRoutes(setup);
  PrintHeading("cache hits (ours) against the origin serving the same file directly");
  // small[0] expects the origin and small[1] the cache; WarmUp requests HitSmall(0) on both routes
  // before any figure is measured.
  std::vector<Expect> small = HitExpects(HitSmall(0), 10 * kKiB);
  WarmUp(routes, small);
  // One tally per route is shared by all four hit figures below, so PrintTallies reports their
  // sum.
  std::deque<Tally> tallies(routes.size());
  std::vector<std::vector<Expect>> distinct = DistinctHits();
  Turns rate = TakeTurns(routes, setup.rounds, tallies, [&](std::size_t i) {
    return std::vector<double>{
        ConcurrentRate(routes[i], distinct[i], kClients, kRateSeconds, tallies[i])};
  });
  PrintRow(
      SummaryRow("10 KB, 32 clients req/s", routes, rate.values, Median, "ours >= 0.7x direct"));
  PrintNote("(each client asks for its own resource)");
  PrintCpuRow(routes, rate);
  // Latency turns use only HitSmall(0), while the rate turns spread the clients over distinct
  // resources.
  Turns latency = TakeTurns(routes, setup.rounds, tallies, [&](std::size_t i) {
    return SequentialLatencies(routes[i], small[i], kLatencyCount, kLatencySeconds, tallies[i]);
  });
  PrintRow(SummaryRow(
      "10 KB, 1 client p50 ms", routes, latency.values,
      [](auto& v) { return Ms(Percentile(v, 50)); }, "ours <= 1.0x direct"));
  // Kept connections, as a browser keeps them: the cost of one answer
  // without the cost of a connection, against nginx doing the same.
  Turns kept_rate = TakeTurns(routes, setup.rounds, tallies, [&](std::size_t i) {
    return std::vector<double>{
        ConcurrentRate(routes[i], distinct[i], kClients, kRateSeconds, tallies[i], true)};
  });
  PrintRow(SummaryRow("10 KB, 32 keep-alive clients req/s", routes, kept_rate.values, Median,
                      "ours >= 1.0x direct"));
  PrintCpuRow(routes, kept_rate);
  Turns kept_latency = TakeTurns(routes, setup.rounds, tallies, [&](std::size_t i) {
    return SequentialLatencies(routes[i], small[i], kLatencyCount, kLatencySeconds, tallies[i],
                               true);
  });
  PrintRow(SummaryRow(
      "10 KB, 1 keep-alive client p50 ms", routes, kept_latency.values,
      [](auto& v) { return Ms(Percentile(v, 50)); }, "ours <= 1.5x direct"));
  std::vector<Expect> large = HitExpects(kHitLarge, 50 * kMiB);
  Turns mbs = TakeTurns(routes, setup.rounds, tallies, [&](std::size_t i) {
    return std::vector<double>{TransferRate(routes[i], large[i], 10, kRateSeconds, tallies[i])};
  });
  PrintRow(SummaryRow("50 MB, MiB/s (median)", routes, mbs.values, Median, "ours >= 1.0x direct"));
  PrintCpuRow(routes, mbs, true);
  PrintTallies(routes, tallies);
  // Runs after the tallies are printed and keeps its own tally, so its requests appear only in its
  // note.
  SharedHitNote(routes.back());
}

}  // namespace bench
