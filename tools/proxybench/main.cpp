// proxybench: measures the caching proxy against a direct connection to the
// origin and against Dante, on loopback, and prints each figure with its
// ratio to direct.
//
//   proxybench --origin-port N --origin-pid PID --ours-port N --ours-pid PID
//              [--dante-port N --dante-pid PID] [--rounds N] [--only NAME]
//              [--shim-port N [--one-way-ms N] [--game-list FILE]]
//
// The origin serves the files named in figures.h; the proxy's cache root
// holds the hit resources under keys its version index validates. With a
// shim port, the WAN figures put a latency shim on that port in front of
// the origin (the proxy must take the port for a client-first one); the game
// list names the files of a warm game load, one "path bytes" line each.
// scripts/bench prepares all of it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "figures.h"
#include "latency_shim.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: proxybench --origin-port N --origin-pid PID --ours-port N --ours-pid PID "
      "[--dante-port N --dante-pid PID] [--rounds N] [--only latency|rate|large|hits|idle|wan] "
      "[--shim-port N [--one-way-ms N] [--game-list FILE]]\n");
  return 2;
}

// --name value pairs; false on a stray word.
bool ParseArgs(int argc, char** argv, std::map<std::string, std::string>& args) {
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) return false;
    args[name.substr(2)] = argv[i + 1];
  }
  return true;
}

int Number(const std::map<std::string, std::string>& args, const std::string& name) {
  auto it = args.find(name);
  return it == args.end() ? 0 : std::atoi(it->second.c_str());
}

// The game's files, one "path bytes" line each; false when unreadable.
bool ReadGameList(const std::string& file, std::vector<bench::Expect>& game) {
  std::ifstream in(file);
  if (!in) return false;
  std::string path;
  std::uint64_t bytes = 0;
  while (in >> path >> bytes) game.push_back({path, bytes, bench::Source::kCache});
  return !game.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  if (!ParseArgs(argc, argv, args)) return Usage();
  bench::Setup setup;
  auto origin = std::uint16_t(Number(args, "origin-port"));
  auto ours = std::uint16_t(Number(args, "ours-port"));
  auto dante = std::uint16_t(Number(args, "dante-port"));
  setup.ours_pid = Number(args, "ours-pid");
  setup.dante_pid = Number(args, "dante-pid");
  if (args.count("rounds")) setup.rounds = Number(args, "rounds");
  setup.shim_port = std::uint16_t(Number(args, "shim-port"));
  if (args.count("one-way-ms")) setup.one_way_ms = Number(args, "one-way-ms");
  if (origin == 0 || ours == 0 || setup.ours_pid <= 0 || setup.rounds <= 0 || setup.one_way_ms < 0)
    return Usage();
  if (args.count("game-list") && !ReadGameList(args["game-list"], setup.game)) return Usage();

  setup.routes.push_back({"direct", origin, 0, Number(args, "origin-pid")});
  if (dante != 0) setup.routes.push_back({"dante", origin, dante, setup.dante_pid});
  setup.routes.push_back({"ours", origin, ours, setup.ours_pid});

  std::string only = args.count("only") ? args["only"] : "";
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  std::printf(
      "ratios are to direct, measured in this run; %d rounds, the routes taking turns\n"
      "server CPU: what the origin (nginx) used for direct, what the SOCKS server itself used\n"
      "for dante and ours (per request, it is less affected than times by the machine's other "
      "load)\n",
      setup.rounds);
  // The shim takes its port before the figures that open thousands of
  // connections, whose local ports could take it first.
  std::unique_ptr<bench::LatencyShim> shim;
  if (wanted("wan") && setup.shim_port != 0)
    shim = std::make_unique<bench::LatencyShim>(setup.shim_port, origin, setup.one_way_ms);
  if (wanted("latency")) bench::PassThroughLatency(setup);
  if (wanted("rate")) bench::PassThroughRate(setup);
  if (wanted("large")) bench::LargeTransfer(setup);
  if (wanted("hits")) bench::CacheHits(setup);
  if (wanted("idle")) bench::IdleConnections(setup);
  if (shim) bench::WanFigures(setup, *shim);
  return 0;
}
