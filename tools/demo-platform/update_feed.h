// The update server's folder: the version maps, the launcher builds that were
// published, and the manifest "update_new.xml" that lists them with their
// MD5 digests.
#pragma once

#include <cstdint>
#include <string>

namespace demo {

inline constexpr const char* kManifestName = "update_new.xml";

// A manifest is stale this long after it was signed.
inline constexpr std::int64_t kManifestLifetimeSeconds = 30 * 24 * 3600;

// MD5 and SHA-256 of the bytes: upper-case hex digits.
std::string Md5Text(const std::string& bytes);
std::string Sha256Text(const std::string& bytes);

// The root's serial and expiry (Unix seconds) of a manifest signed at now:
// the serial goes past the one before and is at least the signing time, so
// a platform whose data folder was made anew still goes forward.
struct ManifestStamp {
  std::uint64_t serial;
  std::int64_t expires;
};
ManifestStamp NextManifestOrder(std::uint64_t previous, std::int64_t now);

// Rewrites the manifest from the files in update_folder, each with its MD5
// and SHA-256: the version maps are stored in the cache folder (path ".\"),
// every other file is an executable that lives in the folder above it
// ("..\"), where the launcher runs from. Every rewrite carries the next
// serial and expires kManifestLifetimeSeconds later.
// With signing_key (a PEM file) the manifest's signature is written beside
// it; without, an earlier signature is removed, as it no longer fits.
void WriteManifest(const std::string& update_folder, const std::string& signing_key = "");

// Copies a launcher build into update_folder under its own file name and
// rewrites the manifest, so the next update check finds it. Throws
// std::runtime_error when the build cannot be read or stored.
void PublishLauncher(const std::string& build_path, const std::string& update_folder,
                     const std::string& signing_key = "");

}  // namespace demo
