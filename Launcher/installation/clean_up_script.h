// The first run's clean-up script, left behind when a downloaded copy has
// installed itself: it deletes the downloaded file once the launcher started
// from it has ended. A batch file on Windows, an sh script on POSIX;
// CleanUpScript gives the running system's form.
#pragma once

#include <string>

#include "seam/system_names.h"

namespace installation {

using seam::kCleanUpScriptName;

// Tries of the clean-up script before it gives up on a file it cannot delete.
inline constexpr int kCleanUpTries = 60;

// "_deleteme.bat": deletes the executable, pausing about a second between
// tries, until it is gone or kCleanUpTries have failed, then itself.
std::string CleanUpBatchScript(const std::string& executable);
// "_deleteme.sh", the same loop for sh.
std::string CleanUpShellScript(const std::string& executable);

std::string CleanUpScript(const std::string& executable);

}  // namespace installation
