/*
 * Tests FindInstallDrive and FirstRunInstall against a fake platform that logs each system call
 * and can be told to fail chosen steps. A drive qualifies when it is fixed, keeps permissions and
 * reports free space above zero; the one with the most space wins, and the earlier one on a tie.
 * FirstRunInstall then makes a private folder on that drive, copies the running executable into it
 * and puts a shortcut on the desktop. It writes and starts a hidden script that deletes the
 * downloaded copy, starts the installed copy and exits. The tests fix the exact call order, and
 * which failures return false, throw or are ignored.
 */
#include "shell/first_run.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "installation/clean_up_script.h"
#include "installation/install_paths.h"
#include "seam/system_names.h"

namespace shell {
namespace {

using installation::FolderOf;
using seam::kPathSeparator;
using seam::kShortcutFileName;

using seam::DriveKind;

// One drive as Pick builds it. An empty space leaves the fake without a free-space entry for the
// root, so reading it fails and the drive is passed over.
struct DriveSetup {
  const char* root;
  DriveKind kind;
  std::optional<seam::FreeSpace> space;
  bool keeps_permissions = true;  // false: FAT or exFAT
};

// Each call uses a new fake platform, so the cases share no drives.
std::string Pick(std::initializer_list<DriveSetup> drives) {
  fake::Platform p;
  for (const DriveSetup& d : drives) {
    p.drives.push_back({d.root, d.kind, d.keeps_permissions});
    if (d.space) p.free_space[d.root] = *d.space;
  }
  return FindInstallDrive(p);
}

constexpr seam::FreeSpace kGiB{8, 512, 262144};  // exactly 1 GiB free
// Doubles the last field of kGiB, so D: beats C: in the first case.
constexpr seam::FreeSpace kTwoGiB{8, 512, 524288};
// Nothing free. In the third case this is the only fixed drive and no drive is picked, while 512
// bytes in the "less than a GiB" case still counts: any free space above zero qualifies.
constexpr seam::FreeSpace kFull{8, 512, 0};

TEST(FindInstallDrive, Cases) {
  struct Case {
    const char* name;
    std::string picked;
    const char* expected;
  } cases[] = {
      {"most free space wins",
       Pick({{"C:", DriveKind::Fixed, kGiB}, {"D:", DriveKind::Fixed, kTwoGiB}}), "D:"},
      {"ties keep the earlier letter",
       Pick({{"C:", DriveKind::Fixed, kTwoGiB}, {"D:", DriveKind::Fixed, kTwoGiB}}), "C:"},
      {"CD-ROM and removable are passed over",
       Pick({{"A:", DriveKind::Removable, kTwoGiB},
             {"C:", DriveKind::Fixed, kFull},
             {"E:", DriveKind::CdRom, kTwoGiB}}),
       ""},
      {"a network drive is passed over",
       Pick({{"C:", DriveKind::Fixed, kGiB}, {"Z:", DriveKind::Remote, kTwoGiB}}), "C:"},
      {"RAM and unknown drives are passed over",
       Pick({{"C:", DriveKind::Fixed, kGiB},
             {"R:", DriveKind::RamDisk, kTwoGiB},
             {"U:", DriveKind::Unknown, kTwoGiB}}),
       "C:"},
      {"a drive without permissions (FAT) is passed over",
       Pick({{"C:", DriveKind::Fixed, kGiB}, {"F:", DriveKind::Fixed, kTwoGiB, false}}), "C:"},
      {"unreadable free space is passed over",
       Pick({{"C:", DriveKind::Fixed, kGiB}, {"D:", DriveKind::Fixed, std::nullopt}}), "C:"},
      {"less than a GiB still counts", Pick({{"C:", DriveKind::Fixed, seam::FreeSpace{1, 512, 1}}}),
       "C:"},
      {"no drives", Pick({}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.picked, c.expected) << c.name;
}

TEST(FindInstallDrive, AsksNoFreeSpaceOfCdRomOrRemovableDrives) {
  fake::Platform p;
  // Removable and CD drives are passed over by kind before any free-space query, so the log holds
  // a single DiskFreeSpace call, for C:.
  p.drives = {{"A:", DriveKind::Removable}, {"C:", DriveKind::Fixed}, {"E:", DriveKind::CdRom}};
  p.free_space["C:"] = kGiB;
  EXPECT_EQ(FindInstallDrive(p), "C:");
  EXPECT_EQ(p.log.Entries(), (std::vector<std::string>{"sys.Drives", "sys.DiskFreeSpace C:"}));
}

class FirstRunInstallTest : public ::testing::Test {
 protected:
  FirstRunInstallTest() {
    // The copy's name differs from the executable name, as a browser names a second download.
    p.exe_path = FolderOf(p.exe_path) + "Launcher (1).exe";
    p.drives = {{"C:", DriveKind::Fixed}, {"D:", DriveKind::Fixed}};
    p.free_space["C:"] = kGiB;
    p.free_space["D:"] = kTwoGiB;
    // The desktop exists, so the full install also makes the shortcut.
    p.directories.insert(p.desktop);
  }
  std::string Sep() const { return std::string(1, kPathSeparator); }
  fake::Platform p;
};

TEST_F(FirstRunInstallTest, CopiesLinksCleansUpStartsTheCopyAndEnds) {
  // The fake's ExitProcess records the exit code and returns, so FirstRunInstall can still return
  // true after it.
  EXPECT_TRUE(FirstRunInstall(p, p));
  const std::string folder = "D:" + Sep() + "QuessaThornvale";
  const std::string installed = folder + Sep() + seam::kExecutableName;
  const std::string script = FolderOf(p.exe_path) + seam::kCleanUpScriptName;
  // D: wins on free space. The folder is inspected, made private and checked before the copy. The
  // shortcut gets the folder as working directory and the installed file's first icon. The script
  // is written beside the downloaded copy and started hidden, before the installed copy is started
  // and the process exits with 0.
  const std::vector<std::string> expected = {
      "sys.Drives",
      "sys.DiskFreeSpace C:",
      "sys.DiskFreeSpace D:",
      "sys.InspectFolder " + folder,
      "sys.MakePrivateDirectory " + folder,
      "sys.DirectoryExists " + folder,
      "sys.CopyFile " + p.exe_path + " -> " + installed,
      "sys.DesktopFolder",
      "sys.DirectoryExists " + p.desktop,
      "sys.SaveShellLink " + p.desktop + Sep() + kShortcutFileName + " target=" + installed +
          " folder=" + folder + Sep() + " icon=" + installed + ",0",
      "sys.WriteNewFile " + script,
      "sys.StartScriptHidden " + script,
      "sys.StartProgram " + installed,
      "sys.NotifyAssociationsChanged",
      "sys.ExitProcess 0",
  };
  EXPECT_EQ(p.log.Entries(), expected);
#ifdef _WIN32
  // The script written is the platform's own kind, batch on Windows and sh elsewhere, built for
  // the downloaded copy's path.
  EXPECT_EQ(p.files[script], installation::CleanUpBatchScript(p.exe_path));
#else
  EXPECT_EQ(p.files[script], installation::CleanUpShellScript(p.exe_path));
#endif
}

TEST_F(FirstRunInstallTest, ReturnsWhenTheFolderIsMissingOrTheCopyFails) {
  // A folder that cannot be created returns false before any copy is tried.
  p.directory_creation_fails = true;
  EXPECT_FALSE(FirstRunInstall(p, p));
  EXPECT_EQ(p.log.Starting("sys.CopyFile").size(), 0u);

  // A fresh fake with no drives set: no drive qualifies, so the folder goes to the root of the
  // current drive, a path that starts with the separator.
  fake::Platform q;
  q.exe_path = p.exe_path;
  q.copy_fails = true;
  EXPECT_FALSE(FirstRunInstall(q, q));
  EXPECT_EQ(q.log.Starting("sys.MakePrivateDirectory").front(),
            "sys.MakePrivateDirectory " + Sep() + "QuessaThornvale")
      << "no drive qualifies: the root of the current drive";
  // A failed copy returns false with no shortcut made and no exit.
  EXPECT_TRUE(q.log.Starting("sys.SaveShellLink").empty());
  EXPECT_FALSE(q.exit_code);
}

// The install folder is the player's alone, new or from an earlier
// install; one that another account owns, or a link (a junction) under its
// name wherever it points, is not used and the downloaded launcher starts
// as it is.
TEST_F(FirstRunInstallTest, InstallsOnlyIntoAFolderOfThePlayersAlone) {
  const std::string folder = "D:" + Sep() + "QuessaThornvale";
  struct Case {
    const char* name;
    bool exists, foreign, linked;
    bool installs;
  };
  const Case cases[] = {
      {"new folder", false, false, false, true},
      {"the player's folder from an earlier install", true, false, false, true},
      {"a folder of another account", true, true, false, false},
      {"a junction to a folder of the player's", false, false, true, false},
      {"a junction that another account made", false, true, true, false},
  };
  for (const Case& c : cases) {
    // Each case uses a fresh fake. Only a new folder or the player's earlier one is made private
    // and used. A foreign or linked folder makes FirstRunInstall return false with no copy and no
    // exit, so the start-up goes on from the downloaded copy.
    fake::Platform q;
    q.exe_path = p.exe_path;
    q.drives = p.drives;
    q.free_space = p.free_space;
    if (c.exists) q.directories.insert(folder);
    if (c.foreign) q.foreign_directories.insert(folder);
    if (c.linked) q.linked_directories.insert(folder);
    EXPECT_EQ(FirstRunInstall(q, q), c.installs) << c.name;
    EXPECT_EQ(q.private_directories.count(folder), c.installs ? 1u : 0u) << c.name;
    EXPECT_EQ(q.log.Starting("sys.CopyFile").size(), c.installs ? 1u : 0u) << c.name;
    EXPECT_EQ(q.exit_code.has_value(), c.installs) << c.name;
  }
}

TEST_F(FirstRunInstallTest, ScriptThatCannotStartIsNotReported) {
  // A hidden script that fails to start is ignored: the install still returns true and exits with
  // 0, leaving the downloaded copy in place.
  p.script_start_fails = true;
  EXPECT_TRUE(FirstRunInstall(p, p));
  EXPECT_EQ(p.exit_code, 0);
}

TEST_F(FirstRunInstallTest, WithoutADesktopFolderOnlyTheShortcutIsSkipped) {
  // A desktop path missing from the fake's folders, then an empty one. Both skip only the
  // shortcut; the script, the start of the copy and the exit follow.
  for (const std::string& desktop : {p.desktop, std::string()}) {
    fake::Platform q;
    q.exe_path = p.exe_path;
    q.desktop = desktop;  // not among the existing folders; empty: no folder known
    EXPECT_TRUE(FirstRunInstall(q, q)) << desktop;
    EXPECT_TRUE(q.log.Starting("sys.SaveShellLink").empty());
    EXPECT_EQ(q.log.Starting("sys.StartScriptHidden").size(), 1u);
    EXPECT_EQ(q.log.Starting("sys.StartProgram").size(), 1u);
    EXPECT_EQ(q.exit_code, 0);
  }
}

TEST_F(FirstRunInstallTest, ShortcutOrScriptFailureRaises) {
  p.link_fails = true;
  // Unlike the folder and copy steps, a failed shortcut save or script write throws SystemError
  // out of FirstRunInstall. The missing exit code shows the throw comes before the exit.
  EXPECT_THROW(FirstRunInstall(p, p), seam::SystemError);
  fake::Platform q;
  q.exe_path = p.exe_path;
  q.write_fails = true;
  EXPECT_THROW(FirstRunInstall(q, q), seam::SystemError);
  EXPECT_FALSE(q.exit_code);
}

}  // namespace
}  // namespace shell
