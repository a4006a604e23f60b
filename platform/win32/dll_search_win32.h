#pragma once

namespace win32 {

// Takes the program's own folder and the current folder out of the DLL
// search, before any DLL is loaded on demand: a DLL of a system name left
// beside the executable (in a download folder, say) is never loaded.
void RestrictDllSearch();

}  // namespace win32
