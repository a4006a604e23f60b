#include "update_script.h"

#include <initializer_list>

namespace lal_Update {
namespace {

constexpr const char* kBatchLineEnd = "\r\n";
constexpr const char* kShellLineEnd = "\n";

std::string Lines(std::initializer_list<std::string> lines, const char* line_end) {
  std::string out;
  for (const std::string& line : lines) out += line + line_end;
  return out;
}

}  // namespace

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
  std::string s = Lines({":try", "del " + exe, "if exist " + exe + " goto try"}, kBatchLineEnd);
  // The old executable is gone now: a copy that fails (another program,
  // such as a virus scanner, holding the staged file) is tried again, a
  // second apart and a bounded number of times, rather than leaving no
  // launcher at all.
  if (!copies.empty()) s += Lines({"set tries=0", ":copy"}, kBatchLineEnd);
  for (const ScriptCopy& c : copies)
    s += Lines({"copy " + BatchQuoted(c.source) + " " + BatchQuoted(c.target) + " /y"},
               kBatchLineEnd);
  if (!copies.empty())
    s += Lines({"if exist " + exe + " goto start", "set /a tries+=1",
                "if %tries% geq " + std::to_string(kCopyTries) + " goto start",
                "ping -n 2 127.0.0.1 >nul", "goto copy", ":start"},
               kBatchLineEnd);
  // The script runs at idle priority, which a program it starts would
  // inherit: the new launcher is started with the normal class instead.
  return s + Lines({"start \"\" /normal " + exe, "del %0"}, kBatchLineEnd);
}

std::string UpdateShellScript(const std::string& executable, const std::vector<ScriptCopy>& copies,
                              std::uint32_t launcher_pid) {
  std::string s = Lines(
      {
          "#!/bin/sh",
          "n=0",
          "while kill -0 " + std::to_string(launcher_pid) + " 2>/dev/null; do",
          "  n=$((n + 1))",
          "  if [ \"$n\" -gt 600 ]; then rm -f \"$0\"; exit 1; fi",
          "  sleep 1",
          "done",
      },
      kShellLineEnd);
  // The new build goes to a name of its own beside the target, reaches the
  // disk, and only then takes the target's name in one rename: a kill or a
  // power cut at any point leaves the old launcher or the new one, whole.
  for (const ScriptCopy& c : copies) {
    const std::string target = ShellQuoted(c.target);
    const std::string temp = ShellQuoted(c.target + ".new");
    const std::size_t slash = c.target.rfind('/');
    const std::string folder =
        ShellQuoted(slash == std::string::npos ? "." : c.target.substr(0, slash + 1));
    s += Lines(
        {"rm -f -- " + temp, "cp -- " + ShellQuoted(c.source) + " " + temp + " && chmod +x -- " +
                                 temp + " && sync -- " + temp + " && mv -f -- " + temp + " " +
                                 target + " && sync -- " + folder},
        kShellLineEnd);
  }
  return s + Lines({ShellQuoted(executable) + " >/dev/null 2>&1 &", "rm -f \"$0\""}, kShellLineEnd);
}

std::string CleanUpBatchScript(const std::string& executable) {
  const std::string target = BatchQuoted(executable);
  // A pause of about a second between tries (ping waits one second between
  // its two echoes; "timeout" refuses to run without a console input), and a
  // bounded number of tries for a file that can never be deleted.
  return Lines(
      {
          "set tries=0",
          ":try",
          "del " + target,
          "if not exist " + target + " goto done",
          "set /a tries+=1",
          "if %tries% geq " + std::to_string(kCleanUpTries) + " goto done",
          "ping -n 2 127.0.0.1 >nul",
          "goto try",
          ":done",
          "del %0",
      },
      kBatchLineEnd);
}

std::string CleanUpShellScript(const std::string& executable) {
  const std::string target = ShellQuoted(executable);
  return Lines(
      {
          "#!/bin/sh",
          "tries=0",
          "while :; do",
          "  rm -f -- " + target,
          "  [ -e " + target + " ] || break",
          "  tries=$((tries + 1))",
          "  [ $tries -ge " + std::to_string(kCleanUpTries) + " ] && break",
          "  sleep 1",
          "done",
          "rm -f -- \"$0\"",
      },
      kShellLineEnd);
}

std::string UpdateScript(const std::string& executable, const std::vector<ScriptCopy>& copies,
                         std::uint32_t launcher_pid) {
  return seam::kBatchScripts ? UpdateBatchScript(executable, copies)
                             : UpdateShellScript(executable, copies, launcher_pid);
}

std::string CleanUpScript(const std::string& executable) {
  return seam::kBatchScripts ? CleanUpBatchScript(executable) : CleanUpShellScript(executable);
}

}  // namespace lal_Update
