#include "update_script.h"

namespace lal_Update {

using installation::BatchQuoted;
using installation::kBatchLineEnd;
using installation::kShellLineEnd;
using installation::ScriptLines;
using installation::ShellQuoted;

std::string UpdateBatchScript(const std::string& executable,
                              const std::vector<ScriptCopy>& copies) {
  const std::string exe = BatchQuoted(executable);
  std::string s =
      ScriptLines({":try", "del " + exe, "if exist " + exe + " goto try"}, kBatchLineEnd);
  // The old executable is gone now: a copy that fails (another program,
  // such as a virus scanner, holding the staged file) is tried again, a
  // second apart and a bounded number of times, rather than leaving no
  // launcher at all.
  if (!copies.empty()) s += ScriptLines({"set tries=0", ":copy"}, kBatchLineEnd);
  for (const ScriptCopy& c : copies)
    s += ScriptLines({"copy " + BatchQuoted(c.source) + " " + BatchQuoted(c.target) + " /y"},
                     kBatchLineEnd);
  if (!copies.empty())
    s += ScriptLines({"if exist " + exe + " goto start", "set /a tries+=1",
                      "if %tries% geq " + std::to_string(kCopyTries) + " goto start",
                      "ping -n 2 127.0.0.1 >nul", "goto copy", ":start"},
                     kBatchLineEnd);
  // The script runs at idle priority, which a program it starts would
  // inherit: the new launcher is started with the normal class instead.
  return s + ScriptLines({"start \"\" /normal " + exe, "del %0"}, kBatchLineEnd);
}

std::string UpdateShellScript(const std::string& executable, const std::vector<ScriptCopy>& copies,
                              std::uint32_t launcher_pid) {
  std::string s = ScriptLines(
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
    s += ScriptLines(
        {"rm -f -- " + temp, "cp -- " + ShellQuoted(c.source) + " " + temp + " && chmod +x -- " +
                                 temp + " && sync -- " + temp + " && mv -f -- " + temp + " " +
                                 target + " && sync -- " + folder},
        kShellLineEnd);
  }
  return s + ScriptLines({ShellQuoted(executable) + " >/dev/null 2>&1 &", "rm -f \"$0\""},
                         kShellLineEnd);
}

std::string UpdateScript(const std::string& executable, const std::vector<ScriptCopy>& copies,
                         std::uint32_t launcher_pid) {
  return seam::kBatchScripts ? UpdateBatchScript(executable, copies)
                             : UpdateShellScript(executable, copies, launcher_pid);
}

}  // namespace lal_Update
