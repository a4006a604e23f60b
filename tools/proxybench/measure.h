// The timed request loops. Every loop stops at a count or a time limit,
// whichever comes first; failed requests are counted, not retried.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "http_client.h"

namespace bench {

// Who must have answered a request: the origin (nginx) or the proxy's cache.
enum class Source { kOrigin, kCache };

struct Expect {
  std::string path;
  std::uint64_t bytes = 0;
  Source source = Source::kOrigin;
};

// Outcomes of the requests of one measurement, from any thread.
class Tally {
 public:
  void Ok() { ok_++; }
  void Failed(const std::string& why);
  void WrongSource() { wrong_source_++; }
  long ok() const { return ok_; }
  long failed() const { return failed_; }
  long wrong_source() const { return wrong_source_; }
  std::string first_error();

 private:
  std::atomic<long> ok_{0}, failed_{0}, wrong_source_{0};
  std::mutex mu_;
  std::string first_error_;
};

// One GET on a new connection, checked against what is expected; true when
// it succeeded with the expected status, size and source.
bool FetchChecked(const Route& route, const Expect& expect, std::vector<char>& buf, Tally& tally);

// One GET on a kept connection (opened first when fd holds none, closed
// after an answer that ends it); *opened counts the connections opened.
bool FetchKept(const Route& route, Fd& fd, const Expect& expect, std::vector<char>& buf,
               Tally& tally, int* opened);

// Time of each request in microseconds, one request at a time, each on a
// new connection or (keep_alive) all on one kept as a browser keeps it.
std::vector<double> SequentialLatencies(const Route& route, const Expect& expect, int max_count,
                                        double max_seconds, Tally& tally, bool keep_alive = false);
// Requests completed per second by `clients` threads, each request on a new
// connection or (keep_alive) each client on its own kept connection; client
// c asks for per_client[c % per_client.size()].
double ConcurrentRate(const Route& route, const std::vector<Expect>& per_client, int clients,
                      double seconds, Tally& tally, bool keep_alive = false);
// MiB/s of whole transfers, one at a time, at least one.
double TransferRate(const Route& route, const Expect& expect, int max_count, double max_seconds,
                    Tally& tally);

// Seconds to fetch every file as a browser does: at most `connections` at a
// time, each kept for the next file while the answers allow it (a new one
// after an answer that closes). Every file must come from `source`.
// *opened: the connections the client opened.
double GameLoad(const Route& route, const std::vector<Expect>& files, Source source,
                int connections, Tally& tally, int* opened = nullptr);

// The p-th percentile (0..100) by nearest rank; 0 for no samples.
double Percentile(std::vector<double> samples, double p);
double Median(std::vector<double> samples);

}  // namespace bench
