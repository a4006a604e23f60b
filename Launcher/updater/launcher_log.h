// The launcher's log, for the support desk: CacheRoot + "launcher.log".
// Plain lines, each with a time stamp (UTC), about the update checks and
// the cache proxy; never page content or anything about the player.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace lal_Update {

inline constexpr const char* kLogName = "launcher.log";
// Once the log would grow past this, it becomes the one older file
// (kLogName + ".1", replacing the one before) and a new log begins.
inline constexpr std::uint64_t kLogLimit = 1 << 20;

class LauncherLog {
 public:
  explicit LauncherLog(std::string path, std::uint64_t limit = kLogLimit)
      : path_(std::move(path)), limit_(limit) {}
  // Appends one line; safe from any thread. Line breaks and other control
  // characters in text become blanks, so no text can forge a line. A log
  // that cannot be written loses the line and nothing else.
  void Write(std::string_view text);
  const std::string& path() const { return path_; }

 private:
  std::mutex mu_;
  std::string path_;
  std::uint64_t limit_;
};

// The running launcher's log, in CacheRoot beside its executable.
LauncherLog& ProcessLog();

}  // namespace lal_Update
