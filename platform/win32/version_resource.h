// The version resource of a file, shared by the system service and the
// update check's reader.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "seam/system.h"

namespace win32 {

// None when the file has no version resource or no fixed information in
// it; unreadable (when given) is set when a resource is announced but
// cannot be read.
std::optional<seam::FileVersion> ReadVersionResource(const std::string& path, bool* unreadable);

}  // namespace win32
