// The scripts the launcher leaves to run after it has ended: the update
// script that replaces the executable, and the first run's clean-up script
// that deletes the downloaded file. Each comes as a batch file for Windows
// and as an sh script for POSIX; UpdateScript and CleanUpScript give the
// running system's form.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "seam/system_names.h"

namespace lal_Update {

struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using seam::kCleanUpScriptName;
using seam::kUpdateScriptName;

// Tries of the clean-up script before it gives up on a file it cannot delete.
inline constexpr int kCleanUpTries = 60;
// Tries of the update script's copy of the staged executable into place.
inline constexpr int kCopyTries = 60;

struct ScriptCopy {
  std::string source;  // the staged executable
  std::string target;  // where the running executable lies
};

// A path in double quotes for the batch interpreter, "%" doubled so that no
// part of it is expanded. A path that holds a double quote or a line break
// cannot be quoted safely: ScriptError.
std::string BatchQuoted(std::string_view path);
// A path in single quotes for sh, each single quote written as '\''.
std::string ShellQuoted(std::string_view path);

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

// "_deleteme.bat": deletes the executable, pausing about a second between
// tries, until it is gone or kCleanUpTries have failed, then itself.
std::string CleanUpBatchScript(const std::string& executable);
// "_deleteme.sh", the same loop for sh.
std::string CleanUpShellScript(const std::string& executable);

// The running system's form of each script.
std::string UpdateScript(const std::string& executable, const std::vector<ScriptCopy>& copies,
                         std::uint32_t launcher_pid);
std::string CleanUpScript(const std::string& executable);

}  // namespace lal_Update
