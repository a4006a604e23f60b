// The launcher's log, for the support desk: CacheRoot + "launcher.log".
// Plain lines, each with a time stamp (UTC), about the update checks and
// the cache proxy; never page content or anything about the player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace installation {

inline constexpr const char* kLogName = "launcher.log";
// Once the log would grow past this, it becomes the one older file
// (kLogName + ".1", replacing the one before) and a new log begins.
inline constexpr std::uint64_t kLogLimit = 1 << 20;
// No line, time stamp included, is longer: one long name cannot make the
// log grow past its limit by more than this.
inline constexpr std::size_t kLogLineLimit = 4096;

// Text as it may stand in a log line: read as UTF-8, with every control
// character (C0, DEL, C1), the line and paragraph separators, the
// direction marks and embeddings, and every byte that is not UTF-8 turned
// into a blank, so no text can forge a line or turn one around; cut to
// limit bytes on a character boundary.
std::string LogSafeText(std::string_view text, std::size_t limit);

class LauncherLog {
 public:
  explicit LauncherLog(std::string path, std::uint64_t limit = kLogLimit)
      : path_(std::move(path)), limit_(limit) {}
  // Appends one line (LogSafeText of the time stamp and text); safe from
  // any thread. A log that cannot be written loses the line and nothing
  // else; one that is not a plain file (a link someone planted under its
  // name) is never written.
  void Write(std::string_view text);
  const std::string& path() const { return path_; }

 private:
  std::mutex mu_;
  std::string path_;
  std::uint64_t limit_;
};

// The running launcher's log, in CacheRoot beside its executable.
LauncherLog& ProcessLog();

}  // namespace installation
