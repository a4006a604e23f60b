// Reading the update manifest: one entry per child node of the root.
#pragma once

#include <string>
#include <string_view>

#include "seam/xml_reader.h"

namespace lal_Update {

struct ManifestEntry {
  std::string name;
  std::string path;  // read only for the executable
  std::string hash;
  std::string sha256;  // the SHA-256 digest in hexadecimal; required with a serial
  // Name and hash present, name a plain file name, and for the executable a
  // path. A data file is written and compared in CacheRoot itself, so its
  // path takes no part.
  bool usable() const;
};

// For each of "name", "path", "hash" and "sha256", the first attribute or child element
// whose name equals the key, case ignored, supplies the value; empty when
// there is none. "path" is read for the executable's entry alone.
ManifestEntry ReadEntry(const seam::XmlNode& node);

// ASCII letters compared without regard to case, as the manifest's keys and
// digests are.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The name's value becomes a file name in CacheRoot and a line of a script,
// and it comes from outside over plain HTTP: only a name that stays a single
// file in CacheRoot on both platforms passes. No separator, no colon (drive
// or stream), no control character or character Windows refuses in names,
// no name of dots alone, no trailing dot or blank (Windows drops them, so
// "Launcher.exe." would land on the staged executable), no device name.
bool IsPlainFileName(std::string_view name);

}  // namespace lal_Update
