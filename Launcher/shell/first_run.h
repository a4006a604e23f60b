// The first start from a downloaded file: the launcher copies itself into an
// install folder on the drive with the most free space, puts a shortcut on
// the desktop, arranges for the downloaded file to be deleted once this
// process has ended, starts the copy and ends.
#pragma once

#include <string>

#include "seam/process.h"
#include "seam/system.h"

namespace shell {

inline constexpr const char* kInstallFolderName = "QuessaThornvale";

// The root of the drive with the most free space that is neither a CD-ROM
// nor removable; empty when no drive has any free space.
std::string FindInstallDrive(seam::System& system);

// True when it ended the process (the installation succeeded); false when
// the install folder is missing or the copy failed. Throws when the shortcut
// or the clean-up script cannot be made; a missing desktop folder only skips
// the shortcut.
bool FirstRunInstall(seam::System& system, seam::Process& process);

// Writes the clean-up script beside the running executable and starts it.
void WriteDeleteMeScript(seam::System& system, seam::Process& process);

}  // namespace shell
