// HTTP dates (RFC 1123 written; RFC 1123, RFC 850 and asctime read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cacheproxy {

// "Sun, 06 Nov 1994 08:49:37 GMT" for a time in seconds since 1970 (UTC).
std::string FormatHttpDate(std::int64_t unix_seconds);
// Seconds since 1970 (UTC), honouring a GMT/UT/UTC/Z or +hhmm/-hhmm zone;
// none when the text is no date.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);
// Year of a time in seconds since 1970 (UTC).
int YearOf(std::int64_t unix_seconds);
// Current time in seconds since 1970 (UTC).
std::int64_t NowUnixSeconds();

}  // namespace cacheproxy
