/*
 * Converts between seconds since 1970 (UTC) and HTTP date text. Formatting splits a time into
 * whole days and seconds of the day, turns the days into a civil date and works out the weekday.
 * Parsing splits the text into tokens and drops a leading day name. It then picks the date form by
 * the token count and checks each field. Finally it composes the result from the day count, the
 * time of day and the zone offset.
 */
#include "http_date.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

namespace cacheproxy {
namespace {

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 for a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls at the end of the counted year.
  y -= m <= 2;
  // Floor division into 400-year eras, so negative years land in the era below rather than
  // rounding toward zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Day of a March-based year: 1 March gives 0, and 1 January gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Shifts the count so 1970-01-01 is day 0: that date gives era 4, doe 135080, and 4*146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + std::int64_t(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  // Floor division into eras, as in DaysFromCivil.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Moves a January or February date back into the calendar year it is written with.
  return Civil{std::int64_t(yoe) + era * 400 + (m <= 2), m, d};
}

// Rounds toward negative infinity, so -1 second gives day -1 with 86399 seconds left, which is
// 1969-12-31 23:59:59.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Only ASCII letters fold, so month and zone names match in any case.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Spaces, commas and tabs all separate tokens and runs of them count as one, so "Sun, 06 Nov"
// gives "Sun", "06", "Nov".
std::vector<std::string_view> Tokens(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != ',' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::optional<int> Number(std::string_view s) {
  // At most nine digits, so the value stays below 2^31 and cannot overflow an int.
  if (s.empty() || s.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<unsigned> Month(std::string_view s) {
  for (unsigned i = 0; i < kMonths.size(); ++i)
    if (EqualNoCase(s, kMonths[i])) return i + 1;
  return std::nullopt;
}

// Only the first three letters are compared, so a full day name such as "Sunday" also matches.
bool IsDayName(std::string_view s) {
  if (s.size() < 3) return false;
  for (const char* d : kDays)
    if (EqualNoCase(s.substr(0, 3), d)) return true;
  return false;
}

// "HH:MM:SS" to seconds of the day.
std::optional<int> TimeOfDay(std::string_view s) {
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return std::nullopt;
  auto h = Number(s.substr(0, 2)), m = Number(s.substr(3, 2)), sec = Number(s.substr(6, 2));
  // Allows a seconds value of 60 for a leap second.
  if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
  return *h * 3600 + *m * 60 + *sec;
}

// Offset of a zone from UTC in seconds.
std::optional<int> ZoneOffset(std::string_view s) {
  if (EqualNoCase(s, "GMT") || EqualNoCase(s, "UT") || EqualNoCase(s, "UTC") || EqualNoCase(s, "Z")) return 0;
  if (s.size() == 5 && (s[0] == '+' || s[0] == '-')) {
    // The hour part has no upper bound; only the minutes are limited to 59.
    auto hh = Number(s.substr(1, 2)), mm = Number(s.substr(3, 2));
    if (!hh || !mm || *mm > 59) return std::nullopt;
    int off = *hh * 3600 + *mm * 60;
    return s[0] == '-' ? -off : off;
  }
  return std::nullopt;
}

std::optional<std::int64_t> Compose(int year, unsigned month, int day, int seconds, int zone) {
  // The day is checked only against 31, not against the month's length.
  if (day < 1 || day > 31 || year < 0 || year > 9999) return std::nullopt;
  return DaysFromCivil(year, month, unsigned(day)) * 86400 + seconds - zone;
}

}  // namespace

std::string FormatHttpDate(std::int64_t t) {
  std::int64_t days = FloorDiv(t, 86400);
  std::int64_t secs = t - days * 86400;
  Civil c = CivilFromDays(days);
  // days % 7 is negative before 1970, and +7 keeps it in range: day -1 gives (-1+7+4)%7 = 3, a
  // Wednesday.
  int weekday = int(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kDays[std::size_t(weekday)], c.d,
                kMonths[c.m - 1], static_cast<long long>(c.y), int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
  return buf;
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  std::vector<std::string_view> t = Tokens(text);
  if (t.empty()) return std::nullopt;
  if (IsDayName(t[0])) t.erase(t.begin());
  // RFC 1123: 06 Nov 1994 08:49:37 GMT
  if (t.size() == 5 || (t.size() == 4 && t[0].find('-') == std::string_view::npos && Month(t[0]))) {
    if (t.size() == 5) {
      auto day = Number(t[0]);
      auto month = Month(t[1]);
      auto year = Number(t[2]);
      auto tod = TimeOfDay(t[3]);
      auto zone = ZoneOffset(t[4]);
      if (day && month && year && tod && zone) {
        // A two-digit year below 50 is read as 20xx and any other as 19xx, so 94 gives 1994.
        int y = *year < 100 ? *year + (*year < 50 ? 2000 : 1900) : *year;
        return Compose(y, *month, *day, *tod, *zone);
      }
    }
    // asctime: Nov  6 08:49:37 1994
    if (t.size() == 4) {
      auto month = Month(t[0]);
      auto day = Number(t[1]);
      auto tod = TimeOfDay(t[2]);
      auto year = Number(t[3]);
      // The asctime form carries no zone, so it is taken as UTC.
      if (day && month && year && tod) return Compose(*year, *month, *day, *tod, 0);
    }
    return std::nullopt;
  }
  // RFC 850: 06-Nov-94 08:49:37 GMT
  if (t.size() == 3 && t[0].size() >= 8 && t[0][2] == '-') {
    std::string_view d = t[0];
    std::size_t dash2 = d.find('-', 3);
    if (dash2 == std::string_view::npos) return std::nullopt;
    auto day = Number(d.substr(0, 2));
    // Month matches the three-letter names only, so the text between the dashes must be exactly
    // one of them.
    auto month = Month(d.substr(3, dash2 - 3));
    auto year = Number(d.substr(dash2 + 1));
    auto tod = TimeOfDay(t[1]);
    auto zone = ZoneOffset(t[2]);
    if (!day || !month || !year || !tod || !zone) return std::nullopt;
    int y = *year < 100 ? *year + (*year < 50 ? 2000 : 1900) : *year;
    return Compose(y, *month, *day, *tod, *zone);
  }
  return std::nullopt;
}

int YearOf(std::int64_t unix_seconds) { return int(CivilFromDays(FloorDiv(unix_seconds, 86400)).y); }

std::int64_t NowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace cacheproxy
