#include "launcher_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "install_paths.h"
#include "os/files.h"
#include "seam/process.h"

namespace installation {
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

// The length of the UTF-8 character at the start of text, 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a
// surrogate, past U+10FFFF, cut short); its code point in cp.
std::size_t DecodeUtf8(std::string_view text, char32_t& cp) {
  const unsigned char lead = text[0];
  std::size_t length = lead < 0x80         ? 1
                       : lead >> 5 == 0x6  ? 2
                       : lead >> 4 == 0xE  ? 3
                       : lead >> 3 == 0x1E ? 4
                                           : 0;
  if (length == 0 || length > text.size()) return 0;
  cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = text[i];
    if (c >> 6 != 0x2) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

bool Blanked(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x200E ||
         cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string LogSafeText(std::string_view text, std::size_t limit) {
  std::string safe;
  safe.reserve(std::min(text.size(), limit));
  while (!text.empty()) {
    char32_t cp = 0;
    std::size_t length = DecodeUtf8(text, cp);
    const std::string_view taken = length && !Blanked(cp) ? text.substr(0, length) : " ";
    if (safe.size() + taken.size() > limit) break;
    safe += taken;
    text.remove_prefix(length ? length : 1);
  }
  return safe;
}

void LauncherLog::Write(std::string_view text) {
  const std::string line =
      LogSafeText(TimeStamp() + " " + std::string(text.substr(0, kLogLineLimit)), kLogLineLimit) +
      "\n";
  std::lock_guard<std::mutex> lock(mu_);
  std::uint64_t size = 0;
  if (os::File log = os::File::Open(path_, os::Access::Read, os::Share::ReadWrite,
                                    os::Disposition::OpenExisting))
    size = log.Size();
  // The rename replaces whatever stands under the older name, a link
  // included, and never writes through it.
  if (size > 0 && size + line.size() > limit_) os::RenameFile(path_, path_ + ".1");
  os::File log =
      os::File::Open(path_, os::Access::ReadWrite, os::Share::ReadWrite, os::Disposition::Append);
  try {
    if (log) log.WriteAll(line.data(), line.size());
  } catch (const os::FileError&) {
    // A full disk loses this line; the next one tries again.
  }
}

LauncherLog& ProcessLog() {
  static LauncherLog log = [] {
    const std::string root = CacheRootBeside(seam::OpenProcess()->ExecutablePath());
    os::CreateDirectories(root);
    return LauncherLog(root + kLogName);
  }();
  return log;
}

}  // namespace installation
