/*
 * Quotes paths for batch and sh scripts, and joins script lines, each followed by the given line
 * end.
 */
#include "script_quoting.h"

namespace installation {

std::string BatchQuoted(std::string_view path) {
  if (path.find_first_of("\"\r\n") != std::string_view::npos)
    throw ScriptError("path cannot be written into a batch file: " + std::string(path));
  std::string out = "\"";
  for (char c : path) {
    out += c;
    // "50%off" becomes "50%%off", which the batch interpreter reads back as a literal percent
    // sign.
    if (c == '%') out += '%';
  }
  return out + "\"";
}

std::string ShellQuoted(std::string_view path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string ScriptLines(std::initializer_list<std::string> lines, const char* line_end) {
  std::string out;
  for (const std::string& line : lines) out += line + line_end;
  return out;
}

}  // namespace installation
