#include "version_maps.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

#include "cacheproxy/cache_index.h"
#include "publish_files.h"
#include "zlib_stream.h"

namespace publish {

std::string VersionMapFile(const std::string& text) {
  std::string packed = ZlibCompress(text, "version map");
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += char((text.size() >> shift) & 0xFF);
  return out + packed;
}

std::string VersionMapText(const std::string& version_folder,
                           const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) {
    std::string bytes = ReadWholeFile(version_folder + "/" + path);
    std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
    text += cacheproxy::HashCacheKey("/" + path) + "=" + cacheproxy::FormatChecksum(crc) + "\r\n";
  }
  return text;
}

void WriteVersionMaps(const std::string& version_folder, const std::vector<std::string>& paths,
                      const std::string& target_folder) {
  std::vector<std::string> pictures, data;
  for (const std::string& p : paths) {
    bool picture = p.ends_with(".png") || p.ends_with(".jpg");
    (picture ? pictures : data).push_back(p);
  }
  std::string map_text = VersionMapText(version_folder, data);
  // The launcher reloads its index only when "filesversion.dat" changes, so
  // its first line (a line without "=", which takes part in no lookup)
  // carries the checksum of the other map's text: a change to settings or
  // animation data alone still reaches a running launcher's refresh.
  std::uint32_t map_crc =
      crc32(0, reinterpret_cast<const Bytef*>(map_text.data()), uInt(map_text.size()));
  std::string version_text = "; filesversion_map " + cacheproxy::FormatChecksum(map_crc) + "\r\n" +
                             VersionMapText(version_folder, pictures);
  WriteFileIfChanged(target_folder + "/filesversion.dat", VersionMapFile(version_text));
  WriteFileIfChanged(target_folder + "/filesversion_map.dat", VersionMapFile(map_text));
}

}  // namespace publish
