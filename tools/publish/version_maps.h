// The version maps of the resource server: for every resource under the
// version folder, its cache key (CRC-32 of the upper-cased path after the
// version folder) and the CRC-32 of its content, zlib-compressed behind a
// 4-byte length, as the launcher's cache index reads them.
#pragma once

#include <string>
#include <vector>

namespace publish {

// A map file's bytes: the text's length (32-bit little-endian), then the
// text as one zlib stream.
std::string VersionMapFile(const std::string& text);

// "KEY=CHECKSUM" lines (CR LF) for the given resources, paths relative to
// version_folder.
std::string VersionMapText(const std::string& version_folder,
                           const std::vector<std::string>& paths);

// Writes "filesversion.dat" (the pictures) and "filesversion_map.dat" (the
// settings and animation data) into target_folder from the files as they are
// now, each only when its bytes change.
void WriteVersionMaps(const std::string& version_folder, const std::vector<std::string>& paths,
                      const std::string& target_folder);

}  // namespace publish
