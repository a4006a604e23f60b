// The version index: cache keys, the version-relative path of a resource
// address, the version map files and the lookup table built from them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cacheproxy {

struct VersionMapError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// CRC-32 (zlib's) written as 8 upper-case hex digits, most significant first.
std::string FormatChecksum(std::uint32_t crc);
// The CRC-32 of text in the form of a cache key, or none when text is not
// exactly 8 hex digits (either case).
std::optional<std::uint32_t> ParseKey(std::string_view text);

// Everything after the first folder whose name is a positive 32-bit number,
// each part preceded by "/"; the query is dropped. Empty without such a folder.
std::string VersionRelativePath(std::string_view text);
// CRC-32 of the text with a-z upper-cased and every byte above 0x7F read as
// "?", in key form.
std::string HashCacheKey(std::string_view text);
std::uint32_t HashCacheKeyValue(std::string_view text);
// Largest text a version map may declare or inflate to: far beyond any
// game's index (a line for each of a million resources), while a forged map
// stays a bounded cost.
inline constexpr std::uint32_t kMaxVersionMapText = 33554432;
// Largest version map file read: the text stored without compression, with
// the zlib stream's framing.
inline constexpr std::uint64_t kMaxVersionMapFile = kMaxVersionMapText + (1u << 20);
// Replaces a version map file's bytes (4-byte little-endian length, then a
// zlib stream) by the text it holds. Throws VersionMapError when the length
// is negative or beyond kMaxVersionMapText, the stream is damaged, or what
// it inflates to is not exactly the declared length.
void InflateVersionMap(std::string& stream);

// Extension (with its dot, any case) to cache folder.
class TCacheExt {
 public:
  // Parses "ext=Folder|ext=Folder|...".
  explicit TCacheExt(std::string_view table);
  // Folder for the extension, empty when it is not listed.
  std::string FolderFor(std::string_view extension) const;
  // Every folder named, once each.
  std::vector<std::string> Folders() const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// The extension of a document: from its last "." on, when that dot follows
// every backslash and colon; otherwise empty.
std::string_view DocumentExtension(std::string_view document);

// One loaded version index, immutable once built. Each line is KEY=VALUE;
// a key occurring more than once takes the value of the line that sorts last
// (case ignored), as in the sorted list the maps were once read into.
// Keys that are not 8 hex digits can never be asked for and are left out;
// values that are not 8 upper-case hex digits are kept but match no file.
class VersionTable {
 public:
  struct Entry {
    bool value_valid = false;
    std::uint32_t value = 0;
  };

  // Builds the table from the lines of the map texts, in order. It holds
  // numbers only: a few bytes for each line with a key, none for the rest.
  static std::shared_ptr<const VersionTable> Build(const std::vector<std::string_view>& texts);

  std::optional<Entry> Find(std::uint32_t key) const;
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uint32_t key;
    std::uint32_t value;
    std::uint8_t used;
    std::uint8_t value_valid;
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;

  friend class VersionTableBuilder;
};

// Splits a version map text into lines (CR LF, LF or CR; a NUL ends it).
std::vector<std::string_view> SplitMapLines(std::string_view text);
// The same lines, one call each, with nothing allocated for them.
template <typename Fn>
void ForEachMapLine(std::string_view text, Fn&& fn) {
  std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      fn(text.substr(start, i - start));
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) fn(text.substr(start));
}

}  // namespace cacheproxy
