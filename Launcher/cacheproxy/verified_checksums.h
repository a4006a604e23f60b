// Checksums of cache files that a hit has read, reused while the file
// provably has not changed since: same identity, same size, same change
// time. Only files whose last change lies well before the reading are
// remembered, because change times move in coarse steps: a write that
// follows a reading closely could otherwise keep the old time.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "os/files.h"

namespace cacheproxy {

class VerifiedChecksums {
 public:
  static constexpr std::int64_t kSettledNs = 2'000'000'000;
  static constexpr std::size_t kMaxEntries = 65536;

  std::optional<std::uint32_t> Find(const std::string& path, const os::FileStamp& stamp);
  // read_started_ns: the wall-clock time at which the reading began.
  void Remember(const std::string& path, const os::FileStamp& stamp, std::uint32_t crc, std::int64_t read_started_ns);

 private:
  struct Entry {
    os::FileStamp stamp;
    std::uint32_t crc;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// Wall-clock time in nanoseconds since 1970, the clock of file times.
std::int64_t WallClockNs();

}  // namespace cacheproxy
