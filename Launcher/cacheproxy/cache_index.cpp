/*
 * Builds the version index and the helpers that key into it. InflateVersionMap turns a
 * length-prefixed zlib stream into map text. VersionTable::Build hashes every line with an
 * eight-hex-digit key into an open-addressing table, settling duplicate keys by text order. Cache
 * keys are CRC32 checksums of upper-cased text. The same file maps extensions to cache folders and
 * reduces a URL to its path after the version part.
 */
#include "cache_index.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace cacheproxy {
namespace {

// ASCII only: bytes outside 'a'..'z' pass unchanged, so the locale plays no part.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Space and every byte below it count as blank.
bool IsBlankOrControl(unsigned char c) { return c <= 0x20; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a folder name as a signed 32-bit integer: decimal with an optional
// sign, or hexadecimal after "$", "x", "X", "0x" or "0X" (whose 32 bits are
// taken as a signed value). None when it does not read in full.
std::optional<std::int32_t> ParseInt32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t hex_start = 0;
  // A leading "$", "x" or "X" marks hexadecimal, as does "0x" or "0X". So "$FF" reads 255, and
  // "0x" alone has no digits and fails.
  if (s[0] == '$' || s[0] == 'x' || s[0] == 'X')
    hex_start = 1;
  else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    hex_start = 2;
  if (hex_start > 0) {
    std::string_view digits = s.substr(hex_start);
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      v = v * 16 + std::uint64_t(d);
      // The running value is checked after each digit, so leading zeros are allowed but anything
      // above FFFFFFFF fails.
      if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    // The 32 bits are reinterpreted: "80000000" after a prefix gives INT_MIN, and "0xFFFFFFFF"
    // gives -1.
    return std::int32_t(std::uint32_t(v));
  }
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // INT_MAX + 1 is let through so that "-2147483648" parses. The range check below rejects it
    // when it is unsigned.
    if (v > std::int64_t(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return std::nullopt;
  return std::int32_t(v);
}

// A part counts as a version when, after trimming blanks, it reads as a positive int32. " 12 " and
// "$10" qualify, while "0", "-3" and "v2" do not.
bool IsVersionPart(std::string_view part) {
  while (!part.empty() && IsBlankOrControl(part.front())) part.remove_prefix(1);
  while (!part.empty() && IsBlankOrControl(part.back())) part.remove_suffix(1);
  std::optional<std::int32_t> v = ParseInt32(part);
  return v && *v > 0;
}

std::uint32_t Crc32(const void* data, std::size_t len) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const Bytef* p = static_cast<const Bytef*>(data);
  while (len > 0) {
    // zlib's crc32 takes a uInt length, so large buffers are fed in chunks of 1 GiB.
    uInt step = uInt(std::min<std::size_t>(len, 1u << 30));
    crc = crc32(crc, p, step);
    p += step;
    len -= step;
  }
  return std::uint32_t(crc);
}

// Case-insensitive ordering of the text after a duplicated key: the line
// that sorts last wins.
int CompareNoCase(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(UpperAscii(a[i]));
    unsigned char y = static_cast<unsigned char>(UpperAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter sorts first: "ab" before "ABC".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::size_t SlotOf(std::uint32_t key, std::size_t mask) {
  // The product wraps modulo 2^32. The mask needs a power-of-two slot count.
  return std::size_t((key * 0x9E3779B1u) >> 7) & mask;
}

}  // namespace

std::string FormatChecksum(std::uint32_t crc) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out(8, '0');
  // Writes nibbles from the right, upper case and zero-padded: 0x1A2B becomes "00001A2B".
  for (int i = 7; i >= 0; --i, crc >>= 4) out[std::size_t(i)] = kHex[crc & 0xF];
  return out;
}

// Exactly eight hex digits in either case, so "0000abcd" gives 0xABCD. Any other length fails.
std::optional<std::uint32_t> ParseKey(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | std::uint32_t(d);
  }
  return v;
}

std::string VersionRelativePath(std::string_view text) {
  std::size_t q = text.find('?');
  if (q != std::string_view::npos) text = text.substr(0, q);
  // Parts end at "/" and at blanks and control characters.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' ||
        IsBlankOrControl(static_cast<unsigned char>(text[i]))) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string out;
  bool found = false;
  for (std::string_view part : parts) {
    if (found) {
      out += '/';
      out += part;
    } else if (IsVersionPart(part)) {
      found = true;
    }
  }
  return out;
}

