// The program entry's logic: the tray's sink, the windows in their order,
// the message loop, and the windows' end. A front end calls it with its
// platform.
#pragma once

#include "Main.h"
#include "seam/platform.h"

namespace shell {

inline constexpr const char* kApplicationTitle = "Thornvale";

int RunLauncher(seam::Platform platform, const ShellServices& services);

}  // namespace shell
