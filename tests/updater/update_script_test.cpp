// The bytes of the update script, and its swap stopped after any step.
#include "updater/update_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/unit/test_support.h"

namespace {

using namespace lal_Update;
using installation::ShellQuoted;

// The expected text fixes the order of the steps. The script deletes the launcher until it is
// gone, then copies each staged file with up to 60 retries spaced by a ping, then starts the
// launcher and deletes itself through %0. Every line ends in CRLF.
TEST(UpdateScript, BatchBytesForOneExecutable) {
  std::string script = UpdateBatchScript(
      R"(C:\My Games\Launcher.exe)",
      {{R"(C:\My Games\\Client\Launcher.exe)", R"(C:\My Games\\Client\..\Launcher.exe)"}});
  EXPECT_EQ(script,
            ":try\r\n"
            "del \"C:\\My Games\\Launcher.exe\"\r\n"
            "if exist \"C:\\My Games\\Launcher.exe\" goto try\r\n"
            "set tries=0\r\n"
            ":copy\r\n"
            "copy \"C:\\My Games\\\\Client\\Launcher.exe\" \"C:\\My "
            "Games\\\\Client\\..\\Launcher.exe\" /y\r\n"
            "if exist \"C:\\My Games\\Launcher.exe\" goto start\r\n"
            "set /a tries+=1\r\n"
            "if %tries% geq 60 goto start\r\n"
            "ping -n 2 127.0.0.1 >nul\r\n"
            "goto copy\r\n"
            ":start\r\n"
            "start \"\" /normal \"C:\\My Games\\Launcher.exe\"\r\n"
            "del %0\r\n");
}

TEST(UpdateScript, BatchLineCountFollowsCopies) {
  const std::string exe = R"(C:\100%\Launcher.exe)";
  // Runs with zero, one and two copies. Each copy adds one line, and the retry loop is written
  // once whenever there is any copy: 5, then 5+1+8=14, then 5+2+8=15 lines.
  for (std::size_t copies = 0; copies < 3; ++copies) {
    std::vector<ScriptCopy> list(copies, ScriptCopy{R"(C:\100%\\Client\Launcher.exe)", exe});
    std::string script = UpdateBatchScript(exe, list);
    std::size_t lines = 0;
    // Counts CRLF pairs only, so a line ended by a lone "\n" would not be counted.
    for (std::size_t at = 0; (at = script.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    // The copies' retry loop takes eight lines.
    EXPECT_EQ(lines, 5 + copies + (copies ? 8 : 0));
    // Each "%" in a path must be written as "%%" so that cmd reads it as a literal percent sign; a
    // single "%" followed by "\" would show the doubling was skipped.
    EXPECT_EQ(script.find("100%\\"), std::string::npos) << "every % doubled";
  }
}

// The script polls process 4321 once a second and gives up, removing itself, after 600 polls. It
// then copies the staged file to a ".new" name beside the target, makes it executable, syncs it,
// renames it over the launcher and syncs the folder. Every path is single-quoted, with each '
// written as '\''.
TEST(UpdateScript, ShellBytesForOneExecutable) {
  std::string script =
      UpdateShellScript("/opt/it's/launcher",
                        {{"/opt/it's//Client/launcher", "/opt/it's//Client/../launcher"}}, 4321);
  EXPECT_EQ(
      script,
      "#!/bin/sh\n"
      "n=0\n"
      "while kill -0 4321 2>/dev/null; do\n"
      "  n=$((n + 1))\n"
      "  if [ \"$n\" -gt 600 ]; then rm -f \"$0\"; exit 1; fi\n"
      "  sleep 1\n"
      "done\n"
      "rm -f -- '/opt/it'\\''s//Client/../launcher.new'\n"
      "cp -- '/opt/it'\\''s//Client/launcher' '/opt/it'\\''s//Client/../launcher.new' && "
      "chmod +x -- '/opt/it'\\''s//Client/../launcher.new' && "
      "sync -- '/opt/it'\\''s//Client/../launcher.new' && "
      "mv -f -- '/opt/it'\\''s//Client/../launcher.new' '/opt/it'\\''s//Client/../launcher' && "
      "sync -- '/opt/it'\\''s//Client/../'\n"
      "'/opt/it'\\''s/launcher' >/dev/null 2>&1 &\n"
      "rm -f \"$0\"\n");
}

#ifndef _WIN32
// The swap run step by step, as a kill after any one of them leaves it: the
// launcher's name always holds a whole build, old or new, that can run.
TEST(UpdateScript, ShellSwapStoppedAfterAnyStepLeavesAWholeLauncher) {
  test::TempDir dir;
  const std::string exe = dir.File("launcher"), staged = dir.File("Client/launcher");
  const std::string script = UpdateShellScript(exe, {{staged, exe}}, 4194305);
  // The swap's lines: after the wait loop, before the start.
  const std::size_t from = script.find("done\n") + 5, to = script.find(ShellQuoted(exe) + " >");
  std::vector<std::string> steps;
  std::string swap = script.substr(from, to - from);
  // Splits at whichever comes first, " && " or a newline; the next step starts 4 or 1 characters
  // later. The swap ends in a newline, so the last step ends there.
  for (std::size_t at = 0, end; at < swap.size(); at = end + (swap[end] == '\n' ? 1 : 4)) {
    end = std::min(swap.find(" && ", at), swap.find('\n', at));
    steps.push_back(swap.substr(at, end - at));
  }
  ASSERT_GE(steps.size(), 5u) << swap;
  // done runs from 0 to steps.size() inclusive, so both "no step" and "every step" are tried.
  for (std::size_t done = 0; done <= steps.size(); ++done) {
    SCOPED_TRACE(done);
    test::WriteFile(exe, "old build");
    test::WriteFile(staged, "new build");
    // Makes the old build executable before each run, so the exec check below holds even when no
    // step runs.
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    // "true" keeps the command non-empty when done is 0. sh -e stops at the first failing step,
    // and the assertion requires every prefix to succeed.
    std::string commands = "true";
    for (std::size_t i = 0; i < done; ++i) commands += "\n" + steps[i];
    ASSERT_EQ(std::system(("sh -ec " + ShellQuoted(commands)).c_str()), 0);
    const std::string now = test::ReadFile(exe);
    EXPECT_TRUE(now == "old build" || now == "new build") << now;
    // Only the rename, the step before the final folder sync, puts the new build under the
    // launcher's name. With six steps, the new build is there exactly when done is 5 or 6.
    EXPECT_EQ(now == "new build", done >= steps.size() - 1);
    EXPECT_NE(std::filesystem::status(exe).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
  }
}
#endif

}  // namespace
