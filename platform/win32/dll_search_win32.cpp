// The DLLs that are not among the system's known DLLs are delay-loaded
// (delay/CMakeLists.txt); the hook here loads each from the system folder by
// full path. The search order itself is narrowed at start, for the DLLs that
// system code loads by name.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <delayimp.h>
// clang-format on

#include "dll_search_win32.h"

#include "system_folder.h"

namespace win32 {
namespace {

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

FARPROC WINAPI DelayLoadNotify(unsigned note, PDelayLoadInfo info) {
  if (note != dliNotePreLoadLibrary) return nullptr;
  HMODULE module = LoadSystemLibrary(info->szDll);
  // Returning nothing would make the delay-load helper search the default
  // order, the program's folder first; a missing system DLL ends the program
  // as it would have at load time.
  if (!module)
    RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 0, nullptr);
  return reinterpret_cast<FARPROC>(module);
}

}  // namespace

// Its own imports are then looked for beside it, in the system folder.
HMODULE LoadSystemLibrary(const char* name) {
  std::string path = SystemFolderFile(name);
  if (path.empty()) return nullptr;
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void RestrictDllSearch() {
  // Windows 7 has SetDefaultDllDirectories only with its update KB2533623:
  // looked up, not imported, so the program still starts without it. Then
  // at least the current folder leaves the search.
  FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
  auto set_default =
      reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(found));
  if (!set_default || !set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
}

}  // namespace win32

// Read by the delay-load helper of the C runtime library.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = win32::DelayLoadNotify;
}
