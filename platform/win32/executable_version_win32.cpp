// The version resource's fixed file information.
#include <vector>

#include "seam/executable_version.h"
#include "version_resource.h"

namespace win32 {

// Returns nothing when the file has no version resource, cannot be read, or lacks a fixed block;
// only a failed read after a nonzero size sets *unreadable, which may be null.
std::optional<seam::FileVersion> ReadVersionResource(const std::string& path, bool* unreadable) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) {
    if (unreadable) *unreadable = true;
    return std::nullopt;
  }
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // "\\" asks for the root block, which is VS_FIXEDFILEINFO; the length check rejects a block that
  // is too short.
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  return seam::FileVersion{info->dwFileVersionMS, info->dwFileVersionLS};
}

}  // namespace win32

namespace seam {

std::optional<FileVersion> ReadExecutableVersion(const std::string& path) {
  return win32::ReadVersionResource(path, nullptr);
}

}  // namespace seam
