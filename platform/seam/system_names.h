// The names that differ between the Windows and the Linux launcher, in one
// place, so that no portable file needs a platform #if.
#pragma once

namespace seam {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

inline constexpr char kPathSeparator = kWindows ? '\\' : '/';
// Characters that end a folder in a path (Windows reads both).
inline constexpr const char* kPathSeparators = kWindows ? "\\/" : "/";
inline constexpr const char* kExecutableName = kWindows ? "Launcher.exe" : "launcher";
// The scripts are batch files for cmd on Windows, sh scripts elsewhere.
inline constexpr bool kBatchScripts = kWindows;
inline constexpr const char* kUpdateScriptName = kWindows ? "update.bat" : "update.sh";
inline constexpr const char* kCleanUpScriptName = kWindows ? "_deleteme.bat" : "_deleteme.sh";
inline constexpr const char* kShortcutFileName =
    kWindows ? "QuessaThornvale.lnk" : "QuessaThornvale.desktop";
inline constexpr const char* kHostsFile =
    kWindows ? "C:\\Windows\\System32\\drivers\\etc\\hosts" : "/etc/hosts";

}  // namespace seam
