// The whole hand-over: the real script, run by the system's interpreter
// (cmd for "update.bat", also Wine's; sh for "update.sh"), replaces a small
// program standing in for the launcher with the staged build and starts it.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <thread>

#include "installation/install_paths.h"
#include "os/files.h"
#include "seam/process.h"
#include "update_server.h"
#include "updater/lal_Update.h"
#include "updater/update_script.h"

namespace {

using namespace lal_Update;
using installation::CacheRootBeside;
using installation::kExecutableName;

#ifdef _WIN32
const char* kMarkerName = "updater_marker.exe";
#else
const char* kMarkerName = "updater_marker";
#endif

// The system's own host for starting the script; the answer is Yes, and the
// end of the process is only recorded. The POSIX script waits for a process
// that does not exist (this test process must not have to end first).
class ScriptRunningHost : public UpdateHost {
 public:
  bool StartScript(const std::string& script_path) override {
    return process_->StartScriptHidden(script_path);
  }
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  void EndProcess() override { ++ended; }
  std::uint32_t ProcessId() override { return 4194305; }
  int ended = 0;

 private:
  std::unique_ptr<seam::Process> process_ = seam::OpenProcess();
};

bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

// Waits at most seconds for ready() to hold.
template <typename F>
bool Within(int seconds, F ready) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

std::string OwnFolder() {
  std::string self = seam::OpenProcess()->ExecutablePath();
  return self.substr(0, self.find_last_of(os::kPathSeparator) + 1);
}

class UpdateReplacement : public ::testing::TestWithParam<std::string> {};

TEST_P(UpdateReplacement, ScriptReplacesAndStartsTheExecutable) {
  const std::string old_build = test::ReadFile(OwnFolder() + kMarkerName);
  ASSERT_FALSE(old_build.empty());
  // Bytes after the end of the program change its digest, not what it does.
  const std::string new_build = old_build + std::string(4096, '\0') + "newer build";
  test::TempDir dir;
  const std::string folder = dir.path() + GetParam() + os::kPathSeparator;
  const std::string exe = folder + kExecutableName;
  test::WriteFile(exe, old_build);
  const std::string root = CacheRootBeside(exe);

  test::UpdateServer server;
  server.Put(kExecutableName, new_build);
  server.Put(kManifestName,
             test::Manifest(test::Entry(kExecutableName, "..\\", test::Md5Hex(new_build))));
  ScriptRunningHost host;
  UpdateCheck check(UpdateSettings{server.base(), exe, {}}, host);
  ASSERT_EQ(check.Run(), UpdateOutcome::HandedOver);
  EXPECT_EQ(host.ended, 1);

  // The script runs on its own.
  bool started = Within(120, [&] { return os::FileExists(folder + "started.txt"); });
  ASSERT_TRUE(started) << "script: " << test::ReadFile(root + kUpdateScriptName);
  EXPECT_EQ(test::ReadFile(exe), new_build);
  EXPECT_EQ(test::ReadFile(folder + "started.txt"), std::to_string(new_build.size()));
  // Wine's cmd (8.0) expands the "%" inside the value of %0 once more, so
  // "del %0" names a file that does not exist and the script stays behind;
  // Windows' cmd expands a line once. The replacement itself is not touched.
  const bool wine_keeps_script = UnderWine() && GetParam().find('%') != std::string::npos;
  bool deleted = Within(wine_keeps_script ? 3 : 120,
                        [&] { return !os::FileExists(root + kUpdateScriptName); });
  if (wine_keeps_script)
    RecordProperty("script_deleted_itself", deleted ? "yes" : "no (Wine's cmd)");
  else
    EXPECT_TRUE(deleted) << "script: " << test::ReadFile(root + kUpdateScriptName);

  // The next check finds the new build in place: nothing to offer.
  ScriptRunningHost next_host;
  EXPECT_EQ(UpdateCheck(UpdateSettings{server.base(), exe, {}}, next_host).Run(),
            UpdateOutcome::Current);
}

// A folder name outside ASCII, as the file functions take it: UTF-8 on
// POSIX, the ANSI code page on Windows (1252 here: "é" is 0xE9, and 0x82 in
// the OEM code page 437 that cmd reads a batch file in).
#ifdef _WIN32
const char* kNonAsciiFolder = "caf\xE9 game";
#else
const char* kNonAsciiFolder = "café game";
#endif

INSTANTIATE_TEST_SUITE_P(Folders, UpdateReplacement,
                         ::testing::Values("game", "it's my game", "100% game", kNonAsciiFolder));

}  // namespace