std::uint32_t HashCacheKeyValue(std::string_view text) {
  std::string bytes(text);
  // Bytes above 0x7F become '?' and ASCII is upper-cased, so keys ignore letter case.
  for (char& c : bytes) c = static_cast<unsigned char>(c) > 0x7F ? '?' : UpperAscii(c);
  return Crc32(bytes.data(), bytes.size());
}

std::string HashCacheKey(std::string_view text) { return FormatChecksum(HashCacheKeyValue(text)); }

void InflateVersionMap(std::string& stream) {
  // An empty stream is left empty rather than refused.
  if (stream.empty()) return;
  if (stream.size() < 4) throw VersionMapError("version map shorter than its length field");
  // The first four bytes are the inflated length, little-endian: 10 27 00 00 declares 10000 bytes.
  std::uint32_t raw = std::uint32_t(static_cast<unsigned char>(stream[0])) |
                      std::uint32_t(static_cast<unsigned char>(stream[1])) << 8 |
                      std::uint32_t(static_cast<unsigned char>(stream[2])) << 16 |
                      std::uint32_t(static_cast<unsigned char>(stream[3])) << 24;
  std::int32_t length = std::int32_t(raw);
  // A length with the top bit set reads as negative.
  if (length < 0) throw VersionMapError("version map with a negative length");
  // A length no game's index comes near is a damaged or forged file: it is
  // refused before anything is allocated for it.
  if (std::uint32_t(length) > kMaxVersionMapText)
    throw VersionMapError("version map length beyond any index");

  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw VersionMapError("zlib initialisation failed");
  z.next_in = reinterpret_cast<Bytef*>(stream.data() + 4);
  z.avail_in = uInt(stream.size() - 4);
  // The text grows with what really inflates, never ahead of it.
  std::string text;
  constexpr std::size_t kBlock = 64 * 1024;
  int rc = Z_OK;
  // Output grows at most 64 KiB per pass and never past the declared length.
  while (text.size() < std::size_t(length) && rc != Z_STREAM_END) {
    std::size_t want = std::min(kBlock, std::size_t(length) - text.size());
    std::size_t old = text.size();
    text.resize(old + want);
    z.next_out = reinterpret_cast<Bytef*>(text.data() + old);
    z.avail_out = uInt(want);
    rc = inflate(&z, Z_NO_FLUSH);
    // Shrinks back to what inflate actually produced.
    text.resize(old + want - z.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // Z_BUF_ERROR with output room left means the input ran out: the
      // stream is cut short.
      inflateEnd(&z);
      throw VersionMapError("damaged version map");
    }
  }
  // The stream must end exactly at the declared length.
  if (rc != Z_STREAM_END) {
    // A one-byte probe: if inflate can still produce a byte past the declared length, the stream
    // is longer than declared.
    char extra;
    z.next_out = reinterpret_cast<Bytef*>(&extra);
    z.avail_out = 1;
    rc = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out == 0) rc = Z_DATA_ERROR;
  }
  inflateEnd(&z);
  // Also catches a stream that ended short of its declared length.
  if (rc != Z_STREAM_END || text.size() != std::size_t(length))
    throw VersionMapError("version map length differs from its content");
  // The stream is replaced only on success; on any throw it is untouched.
  stream.swap(text);
}

// Parses "|"-separated "ext=folder" items such as ".png=Images". Items without "=" are skipped,
// and that includes empty ones from a trailing or doubled bar.
TCacheExt::TCacheExt(std::string_view table) {
  std::size_t start = 0;
  while (start <= table.size()) {
    std::size_t bar = table.find('|', start);
    if (bar == std::string_view::npos) bar = table.size();
    std::string_view item = table.substr(start, bar - start);
    std::size_t eq = item.find('=');
    if (eq != std::string_view::npos)
      entries_.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    start = bar + 1;
  }
}

