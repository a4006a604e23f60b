/*
 * Caches a checksum for each file path together with the file's stamp, under one mutex. Find
 * returns the checksum only while the stamp is unchanged and drops the entry otherwise.
 */
#include "verified_checksums.h"

#include <chrono>

namespace cacheproxy {

std::optional<std::uint32_t> VerifiedChecksums::Find(const std::string& path, const os::FileStamp& stamp) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  if (!(it->second.stamp == stamp)) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.crc;
}

void VerifiedChecksums::Remember(const std::string& path, const os::FileStamp& stamp, std::uint32_t crc,
                                 std::int64_t read_started_ns) {
  // An entry is stored only when the file's last change is at least kSettledNs before the read
  // began; a change near or after that start is not remembered.
  if (stamp.change_ns > read_started_ns - kSettledNs) return;
  std::lock_guard<std::mutex> lock(mu_);
  // A simple bound: the game has far fewer resources than this.
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_[path] = Entry{stamp, crc};
}

std::int64_t WallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace cacheproxy
