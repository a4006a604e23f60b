// The manifest's order and freshness: the serial the publisher raises with
// every manifest it signs, the time after which the manifest is stale, and
// the highest serial this installation has accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "seam/xml_reader.h"

namespace lal_Update {

// CacheRoot + this: the highest serial accepted, one decimal line.
inline constexpr const char* kSerialName = "update_serial";

struct ManifestOrder {
  // A manifest without a serial counts as serial 0.
  bool has_serial = false;
  std::uint64_t serial = 0;
  // Unix seconds (UTC) after which the manifest is stale; none: never.
  std::optional<std::int64_t> expires;
};

// The root element's "serial" and "expires" attributes (names compared
// without regard to case). None when either is present but malformed: a
// serial is decimal digits that fit 64 bits, an expiry is
// YYYY-MM-DDTHH:MM:SSZ.
std::optional<ManifestOrder> ReadManifestOrder(const seam::XmlNode& root);

// Why a manifest of this order is refused against the kept serial at time
// now (Unix seconds); empty when it is taken. An equal serial is taken, so
// a check that was cut short can be run again.
std::string OrderRefusal(const ManifestOrder& order, std::uint64_t kept, std::int64_t now);

// "YYYY-MM-DDTHH:MM:SSZ" to Unix seconds and back (proleptic Gregorian
// calendar, no leap seconds).
std::optional<std::int64_t> ParseUtcTime(std::string_view text);
std::string FormatUtcTime(std::int64_t seconds);

// Decimal digits alone, fitting 64 bits.
std::optional<std::uint64_t> ParseSerial(std::string_view text);

// The kept serial in file: 0 when there is none; none when the file exists
// but cannot be read or holds anything but one decimal line.
std::optional<std::uint64_t> ReadKeptSerial(const std::string& file);
// Writes serial through a temporary file and a rename; false when that fails.
bool WriteKeptSerial(const std::string& file, std::uint64_t serial);

}  // namespace lal_Update