std::string TCacheExt::FolderFor(std::string_view extension) const {
  if (extension.empty()) return std::string();
  // Case-insensitive and first match wins: with ".png=Images", ".PNG" gives "Images".
  for (const auto& [ext, folder] : entries_)
    if (CompareNoCase(ext, extension) == 0) return folder;
  return std::string();
}

// Each folder appears once, in order of first appearance.
std::vector<std::string> TCacheExt::Folders() const {
  std::vector<std::string> folders;
  for (const auto& entry : entries_)
    if (std::find(folders.begin(), folders.end(), entry.second) == folders.end())
      folders.push_back(entry.second);
  return folders;
}

std::string_view DocumentExtension(std::string_view document) {
  std::size_t dot = document.rfind('.');
  if (dot == std::string_view::npos) return {};
  // A backslash or colon after the last dot means the dot belongs to a folder or drive part:
  // "a.b\c" has no extension, while "x.png" gives ".png" with its dot.
  std::size_t delim = document.find_last_of("\\:");
  if (delim != std::string_view::npos && delim > dot) return {};
  return document.substr(dot);
}

std::vector<std::string_view> SplitMapLines(std::string_view text) {
  std::vector<std::string_view> lines;
  ForEachMapLine(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

class VersionTableBuilder {
 public:
  static std::shared_ptr<const VersionTable> Build(const std::vector<std::string_view>& texts) {
    // Counted first, so the table is sized by the lines that take part and
    // a text of empty or keyless lines costs nothing.
    std::size_t keyed = 0;
    for (std::string_view text : texts)
      ForEachMapLine(text, [&](std::string_view line) {
        if (KeyOf(line)) ++keyed;
      });
    auto table = std::make_shared<VersionTable>();
    std::size_t capacity = 16;
    while (capacity < keyed * 2) capacity *= 2;
    table->slots_.assign(capacity, VersionTable::Slot{0, 0, 0, 0});
    table->mask_ = capacity - 1;
    // Value texts of the winning lines, kept while building to settle
    // duplicate keys by the order in which the lines would sort.
    std::vector<std::string_view> winner(capacity);
    for (std::string_view text : texts) {
      ForEachMapLine(text, [&](std::string_view line) {
        std::optional<std::uint32_t> key = KeyOf(line);
        if (!key) return;
        // The value is all text after the first "=", which may itself hold "=".
        std::string_view value = line.substr(line.find('=') + 1);
        std::size_t i = SlotOf(*key, table->mask_);
        while (table->slots_[i].used && table->slots_[i].key != *key) i = (i + 1) & table->mask_;
        VersionTable::Slot& slot = table->slots_[i];
        // A duplicate replaces the kept value unless it sorts before it. So "0000000A" followed by
        // "0000000b" keeps the second, and an equal text also replaces.
        if (slot.used && CompareNoCase(value, winner[i]) < 0) return;
        if (!slot.used) ++table->count_;
        winner[i] = value;
        slot.used = 1;
        slot.key = *key;
        // A value counts only as exactly eight upper-case hex digits. Anything else still takes
        // the slot, but as invalid with value 0.
        bool upper_hex = value.size() == 8 && std::all_of(value.begin(), value.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                         });
        slot.value_valid = upper_hex ? 1 : 0;
        slot.value = upper_hex ? *ParseKey(value) : 0;
      });
    }
    return table;
  }

 private:
  static std::optional<std::uint32_t> KeyOf(std::string_view line) {
    std::size_t eq = line.find('=');
    // The key is the text before the first "=", read by ParseKey.
    if (eq == std::string_view::npos) return std::nullopt;
    return ParseKey(line.substr(0, eq));
  }
};

std::shared_ptr<const VersionTable> VersionTable::Build(
    const std::vector<std::string_view>& texts) {
  return VersionTableBuilder::Build(texts);
}

std::optional<VersionTable::Entry> VersionTable::Find(std::uint32_t key) const {
  // A default table has no slots and finds nothing.
  if (slots_.empty()) return std::nullopt;
  for (std::size_t i = SlotOf(key, mask_);; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    // A free slot ends the probe, since a key is always stored before the first free slot on its
    // path.
    if (!slot.used) return std::nullopt;
    if (slot.key == key) return Entry{slot.value_valid != 0, slot.value};
  }
}

}  // namespace cacheproxy
