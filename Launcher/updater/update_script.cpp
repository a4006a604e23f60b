#include "update_script.h"

namespace lal_Update {

std::string BatchQuoted(std::string_view path) {
  if (path.find_first_of("\"\r\n") != std::string_view::npos)
    throw ScriptError("path cannot be written into a batch file: " + std::string(path));
  std::string out = "\"";
  for (char c : path) {
    out += c;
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

std::string UpdateBatchScript(const std::string& executable,
                              const std::vector<ScriptCopy>& copies) {
  const std::string exe = BatchQuoted(executable);
  std::string s = ":try\r\n";
  s += "del " + exe + "\r\n";
  s += "if exist " + exe + " goto try\r\n";
  for (const ScriptCopy& c : copies)
    s += "copy " + BatchQuoted(c.source) + " " + BatchQuoted(c.target) + " /y\r\n";
  s += exe + "\r\n";
  s += "del %0\r\n";
  return s;
}

std::string UpdateShellScript(const std::string& executable, const std::vector<ScriptCopy>& copies,
                              std::uint32_t launcher_pid) {
  const std::string exe = ShellQuoted(executable);
  std::string s = "#!/bin/sh\n";
  s += "n=0\n";
  s += "while kill -0 " + std::to_string(launcher_pid) + " 2>/dev/null; do\n";
  s += "  n=$((n + 1))\n";
  s += "  if [ \"$n\" -gt 600 ]; then rm -f \"$0\"; exit 1; fi\n";
  s += "  sleep 1\n";
  s += "done\n";
  s += "rm -f -- " + exe + "\n";
  for (const ScriptCopy& c : copies) {
    const std::string target = ShellQuoted(c.target);
    s += "cp -- " + ShellQuoted(c.source) + " " + target + " && chmod +x -- " + target + "\n";
  }
  s += exe + " >/dev/null 2>&1 &\n";
  s += "rm -f \"$0\"\n";
  return s;
}

}  // namespace lal_Update
