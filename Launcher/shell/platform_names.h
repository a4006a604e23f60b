// Names that differ between the Windows and the Linux launcher.
#pragma once

#include "os/files.h"
#include "update_paths.h"

namespace shell {

// The launcher's own file name, the one the updater knows it by too.
inline constexpr const char* kExpectedExeName = lal_Update::kExecutableName;
using os::kPathSeparator;

#ifdef _WIN32
inline constexpr const char* kShortcutFileName = "QuessaThornvale.lnk";
inline constexpr const char* kDeleteMeScriptName = "_deleteme.bat";
inline constexpr const char* kHostsFile = "C:\\Windows\\System32\\drivers\\etc\\hosts";
#else
inline constexpr const char* kShortcutFileName = "QuessaThornvale.desktop";
inline constexpr const char* kDeleteMeScriptName = "_deleteme.sh";
inline constexpr const char* kHostsFile = "/etc/hosts";
#endif

}  // namespace shell
