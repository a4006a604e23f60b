// Paths written into the scripts the launcher leaves to run after it has
// ended (the update script, the first run's clean-up script): quoted so that
// no path can change what a script does.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace installation {

struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A path in double quotes for the batch interpreter, "%" doubled so that no
// part of it is expanded. A path that holds a double quote or a line break
// cannot be quoted safely: ScriptError.
std::string BatchQuoted(std::string_view path);
// A path in single quotes for sh, each single quote written as '\''.
std::string ShellQuoted(std::string_view path);

// The lines joined, each ended as the script's interpreter wants.
inline constexpr const char* kBatchLineEnd = "\r\n";
inline constexpr const char* kShellLineEnd = "\n";
std::string ScriptLines(std::initializer_list<std::string> lines, const char* line_end);

}  // namespace installation
