/*
 * Runs timed GET loops over a Route, checks each reply's status, body size and answering server
 * against an Expect, and counts every outcome in a Tally shared by all threads. FetchChecked uses
 * a fresh connection per request, while FetchKept reuses a caller-held Fd. It opens one when the
 * Fd is empty and closes it after an ending reply or an error. The sequential, concurrent,
 * transfer and game-load loops build on these two, and Percentile and Median reduce the timings
 * they return.
 */
#include "measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 256 * 1024;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Origin replies are told apart by a server name starting with "nginx"; any other name, empty
// included, counts as the cache.
bool FromNginx(const Reply& reply) { return reply.server.rfind("nginx", 0) == 0; }

}  // namespace

void Tally::Failed(const std::string& why) {
  // The counter is atomic, so only the error text needs the lock; every reason after the first is
  // dropped.
  failed_++;
  std::lock_guard<std::mutex> lock(mu_);
  if (first_error_.empty()) first_error_ = why;
}

std::string Tally::first_error() {
  std::lock_guard<std::mutex> lock(mu_);
  return first_error_;
}

// Whether a reply is what was expected; counted in the tally either way.
bool Checked(const Reply& reply, const Expect& expect, Tally& tally) {
  // A wrong size is a failure, not a wrong source: the source is checked only once status and size
  // match.
  if (reply.status != 200 || reply.body_bytes != expect.bytes) {
    tally.Failed("status " + std::to_string(reply.status) + ", " +
                 std::to_string(reply.body_bytes) + " bytes");
    return false;
  }
  // For example, an Expect of kCache answered by nginx is counted as a wrong source.
  if (FromNginx(reply) != (expect.source == Source::kOrigin)) {
    tally.WrongSource();
    return false;
  }
  tally.Ok();
  return true;
}

bool FetchChecked(const Route& route, const Expect& expect, std::vector<char>& buf, Tally& tally) {
  Reply reply;
  try {
    reply = FetchOnce(route, expect.path, buf);
  } catch (const BenchError& e) {
    tally.Failed(e.what());
    return false;
  }
  return Checked(reply, expect, tally);
}

bool FetchKept(const Route& route, Fd& fd, const Expect& expect, std::vector<char>& buf,
               Tally& tally, int* opened) {
  Reply reply;
  try {
    if (!fd.valid()) {
      fd = OpenRoute(route);
      if (opened) ++*opened;
    }
    reply = Get(fd, expect.path, route.origin_port, false, buf);
    // Closing here makes the next call open a new connection instead of writing to one the server
    // ended.
    if (reply.close) fd.Close();
  } catch (const BenchError& e) {
    tally.Failed(e.what());
    // After any error the connection is dropped, so a broken one is never reused.
    fd.Close();
    return false;
  }
  return Checked(reply, expect, tally);
}

std::vector<double> SequentialLatencies(const Route& route, const Expect& expect, int max_count,
                                        double max_seconds, Tally& tally, bool keep_alive) {
  std::vector<char> buf(kReadSize);
  std::vector<double> micros;
  Fd fd;
  Clock::time_point start = Clock::now();
  // The time limit is checked before each request, so the last one may end after max_seconds; a
  // failed request uses up a count but adds no sample.
  for (int i = 0; i < max_count && SecondsSince(start) < max_seconds; ++i) {
    Clock::time_point t = Clock::now();
    bool ok = keep_alive ? FetchKept(route, fd, expect, buf, tally, nullptr)
                         : FetchChecked(route, expect, buf, tally);
    if (ok) micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  return micros;
}

double ConcurrentRate(const Route& route, const std::vector<Expect>& per_client, int clients,
                      double seconds, Tally& tally, bool keep_alive) {
  std::atomic<long> done{0};
  Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(seconds));
  Clock::time_point start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        const Expect& expect = per_client[std::size_t(c) % per_client.size()];
        std::vector<char> buf(kReadSize);
        Fd fd;
        while (Clock::now() < deadline) {
          bool ok = keep_alive ? FetchKept(route, fd, expect, buf, tally, nullptr)
                               : FetchChecked(route, expect, buf, tally);
          if (ok) done++;
        }
      });
    }
  }
  return double(done) / SecondsSince(start);
}

double TransferRate(const Route& route, const Expect& expect, int max_count, double max_seconds,
                    Tally& tally) {
  std::vector<char> buf(kReadSize);
  std::uint64_t bytes = 0;
  double busy = 0;
  Clock::time_point start = Clock::now();
  // `i == 0` forces one attempt even with max_seconds of 0. Only successful transfers add to
  // `busy`, so 10 MiB fetched in 0.5 s of busy time gives 20 MiB/s.
  for (int i = 0; i < max_count && (i == 0 || SecondsSince(start) < max_seconds); ++i) {
    Clock::time_point t = Clock::now();
    if (!FetchChecked(route, expect, buf, tally)) continue;
    busy += SecondsSince(t);
    bytes += expect.bytes;
  }
  return busy > 0 ? double(bytes) / (1024.0 * 1024.0) / busy : 0;
}

double GameLoad(const Route& route, const std::vector<Expect>& files, Source source,
                int connections, Tally& tally, int* opened) {
  std::atomic<std::size_t> next{0};
  std::atomic<int> opened_all{0};
  Clock::time_point start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < connections; ++c) {
      threads.emplace_back([&] {
        std::vector<char> buf(kReadSize);
        Fd fd;
        int mine = 0;
        // The atomic `next++` hands each file index to exactly one thread, and a thread ends once
        // the index passes the list's end.
        for (std::size_t i; (i = next++) < files.size();) {
          Expect file = files[i];
          file.source = source;
          FetchKept(route, fd, file, buf, tally, &mine);
        }
        opened_all += mine;
      });
    }
  }
  if (opened) *opened = opened_all;
  return SecondsSince(start);
}

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // For example, 10 samples at p = 90 give rank 9, which is samples[8]. At p = 0 the rank 0 is
  // clamped to 1, the smallest sample.
  std::size_t rank = std::size_t(std::ceil(p / 100.0 * double(samples.size())));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

double Median(std::vector<double> samples) { return Percentile(std::move(samples), 50); }

}  // namespace bench
