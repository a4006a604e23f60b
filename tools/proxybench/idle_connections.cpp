// Memory held by relayed connections that carried one 1 MB response each
// and now sit idle, and the cap on connections.
#include <chrono>
#include <thread>

#include "figures.h"
#include "measure.h"
#include "proc_status.h"
#include "report.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kIdleConnections = 1000;
constexpr double kOpenSeconds = 90;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Waits (at most 10 s) until the thread count of pid stays the same for half
// a second, and returns it.
long SettledThreads(int pid) {
  long last = StatusField(pid, "Threads");
  int same = 0;
  for (int i = 0; i < 100 && same < 5; ++i) {
    std::this_thread::sleep_for(100ms);
    long now = StatusField(pid, "Threads");
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// Connections opened through a route, each with one GET answered on it,
// kept open until this goes.
class IdleSet {
 public:
  // Opens up to count connections; returns how many carried their response.
  int Open(const Route& route, const Expect& expect, int count, Tally& tally) {
    std::vector<char> buf(256 * 1024);
    Clock::time_point start = Clock::now();
    for (int i = 0; i < count && MsSince(start) < kOpenSeconds * 1000; ++i) {
      try {
        Fd fd = OpenRoute(route);
        Reply r = Get(fd, expect.path, route.origin_port, false, buf);
        if (r.status != 200 || r.body_bytes != expect.bytes) throw BenchError("wrong response");
        fds_.push_back(std::move(fd));
        tally.Ok();
      } catch (const BenchError& e) {
        tally.Failed(e.what());
      }
    }
    return int(fds_.size());
  }
  void CloseAll() { fds_.clear(); }

 private:
  std::vector<Fd> fds_;
};

std::string Kb(long kb) { return std::to_string(kb) + " kB"; }

// The connection beyond the cap: closed at once, before anything is read.
void CheckConnectionBeyondCap(std::uint16_t port) {
  Clock::time_point t = Clock::now();
  bool closed = true;
  try {
    Fd fd = ConnectLoopback(port, 2000);
    closed = ClosedByPeer(fd, 2000);
  } catch (const BenchError&) {
    // Refused or reset during the connect: closed as well.
  }
  PrintNote(std::string("connection number ") + std::to_string(kIdleConnections + 1) + ": " +
            (closed ? "closed by the proxy after " + FormatValue(MsSince(t)) + " ms"
                    : "NOT closed within 2 s") +
            "   target: closed at once");
}

// After the idle connections close: the proxy's threads go back and it
// serves again.
void CheckRecovery(const Route& route, int pid, long threads_before) {
  Clock::time_point t = Clock::now();
  long threads = StatusField(pid, "Threads");
  while (threads > threads_before && MsSince(t) < 10000) {
    std::this_thread::sleep_for(50ms);
    threads = StatusField(pid, "Threads");
  }
  std::vector<char> buf(256 * 1024);
  Tally tally;
  bool serves =
      FetchChecked(route, {resource::kSmall, 10 * resource::kKiB, Source::kOrigin}, buf, tally);
  PrintNote("after closing them: threads " + std::to_string(threads) + " (before " +
            std::to_string(threads_before) + ") after " + FormatValue(MsSince(t)) + " ms, RSS " +
            Kb(StatusField(pid, "VmRSS")) +
            ", serves again: " + (serves ? "yes" : "NO, " + tally.first_error()));
}

// Opens the idle set through route and prints the memory taken, as the
// given reading of the server's memory shows it.
template <typename Memory>
void MeasureIdle(const Route& route, const std::string& what, Memory memory, IdleSet& set) {
  Tally tally;
  long before = memory();
  Clock::time_point t = Clock::now();
  int opened = set.Open(route, {resource::kMedium, resource::kMiB, Source::kOrigin},
                        kIdleConnections, tally);
  double open_ms = MsSince(t);
  std::this_thread::sleep_for(500ms);
  long after = memory();
  PrintNote(route.name + ": " + std::to_string(opened) + " idle connections opened in " +
            FormatValue(open_ms / 1000) + " s; " + what + " " + Kb(before) + " before, " +
            Kb(after) + " after: " + FormatValue(opened > 0 ? double(after - before) / opened : 0) +
            " kB per connection" + (route.name == "ours" ? "   target: <= 100 kB" : ""));
  PrintTally(route.name, tally);
}

}  // namespace

void IdleConnections(const Setup& setup) {
  PrintHeading("1,000 relayed connections, each after one 1 MB response, idle");
  const Route& ours = setup.routes.back();
  long threads_before = SettledThreads(setup.ours_pid);
  {
    IdleSet set;
    MeasureIdle(
        ours, "VmRSS", [&] { return StatusField(setup.ours_pid, "VmRSS"); }, set);
    PrintNote("ours: threads " + std::to_string(StatusField(setup.ours_pid, "Threads")) +
              " (before " + std::to_string(threads_before) + ")");
    CheckConnectionBeyondCap(ours.socks_port);
  }
  CheckRecovery(ours, setup.ours_pid, threads_before);
  if (setup.dante_pid == 0 || setup.routes.size() < 3) return;
  IdleSet set;
  MeasureIdle(
      setup.routes[1], "Pss of all its processes", [&] { return TreePssKb(setup.dante_pid); }, set);
}

}  // namespace bench
