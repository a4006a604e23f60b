// Files of the system folder by full path, so that nothing of the same name
// in the current folder or beside the executable is taken instead.
#pragma once

#include <windows.h>

#include <string>

namespace win32 {

// The path of a file in the system folder (on 64-bit Windows the system
// maps it to the 32-bit one for a 32-bit program); empty when the folder
// cannot be read, so that a start or load with it fails.
inline std::string SystemFolderFile(const std::string& name) {
  char folder[MAX_PATH];
  UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::string(folder, length) + "\\" + name;
}

}  // namespace win32
