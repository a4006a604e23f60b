// indexbench: load time and memory of the proxy's version index built from
// maps of a million lines, and the time of one key lookup, also while a
// reload runs.
//
//   indexbench [--lines N]
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "cacheproxy/cache_index.h"
#include "proc_status.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kLookupPaths = 4096;
constexpr long kLookups = 2'000'000;

// A fresh folder under /tmp, removed at the end.
class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/indexbench.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Folder() const { return path_ + "/"; }

 private:
  std::string path_;
};

// The version-relative name of the i-th resource.
std::string ResourceName(long i) { return "/data/f" + std::to_string(i) + ".png"; }

// KEY=VALUE lines for `lines` resources; `salt` changes every value.
std::string MapText(long lines, std::uint32_t salt) {
  std::string text;
  text.reserve(std::size_t(lines) * 19);
  for (long i = 0; i < lines; ++i) {
    std::uint32_t value = std::uint32_t(i) * 2654435761u ^ salt;
    text += cacheproxy::HashCacheKey(ResourceName(i)) + "=" + cacheproxy::FormatChecksum(value) +
            "\r\n";
  }
  return text;
}

// A version map file: 4-byte little-endian length, then one zlib stream.
void WriteMap(const std::string& file, const std::string& text) {
  uLongf size = compressBound(uLong(text.size()));
  std::string out(4 + size, '\0');
  auto n = std::uint32_t(text.size());
  for (int b = 0; b < 4; ++b) out[std::size_t(b)] = char((n >> (8 * b)) & 0xFF);
  if (compress2(reinterpret_cast<Bytef*>(&out[4]), &size,
                reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(4 + size);
  std::ofstream(file, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

// Writes both maps: all lines in filesversion.dat, a short map beside it.
void WriteMaps(const TempRoot& root, long lines, std::uint32_t salt) {
  WriteMap(root.File("filesversion.dat"), MapText(lines, salt));
  WriteMap(root.File("filesversion_map.dat"), "00000001=00000001\r\n");
  malloc_trim(0);  // the text is gone: give its pages back before measuring
}

// Makes VmHWM start again from the current resident size, so that it shows
// the load's peak rather than the writing of the maps.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Lookup {
  std::string path, document;
};

// Request paths of resources picked across twice the map's range: about
// half are in the index.
std::vector<Lookup> LookupPaths(long lines) {
  std::vector<Lookup> out;
  std::uint32_t x = 12345;
  for (int i = 0; i < kLookupPaths; ++i) {
    x = x * 1664525u + 1013904223u;
    out.push_back(
        {"/res/123/data/", "f" + std::to_string(long(x % std::uint32_t(2 * lines))) + ".png"});
  }
  return out;
}

double NsPerCall(Clock::duration d, long calls) {
  return std::chrono::duration<double, std::nano>(d).count() / double(calls);
}

void MeasureLookups(const cacheproxy::TIdSocks4CacheServer& server, long lines) {
  std::vector<Lookup> paths = LookupPaths(lines);
  long found = 0;
  Clock::time_point t = Clock::now();
  for (long i = 0; i < kLookups; ++i) {
    const Lookup& l = paths[std::size_t(i % kLookupPaths)];
    found += !server.CacheKeyFor(l.path, l.document).empty();
  }
  double per_call = NsPerCall(Clock::now() - t, kLookups);
  std::printf(
      "  CacheKeyFor (path split, hash, find, key text): %.0f ns per call (%ld calls, %ld found)"
      "   target: well under 1 us\n",
      per_call, kLookups, found);

  std::vector<std::uint32_t> keys;
  for (const Lookup& l : paths)
    keys.push_back(cacheproxy::HashCacheKeyValue("/data/" + l.document));
  found = 0;
  t = Clock::now();
  for (long i = 0; i < kLookups; ++i)
    found += server.CacheList.Find(keys[std::size_t(i % kLookupPaths)]).has_value();
  std::printf("  CacheList.Find (the table alone): %.0f ns per call (%ld found)\n",
              NsPerCall(Clock::now() - t, kLookups), found);
}

// Context switches of the calling thread: involuntary ones are preemption,
// voluntary ones are waits (a lock, a sleep).
struct Switches {
  long preempted = 0, waited = 0;
};
Switches ThreadSwitches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return {u.ru_nivcsw, u.ru_nvcsw};
}

// Times each lookup while another thread reloads a changed map.
void MeasureDuringReload(cacheproxy::TIdSocks4CacheServer& server, const TempRoot& root,
                         long lines) {
  WriteMaps(root, lines, 0x5A5A5A5Au);
  std::vector<Lookup> paths = LookupPaths(lines);
  std::atomic<bool> done{false};
  Clock::time_point start = Clock::now();
  Clock::duration reload{};
  Switches before = ThreadSwitches();
  std::jthread loader([&] {
    server.RefreshCacheIndex();
    reload = Clock::now() - start;
    done = true;
  });
  long calls = 0, slow = 0;
  Clock::duration worst{};
  while (!done) {
    const Lookup& l = paths[std::size_t(calls++ % kLookupPaths)];
    Clock::time_point t = Clock::now();
    (void)server.CacheKeyFor(l.path, l.document);
    Clock::duration d = Clock::now() - t;
    worst = std::max(worst, d);
    slow += d > std::chrono::microseconds(100);
  }
  Switches after = ThreadSwitches();
  loader.join();
  std::printf(
      "  reload of a changed map: %.0f ms; %ld lookups ran meanwhile, %ld over 100 us, the slowest "
      "%.1f us;\n    the lookup thread was preempted %ld times and waited %ld times"
      "   target: lookups never wait for a load\n",
      std::chrono::duration<double, std::milli>(reload).count(), calls, slow,
      std::chrono::duration<double, std::micro>(worst).count(), after.preempted - before.preempted,
      after.waited - before.waited);
}

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// CPU time of the process in ms (all its threads, should a load use more
// than one): on a shared machine it shows the work of a load apart from the
// time other processes took.
double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct LoadTime {
  double wall_ms = 0, cpu_ms = 0;
};

// Times of more loads of the same maps, each index dropped before the next.
std::vector<LoadTime> MoreLoadTimes(const TempRoot& root, int times) {
  std::vector<LoadTime> out;
  for (int i = 0; i < times; ++i) {
    Clock::time_point t = Clock::now();
    double cpu = ProcessCpuMs();
    cacheproxy::TIdSocks4CacheServer server(root.Folder(), "res.127.0.0.1");
    out.push_back({MsSince(t), ProcessCpuMs() - cpu});
  }
  return out;
}

std::string MedianAndRuns(std::vector<double> ms) {
  std::string runs;
  for (double m : ms) runs += (runs.empty() ? "" : ", ") + std::to_string(long(m + 0.5));
  std::sort(ms.begin(), ms.end());
  return std::to_string(long(ms[ms.size() / 2] + 0.5)) + " ms (" + runs + ")";
}

void PrintLoadTimes(const std::vector<LoadTime>& loads) {
  std::vector<double> wall, cpu;
  for (const LoadTime& l : loads) {
    wall.push_back(l.wall_ms);
    cpu.push_back(l.cpu_ms);
  }
  std::printf(
      "  load (construction: read, inflate, build), median of %zu: %s   target: <= 1000 ms\n"
      "    its CPU time: %s\n",
      loads.size(), MedianAndRuns(wall).c_str(), MedianAndRuns(cpu).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  long lines = 1'000'000;
  if (argc == 3 && std::string(argv[1]) == "--lines") lines = std::atol(argv[2]);
  if (argc != 1 && argc != 3) lines = 0;
  if (lines <= 0) {
    std::fprintf(stderr, "usage: indexbench [--lines N]\n");
    return 2;
  }
  try {
    TempRoot root;
    WriteMaps(root, lines, 0);
    std::printf("\n== index: version maps with %ld lines\n", lines);
    int self = int(getpid());
    ResetPeakMemory();
    long rss0 = bench::StatusField(self, "VmRSS"), hwm0 = bench::StatusField(self, "VmHWM");
    Clock::time_point t = Clock::now();
    double cpu = ProcessCpuMs();
    cacheproxy::TIdSocks4CacheServer server(root.Folder(), "res.127.0.0.1");
    LoadTime first{MsSince(t), ProcessCpuMs() - cpu};
    long rss1 = bench::StatusField(self, "VmRSS"), hwm1 = bench::StatusField(self, "VmHWM");
    std::vector<LoadTime> loads = MoreLoadTimes(root, 2);
    loads.insert(loads.begin(), first);
    PrintLoadTimes(loads);
    std::printf(
        "  memory: resident +%ld kB after the load (%.1f bytes per line), peak +%ld kB during it\n",
        rss1 - rss0, double(rss1 - rss0) * 1024 / double(lines), std::max(0L, hwm1 - hwm0));
    MeasureLookups(server, lines);
    MeasureDuringReload(server, root, lines);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "indexbench: %s\n", e.what());
    return 1;
  }
  return 0;
}
