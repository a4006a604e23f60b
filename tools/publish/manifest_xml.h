// The update manifest as the launcher's updater reads it: a root element
// whose children each name one file with its folder and digests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace publish {

// MD5 and SHA-256 of the bytes as an entry carries them: upper-case hex
// digits.
std::string Md5Text(const std::string& bytes);
std::string Sha256Text(const std::string& bytes);

// One file of the manifest (values written escaped). An empty sha256 is
// left out.
struct ManifestFile {
  std::string name;
  std::string path;
  std::string hash;
  std::string sha256;
};

// One entry line, its values as attributes.
std::string ManifestEntry(const ManifestFile& file);

// The whole document: the root's attributes (such as serial="3"; written
// as given) and the entry lines.
std::string ManifestDocument(const std::string& entries, const std::string& root_attributes = "");

// The root's attributes of a signed manifest: its serial and its expiry
// (Unix seconds, written as a UTC time).
std::string ManifestOrderAttributes(std::uint64_t serial, std::int64_t expires);

}  // namespace publish
