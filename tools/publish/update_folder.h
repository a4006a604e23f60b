// The update server's folder: the version maps, the launcher builds that were
// published, and the manifest "update_new.xml" that lists them with their
// MD5 digests.
#pragma once

#include <cstdint>
#include <string>

namespace publish {

inline constexpr const char* kManifestName = "update_new.xml";

// A manifest is stale this long after it was signed, unless told otherwise.
inline constexpr std::int64_t kManifestLifetimeSeconds = 30 * 24 * 3600;

// The root's serial and expiry (Unix seconds) of a manifest signed at now:
// the serial goes past the one before and is at least the signing time, so
// a platform whose data folder was made anew still goes forward.
struct ManifestStamp {
  std::uint64_t serial;
  std::int64_t expires;
};
ManifestStamp NextManifestOrder(std::uint64_t previous, std::int64_t now,
                                std::int64_t lifetime_seconds = kManifestLifetimeSeconds);

// Rewrites the manifest from the files in update_folder, each with its MD5
// and SHA-256: the version maps are stored in the cache folder (path ".\"),
// every other file is an executable that lives in the folder above it
// ("..\"), where the launcher runs from. Every rewrite carries the next
// serial and expires lifetime_seconds later. The manifest is written after
// the files it names, and the signature after the manifest, each through a
// temporary file and a rename: a client reading the folder meanwhile finds
// the earlier manifest whole, or (between the two renames) a signature that
// does not fit, which it rejects quietly until its next check.
// With signing_key (a PEM file) the manifest's signature is written beside
// it; without, an earlier signature is removed, as it no longer fits.
void WriteManifest(const std::string& update_folder, const std::string& signing_key = "",
                   std::int64_t lifetime_seconds = kManifestLifetimeSeconds);

// Copies a launcher build into update_folder under its own file name,
// unless the same bytes are there already (true when it was written).
// Throws std::runtime_error when the build cannot be read or stored, or its
// name is one the folder uses for itself.
bool StoreLauncher(const std::string& build_path, const std::string& update_folder);

// StoreLauncher, then WriteManifest: the next update check finds the build.
void PublishLauncher(const std::string& build_path, const std::string& update_folder,
                     const std::string& signing_key = "");

}  // namespace publish
