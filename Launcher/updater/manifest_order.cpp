/*
 * Reads the manifest root's serial and expiry, decides whether that manifest is refused against
 * the highest serial kept on disk and the current time, and stores a newly accepted serial.
 * ReadManifestOrder parses the attributes through ParseSerial and ParseUtcTime. OrderRefusal
 * compares the result with the serial ReadKeptSerial returns. WriteKeptSerial stores the next one
 * through a temporary file and a rename. FormatUtcTime turns seconds back into the manifest's time
 * form for the refusal text.
 */
#include "manifest_order.h"

#include <chrono>

#include "os/files.h"
#include "update_manifest.h"

namespace lal_Update {
namespace {

// Only attribute children count; a child element with the same name is ignored. nullptr means the
// attribute is absent, which the caller treats as the default and not as an error.
const seam::XmlNode* AttributeOf(const seam::XmlNode& element, std::string_view name) {
  for (const seam::XmlNode& child : element.children)
    if (child.kind == seam::XmlNode::Kind::Attribute && EqualsIgnoringCase(child.name, name))
      return &child;
  return nullptr;
}

// The caller must keep at + count within text: ParseUtcTime checks the length of 20 first. Four
// digits cannot overflow unsigned; "0042" gives 42.
std::optional<unsigned> Digits(std::string_view text, std::size_t at, std::size_t count) {
  unsigned v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + unsigned(text[i] - '0');
  }
  return v;
}

// Assumes v < 100, as every calendar and clock field passed here is; 7 gives "07".
std::string TwoDigits(unsigned v) { return {char('0' + v / 10), char('0' + v % 10)}; }

}  // namespace

std::optional<std::uint64_t> ParseSerial(std::string_view text) {
  // A value above 20 digits cannot fit 64 bits. Leading zeros are accepted, so "007" is 7.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = std::uint64_t(c - '0');
    // v * 10 + digit fits only when v <= (UINT64_MAX - digit) / 10. With v = 1844674407370955161,
    // digit 5 passes and gives UINT64_MAX, while digit 6 makes the bound 1844674407370955160 and
    // is refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  auto y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
  auto h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2);
  // The clock fields are range-checked here, so a leap second of 60 is refused. Month and day are
  // left to date.ok(), which also refuses a day past the month's end.
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const year_month_day date{year(int(*y)), month(*mo), day(*d)};
  if (!date.ok()) return std::nullopt;
  // The day count since the Unix epoch times 86400, plus the time of day. Day 1 at 01:00:00 gives
  // 86400 + 3600 = 90000.
  return sys_days(date).time_since_epoch().count() * 86400 + std::int64_t(*h) * 3600 + *mi * 60 +
         *s;
}

std::string FormatUtcTime(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  // floor, not truncation: -1 second lands on the day before the epoch at 23:59:59 rather than on
  // a negative time of day.
  const sys_days date_part = floor<days>(time);
  const year_month_day date{date_part};
  const hh_mm_ss<std::chrono::seconds> clock{time - date_part};
  std::string year_text = std::to_string(int(date.year()));
  // Pads the year to four digits, so year 5 prints as "0005", matching what ParseUtcTime reads.
  year_text.insert(0, year_text.size() < 4 ? 4 - year_text.size() : 0, '0');
  return year_text + "-" + TwoDigits(unsigned(date.month())) + "-" +
         TwoDigits(unsigned(date.day())) + "T" + TwoDigits(unsigned(clock.hours().count())) + ":" +
         TwoDigits(unsigned(clock.minutes().count())) + ":" +
         TwoDigits(unsigned(clock.seconds().count())) + "Z";
}

// An absent attribute leaves the defaults: serial 0 with has_serial false, and no expiry. A
// present but malformed one makes the whole result none.
std::optional<ManifestOrder> ReadManifestOrder(const seam::XmlNode& root) {
  ManifestOrder order;
  if (const seam::XmlNode* serial = AttributeOf(root, "serial")) {
    std::optional<std::uint64_t> v = ParseSerial(serial->value);
    if (!v) return std::nullopt;
    order.has_serial = true;
    order.serial = *v;
  }
  if (const seam::XmlNode* expires = AttributeOf(root, "expires")) {
    order.expires = ParseUtcTime(expires->value);
    if (!order.expires) return std::nullopt;
  }
  return order;
}

// The serial is tested first, so a manifest that is both older and expired reports its serial. The
// expiry test is strict: with expires 1000 the manifest is taken at now 1000 and refused at 1001.
std::string OrderRefusal(const ManifestOrder& order, std::uint64_t kept, std::int64_t now) {
  if (order.serial < kept)
    return "serial " + std::to_string(order.serial) + " is lower than the accepted " +
           std::to_string(kept);
  if (order.expires && now > *order.expires)
    return "it expired at " + FormatUtcTime(*order.expires);
  return {};
}

std::optional<std::uint64_t> ReadKeptSerial(const std::string& file) {
  // No file means nothing has been accepted yet, so 0 lets any serial through.
  if (!os::FileExists(file)) return 0;
  os::File f =
      os::File::Open(file, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  if (!f) return std::nullopt;
  // Reading stops at 64 bytes. Text that long is already past ParseSerial's 20-digit limit, so the
  // rest need not be read.
  char buf[64];
  std::size_t size = 0;
  try {
    // Ends on a read of 0 bytes or when the buffer is full.
    for (std::size_t n; size < sizeof buf && (n = f.Read(buf + size, sizeof buf - size)) > 0;)
      size += n;
  } catch (const os::FileError&) {
    return std::nullopt;
  }
  std::string_view text(buf, size);
  // Only one trailing line break is removed. Blanks, a second line break or a second line make
  // ParseSerial fail.
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")
    text.remove_suffix(2);
  else if (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  return ParseSerial(text);
}

bool WriteKeptSerial(const std::string& file, std::uint64_t serial) {
  const std::string temp = file + ".tmp";
  const std::string line = std::to_string(serial) + "\n";
  try {
    // Made new, never through a planted link; on the disk before the
    // rename, so a power cut never leaves an empty serial.
    os::File f = os::CreateTemporaryFile(temp, os::Share::Read);
    if (!f) return false;
    f.WriteAll(line.data(), line.size());
    // A failed flush is turned into FileError so that the single catch removes the temporary file.
    if (!f.Sync()) throw os::FileError("cannot flush " + temp);
  } catch (const os::FileError&) {
    os::RemoveFile(temp);
    return false;
  }
  if (os::RenameDurably(temp, file)) return true;
  // A failed rename also removes the temporary file, so no ".tmp" is left behind.
  os::RemoveFile(temp);
  return false;
}

}  // namespace lal_Update
