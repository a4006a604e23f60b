// The installation's shared rules: where its files lie, the launcher's log,
// the first run's clean-up script and the quoting of paths in scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "installation/clean_up_script.h"
#include "installation/install_paths.h"
#include "installation/launcher_log.h"
#include "installation/script_quoting.h"
#include "os/files.h"
#include "seam/process.h"
#include "tests/unit/test_support.h"

namespace {

using namespace installation;

// CacheRootBeside gets the path the process seam reports for this test binary, not a hand-built
// one.
TEST(InstallPaths, CacheRootSitsBesideTheRunningExecutable) {
  std::string exe = seam::OpenProcess()->ExecutablePath();
  // The substring keeps the trailing separator: for "/x/bin/t" folder is "/x/bin/". With no
  // separator, npos + 1 wraps to 0 and folder is empty.
  std::string folder = exe.substr(0, exe.find_last_of(os::kPathSeparator) + 1);
  EXPECT_EQ(CacheRootBeside(exe), folder + os::kPathSeparator + "Client" + os::kPathSeparator);
}

TEST(InstallPaths, CacheRootAndTheNamesOfAPath) {
  const char sep = os::kPathSeparator;
  const std::string folder = std::string("top") + sep + "game" + sep;
  // Only the folder part counts, so the program's own executable name gives the same root as any
  // other name.
  EXPECT_EQ(CacheRootBeside(folder + kExecutableName), folder + sep + "Client" + sep);
  EXPECT_EQ(FolderOf(folder + "a.exe"), folder);
  EXPECT_EQ(FileNameOf(folder + "a.exe"), "a.exe");
  // A bare name has no folder part: FolderOf returns empty and FileNameOf the whole name.
  EXPECT_EQ(FolderOf("a.exe"), "");
  EXPECT_EQ(FileNameOf("a.exe"), "a.exe");
}

TEST(ScriptQuoting, Batch) {
  struct Case {
    std::string path, quoted;
  };
  // Each percent sign is doubled, so cmd expands no variable; & ^ and ! pass inside the double
  // quotes unchanged. An empty path still yields a pair of quotes.
  const Case cases[] = {
      {R"(C:\Games\Launcher.exe)", R"("C:\Games\Launcher.exe")"},
      {R"(C:\100% & more\x)", R"("C:\100%% & more\x")"},
      {R"(C:\%PATH%\^!x)", R"("C:\%%PATH%%\^!x")"},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(BatchQuoted(c.path), c.quoted);
  // A double quote, carriage return or line feed could end the quoted argument or the script line,
  // so BatchQuoted throws ScriptError for any of them.
  const std::string unquotable[] = {"C:\\a\"b", "C:\\a\rb", "C:\\a\nb"};
  for (const std::string& p : unquotable) EXPECT_THROW(BatchQuoted(p), ScriptError) << p;
}

TEST(ScriptQuoting, Shell) {
  struct Case {
    std::string path, quoted;
  };
  // Single quotes stop sh from expanding anything inside, newline included. An embedded quote
  // becomes '\'', which closes the string, adds an escaped quote and reopens it.
  const Case cases[] = {
      {"/opt/game/launcher", "'/opt/game/launcher'"},
      {"/opt/it's/x", R"('/opt/it'\''s/x')"},
      {"/a $(rm -rf ~) `x` \"y\" %z%\nw", "'/a $(rm -rf ~) `x` \"y\" %z%\nw'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellQuoted(c.path), c.quoted);
}

TEST(CleanUpScript, BatchBytesExact) {
  // Lines end in CRLF. tries starts at 0 and grows after each failed del, so the loop gives up
  // after 60. ping -n 2 waits about a second between tries, and del %0 removes the script itself.
  EXPECT_EQ(CleanUpBatchScript("C:\\Users\\Pat Doe\\Downloads\\Launcher (1).exe"),
            "set tries=0\r\n"
            ":try\r\n"
            "del \"C:\\Users\\Pat Doe\\Downloads\\Launcher (1).exe\"\r\n"
            "if not exist \"C:\\Users\\Pat Doe\\Downloads\\Launcher (1).exe\" goto done\r\n"
            "set /a tries+=1\r\n"
            "if %tries% geq 60 goto done\r\n"
            "ping -n 2 127.0.0.1 >nul\r\n"
            "goto try\r\n"
            ":done\r\n"
            "del %0\r\n");
}

TEST(CleanUpScript, PercentSignsInPathsAreDoubled) {
  std::string script = CleanUpBatchScript("C:\\100% & more\\%TEMP%\\a.exe");
  EXPECT_NE(script.find("del \"C:\\100%% & more\\%%TEMP%%\\a.exe\"\r\n"), std::string::npos)
      << script;
  EXPECT_NE(script.find("if not exist \"C:\\100%% & more\\%%TEMP%%\\a.exe\" goto done\r\n"),
            std::string::npos);
}

TEST(CleanUpScript, ShellBytesExact) {
  // The same loop for sh. "--" keeps a path starting with a dash from being read as an option;
  // "$0" is the script's own path.
  EXPECT_EQ(CleanUpShellScript("/home/pat/Down loads/it's launcher"),
            "#!/bin/sh\n"
            "tries=0\n"
            "while :; do\n"
            "  rm -f -- '/home/pat/Down loads/it'\\''s launcher'\n"
            "  [ -e '/home/pat/Down loads/it'\\''s launcher' ] || break\n"
            "  tries=$((tries + 1))\n"
            "  [ $tries -ge 60 ] && break\n"
            "  sleep 1\n"
            "done\n"
            "rm -f -- \"$0\"\n");
}

TEST(LauncherLog, LinesWithTimeStampsAndOneOlderFile) {
  test::TempDir dir;
  // Rotation limit of 400 bytes for the current file.
  LauncherLog log(dir.File("launcher.log"), 400);
  log.Write("first\nforged line");
  const std::string text = test::ReadFile(dir.File("launcher.log"));
  // "2026-12-16 11:30:05 first forged line\n"
  ASSERT_EQ(text.size(), 20 + 18u) << text;
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(text.substr(20), "first forged line\n");
  // Thirty more lines pass 400 bytes. The log moves to launcher.log.1 and starts a new file under
  // the limit, which ends with the newest line. No second older file is made.
  for (int i = 0; i < 30; ++i) log.Write("line " + std::to_string(i));
  EXPECT_LE(os::File::Open(dir.File("launcher.log"), os::Access::Read, os::Share::ReadWrite,
                           os::Disposition::OpenExisting)
                .Size(),
            400u);
  EXPECT_TRUE(os::FileExists(dir.File("launcher.log.1")));
  EXPECT_NE(test::ReadFile(dir.File("launcher.log")).find("line 29\n"), std::string::npos);
  EXPECT_FALSE(os::FileExists(dir.File("launcher.log.2")));
}

TEST(LauncherLog, TextThatCouldForgeOrTurnALineBecomesBlanks) {
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view logged;
  } cases[] = {
      {"plain 启动器 😀", 100, "plain 启动器 😀"},
      {"a\nb\rc\td", 100, "a b c d"},
      {std::string_view("nul\0x", 5), 100, "nul x"},
      {"del\x7f", 100, "del "},
      {"c1\xC2\x85", 100, "c1 "},                       // U+0085, the next line
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", 100, "ls ps "},  // U+2028, U+2029
      {"\xE2\x80\x8Ertl\xE2\x80\x8F", 100, " rtl "},    // U+200E, U+200F
      {"\xE2\x80\xAAx\xE2\x80\xAEy", 100, " x y"},      // U+202A, U+202E
      {"\xE2\x81\xA6i\xE2\x81\xA9", 100, " i "},        // U+2066, U+2069
      {"\xFF\xFE", 100, "  "},                          // not UTF-8
      {"\xC0\xAF", 100, "  "},                          // an overlong "/"
      {"\xED\xA0\x80", 100, "   "},                     // a surrogate
      {"cut\xE5\x90", 100, "cut  "},                    // cut short
      {"\xF4\x90\x80\x80", 100, "    "},                // past U+10FFFF
      {"ab启", 4, "ab"},                                // never half a character
      {"abcdef", 4, "abcd"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogSafeText(c.text, c.limit), c.logged) << c.text;
}

// One enormous entry name makes one line of the line limit; a link planted
// under the log's name is never written through.
TEST(LauncherLog, LongLinesAreCutAndLinksAreNotFollowed) {
  test::TempDir dir;
  LauncherLog log(dir.File("launcher.log"));
  // A message of 1.5 million bytes is cut to kLogLineLimit bytes, time stamp included, plus the
  // newline.
  log.Write("entry " + std::string(1500000, 'n'));
  const std::string text = test::ReadFile(dir.File("launcher.log"));
  EXPECT_EQ(text.size(), kLogLineLimit + 1);
  EXPECT_EQ(text.back(), '\n');

  dir.Write("elsewhere", "keep");
  std::error_code ec;
  std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("linked.log"), ec);
  // Creating links can be refused by the system; the rest of the test is then skipped.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  LauncherLog(dir.File("linked.log")).Write("through the link");
  EXPECT_EQ(test::ReadFile(dir.File("elsewhere")), "keep");
}

TEST(LauncherLog, WholeLinesFromManyThreads) {
  test::TempDir dir;
  LauncherLog log(dir.File("launcher.log"));
  std::vector<std::thread> threads;
  // 4 threads × 50 writes give 200 lines. Each must read "thread " right after its 20-byte stamp,
  // so no two writes are mixed within a line.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 50; ++i) log.Write("thread " + std::to_string(t) + " line");
    });
  for (std::thread& t : threads) t.join();
  const std::string text = test::ReadFile(dir.File("launcher.log"));
  int lines = 0;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_EQ(text.substr(at + 20, end - at - 20).rfind("thread ", 0), 0u);
    ++lines;
  }
  EXPECT_EQ(lines, 200);
}

}  // namespace
