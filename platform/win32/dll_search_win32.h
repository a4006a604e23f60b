#pragma once

#include <windows.h>

namespace win32 {

// Takes the program's own folder and the current folder out of the DLL
// search, before any DLL is loaded on demand: a DLL of a system name left
// beside the executable (in a download folder, say) is never loaded.
void RestrictDllSearch();

// A DLL of the system folder by its full path; none when it is missing
// (a function of a newer system, looked up where it may be absent).
HMODULE LoadSystemLibrary(const char* name);

}  // namespace win32
