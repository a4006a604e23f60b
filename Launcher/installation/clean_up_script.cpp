#include "clean_up_script.h"

#include "script_quoting.h"

namespace installation {

std::string CleanUpBatchScript(const std::string& executable) {
  const std::string target = BatchQuoted(executable);
  // A pause of about a second between tries (ping waits one second between
  // its two echoes; "timeout" refuses to run without a console input), and a
  // bounded number of tries for a file that can never be deleted.
  return ScriptLines(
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
  return ScriptLines(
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

std::string CleanUpScript(const std::string& executable) {
  return seam::kBatchScripts ? CleanUpBatchScript(executable) : CleanUpShellScript(executable);
}

}  // namespace installation
