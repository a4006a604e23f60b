// The version of an executable file, read without running it: the version
// resource on Windows; on Linux the version text each build of the launcher
// carries embedded (see EmbeddedVersionText).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "seam/system.h"

namespace seam {

// None when the file has no readable version or cannot be read.
std::optional<FileVersion> ReadExecutableVersion(const std::string& path);

// "1.2.3.4" into its fixed form; none unless exactly four numbers of 0 to
// 65535 joined by dots.
inline std::optional<FileVersion> ParseFileVersion(const std::string& text) {
  std::uint32_t parts[4] = {};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (at >= text.size() || text[at++] != '.')) return std::nullopt;
    std::size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6; ++at, ++digits)
      parts[i] = parts[i] * 10 + std::uint32_t(text[at] - '0');
    if (digits == 0 || parts[i] > 0xFFFF) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  return FileVersion{(parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]};
}

// The fixed form as "1.2.3.4".
inline std::string FormatFileVersion(const FileVersion& v) {
  return std::to_string(v.most >> 16) + "." + std::to_string(v.most & 0xFFFF) + "." +
         std::to_string(v.least >> 16) + "." + std::to_string(v.least & 0xFFFF);
}

// Versions in their order: the most significant half first.
inline bool IsLower(const FileVersion& a, const FileVersion& b) {
  return a.most != b.most ? a.most < b.most : a.least < b.least;
}

}  // namespace seam
