/*
 * Writes the launcher's log lines: each line gets a UTC time stamp from the system clock and has
 * its control characters turned into blanks. Then, under the mutex, the file's current size
 * decides whether the log is first renamed to path_ + ".1" before the line is appended. ProcessLog
 * makes one log per process in CacheRoot beside the running executable, creating that directory on
 * first use.
 */
#include "launcher_log.h"

#include <chrono>
#include <cstdio>
#include <fstream>

#include "os/files.h"
#include "seam/process.h"
#include "update_paths.h"

namespace lal_Update {
namespace {

std::string TimeStamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  return text;
}

}  // namespace

void LauncherLog::Write(std::string_view text) {
  std::string line = TimeStamp() + " ";
  for (unsigned char c : text) line += c < 0x20 || c == 0x7F ? ' ' : char(c);
  line += '\n';
  std::lock_guard<std::mutex> lock(mu_);
  // A log that cannot be opened counts as empty: it is never renamed, and the append below creates
  // it.
  std::uint64_t size = 0;
  if (os::File log = os::File::Open(path_, os::Access::Read, os::Share::ReadWrite,
                                    os::Disposition::OpenExisting))
    size = log.Size();
  // With size > 0 an empty log is never renamed, so one line longer than limit_ is still written
  // to the current file.
  if (size > 0 && size + line.size() > limit_) os::RenameFile(path_, path_ + ".1");
  std::ofstream(path_, std::ios::binary | std::ios::app) << line;
}

LauncherLog& ProcessLog() {
  static LauncherLog log = [] {
    const std::string root = CacheRootBeside(seam::OpenProcess()->ExecutablePath());
    os::CreateDirectories(root);
    return LauncherLog(root + kLogName);
  }();
  return log;
}

}  // namespace lal_Update
