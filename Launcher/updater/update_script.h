// The update script the launcher leaves to run after it has ended, which
// replaces the executable with the staged one: a batch file for Windows, an
// sh script for POSIX; UpdateScript gives the running system's form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "installation/script_quoting.h"
#include "seam/system_names.h"

namespace lal_Update {

using seam::kUpdateScriptName;

// Tries of the update script's copy of the staged executable into place.
inline constexpr int kCopyTries = 60;

struct ScriptCopy {
  std::string source;  // the staged executable
  std::string target;  // where the running executable lies
};

// "update.bat": lines end in CR LF. It deletes the executable until that
// succeeds (which it does once the launcher has ended), copies the staged
// executable into place (tried again, a second apart and at most kCopyTries
// times, while the executable is missing), starts it at normal priority
// and deletes itself.
std::string UpdateBatchScript(const std::string& executable, const std::vector<ScriptCopy>& copies);

// "update.sh", the POSIX counterpart. It cannot wait the way the batch file
// does: POSIX lets a running executable be deleted at once, so the delete
// loop would not wait for anything. It waits instead until the launcher's
// process is gone (for at most ten minutes), then copies the staged
// executable beside the old one with its run bit (the staged copy was
// written as a plain file), flushes it and renames it over the old one,
// starts it and deletes itself.
std::string UpdateShellScript(const std::string& executable, const std::vector<ScriptCopy>& copies,
                              std::uint32_t launcher_pid);

// The running system's form.
std::string UpdateScript(const std::string& executable, const std::vector<ScriptCopy>& copies,
                         std::uint32_t launcher_pid);

}  // namespace lal_Update
