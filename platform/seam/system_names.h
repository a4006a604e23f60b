// The names that differ between the Windows and the Linux launcher, in one
// place, so that no portable file needs a platform #if.
#pragma once

namespace seam {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
// Characters that end a folder in a path (Windows reads both).
inline constexpr const char* kPathSeparators = "\\/";
inline constexpr const char* kExecutableName = "Launcher.exe";
// The scripts are batch files for cmd; elsewhere sh scripts.
inline constexpr bool kBatchScripts = true;
inline constexpr const char* kUpdateScriptName = "update.bat";
inline constexpr const char* kCleanUpScriptName = "_deleteme.bat";
inline constexpr const char* kShortcutFileName = "QuessaThornvale.lnk";
inline constexpr const char* kHostsFile = "C:\\Windows\\System32\\drivers\\etc\\hosts";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char* kPathSeparators = "/";
inline constexpr const char* kExecutableName = "launcher";
inline constexpr bool kBatchScripts = false;
inline constexpr const char* kUpdateScriptName = "update.sh";
inline constexpr const char* kCleanUpScriptName = "_deleteme.sh";
inline constexpr const char* kShortcutFileName = "QuessaThornvale.desktop";
inline constexpr const char* kHostsFile = "/etc/hosts";
#endif

}  // namespace seam
