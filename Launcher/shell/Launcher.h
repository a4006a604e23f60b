// The program entry's logic: the tray's sink, the windows in their order,
// the message loop, and the windows' end. A front end calls it with its
// platform.
#pragma once

#include "Main.h"
#include "seam/platform.h"

namespace shell {

inline constexpr const char* kApplicationTitle = "Thornvale";

// The platform's launcher page for a game: host, fixed path, game number.
std::string LauncherPageUrl(const std::string& host, const std::string& game_number);

// The shipping services: the launcher page of the build settings, the cache
// proxy beside the executable, purging the platform's browser cache, and the
// self-updater's end of the process and its question to the player.
ShellServices StandardServices(seam::Platform platform, UpdateCheckFn run_update_check);

int RunLauncher(seam::Platform platform, const ShellServices& services);

}  // namespace shell
