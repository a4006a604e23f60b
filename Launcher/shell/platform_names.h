// Names that differ between the Windows and the Linux launcher.
#pragma once

namespace shell {

#ifdef _WIN32
inline constexpr const char* kExpectedExeName = "Launcher.exe";
inline constexpr const char* kShortcutFileName = "QuessaThornvale.lnk";
inline constexpr const char* kDeleteMeScriptName = "_deleteme.bat";
inline constexpr const char* kHostsFile = "C:\\Windows\\System32\\drivers\\etc\\hosts";
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr const char* kExpectedExeName = "launcher";
inline constexpr const char* kShortcutFileName = "QuessaThornvale.desktop";
inline constexpr const char* kDeleteMeScriptName = "_deleteme.sh";
inline constexpr const char* kHostsFile = "/etc/hosts";
inline constexpr char kPathSeparator = '/';
#endif

}  // namespace shell
