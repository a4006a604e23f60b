/*
 * Splits paths at their last separator, builds the cache root from the executable's folder, and
 * compares paths by file identity.
 */
#include "install_paths.h"

#include <filesystem>
#include <system_error>

namespace installation {

std::string FolderOf(const std::string& path) {
  std::size_t cut = path.find_last_of(seam::kPathSeparators);
  // With '/' among the separators, "/opt/l/run" gives "/opt/l/", and FileNameOf gives "run".
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string FileNameOf(const std::string& path) {
  std::size_t cut = path.find_last_of(seam::kPathSeparators);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string CacheRootBeside(const std::string& executable_path) {
  return FolderOf(executable_path) + seam::kPathSeparator + "Client" + seam::kPathSeparator;
}

bool NamesSameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // The error_code overload does not throw: a missing path or any error gives false.
  bool same = std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), ec);
  return same && !ec;
}

}  // namespace installation
