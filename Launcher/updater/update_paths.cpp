/*
 * Builds the local path of a manifest entry and the update server's addresses for the manifest,
 * its signature and each file. BaseAddress gives all three addresses the same scheme default and
 * trailing-slash trimming.
 */
#include "update_paths.h"

#include <algorithm>

#include "seam/system_names.h"

namespace lal_Update {

using seam::kPathSeparator;

std::string ManifestFilePath(const std::string& cache_root, const std::string& path,
                             const std::string& name) {
  std::string folder = path;
  // "data\\x\\" becomes "data/x/" on POSIX. Separators between the parts are not added, so path
  // must carry its own.
  if (kPathSeparator != '\\') std::replace(folder.begin(), folder.end(), '\\', kPathSeparator);
  return cache_root + folder + name;
}

namespace {

bool KeptInAddress(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=@").find(char(c)) != std::string_view::npos;
}

std::string BaseAddress(std::string_view server) {
  std::string base(server);
  if (base.find("://") == std::string::npos) base = "http://" + base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

std::string UpdateAddress(std::string_view server, std::string_view file_name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = BaseAddress(server) + "/update/";
  for (unsigned char c : file_name) {
    if (KeptInAddress(c)) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ManifestAddress(std::string_view server, int n) {
  return BaseAddress(server) + "/update/update_new.xml?v=" + std::to_string(n);
}

std::string SignatureAddress(std::string_view server, int n) {
  return BaseAddress(server) + "/update/update_new.xml.sig?v=" + std::to_string(n);
}

}  // namespace lal_Update
