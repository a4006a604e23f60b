// The update server's folder: the version maps, the launcher builds that were
// published, and the manifest "update_new.xml" that lists them with their
// MD5 digests.
#pragma once

#include <string>

namespace demo {

inline constexpr const char* kManifestName = "update_new.xml";

// MD5 of the bytes: 32 upper-case hex digits.
std::string Md5Text(const std::string& bytes);

// Rewrites the manifest from the files in update_folder: the version maps are
// stored in the cache folder (path ".\"), every other file is an executable
// that lives in the folder above it ("..\"), where the launcher runs from.
// With signing_key (a PEM file) the manifest's signature is written beside
// it; without, an earlier signature is removed, as it no longer fits.
void WriteManifest(const std::string& update_folder, const std::string& signing_key = "");

// Copies a launcher build into update_folder under its own file name and
// rewrites the manifest, so the next update check finds it. Throws
// std::runtime_error when the build cannot be read or stored.
void PublishLauncher(const std::string& build_path, const std::string& update_folder,
                     const std::string& signing_key = "");

}  // namespace demo
