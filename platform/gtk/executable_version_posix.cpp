// An ELF file has no version resource. Every program that can read versions
// carries its own as a tagged text in its read-only data, so the version of
// a launcher build can be read from its file without running it.
#include <array>
#include <fstream>
#include <string_view>

#include "generated/build_settings.h"
#include "seam/executable_version.h"

namespace seam {
namespace {

constexpr std::string_view kTag =
    "\x7f"
    "LauncherFileVersion:";
constexpr std::size_t kMaxText = 24;
using Embedded = std::array<char, kTag.size() + kMaxText>;

constexpr Embedded MakeEmbedded() {
  Embedded e{};
  std::size_t at = 0;
  for (char c : kTag) e[at++] = c;
  for (const char* v = build_settings::kLauncherVersion; *v && at < e.size() - 1; ++v) e[at++] = *v;
  return e;
}

}  // namespace

// The one copy of the tag in the program: the reader searches with it.
extern const Embedded kEmbeddedVersion;
[[gnu::used]] const Embedded kEmbeddedVersion = MakeEmbedded();

std::optional<FileVersion> ReadExecutableVersion(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string_view tag(kEmbeddedVersion.data(), kTag.size());
  // Chunks overlap by a tag and its text, so a tag across a boundary is seen.
  std::string window;
  std::array<char, 64 * 1024> buf;
  while (in) {
    in.read(buf.data(), buf.size());
    window.append(buf.data(), std::size_t(in.gcount()));
    for (std::size_t at = window.find(tag); at != std::string::npos;
         at = window.find(tag, at + 1)) {
      if (window.size() - at < kEmbeddedVersion.size() && in) break;  // text not read yet
      std::string text;
      for (std::size_t i = at + tag.size(); i < window.size() && text.size() < kMaxText; ++i) {
        char c = window[i];
        if (!((c >= '0' && c <= '9') || c == '.')) break;
        text += c;
      }
      if (std::optional<FileVersion> v = ParseFileVersion(text)) return v;
    }
    if (window.size() > kEmbeddedVersion.size())
      window.erase(0, window.size() - kEmbeddedVersion.size());
  }
  return std::nullopt;
}

}  // namespace seam
