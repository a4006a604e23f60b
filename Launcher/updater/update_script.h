// The script that replaces the executable once the launcher has ended.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lal_Update {

struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

#ifdef _WIN32
inline constexpr const char* kScriptName = "update.bat";
#else
inline constexpr const char* kScriptName = "update.sh";
#endif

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
// executable into place, starts it and deletes itself.
std::string UpdateBatchScript(const std::string& executable, const std::vector<ScriptCopy>& copies);

// "update.sh", the POSIX counterpart. It cannot wait the way the batch file
// does: POSIX lets a running executable be deleted at once, so the delete
// loop would not wait for anything. It waits instead until the launcher's
// process is gone (for at most ten minutes), then deletes the executable,
// copies the staged one into place with its run bit (the staged copy was
// written as a plain file), starts it and deletes itself.
std::string UpdateShellScript(const std::string& executable, const std::vector<ScriptCopy>& copies,
                              std::uint32_t launcher_pid);

}  // namespace lal_Update
