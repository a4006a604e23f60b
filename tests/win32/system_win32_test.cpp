// The win32 backend's system services against the real registry, shell,
// file system and the built executable's version resource.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "backend_rig.h"
#include "generated/build_settings.h"
#include "seam/system.h"
#include "win32/com_handles.h"

namespace {

using win32_test::Services;

// Lies under the test's own root, so deleting that root's tree clears everything the test writes.
constexpr char kTestKey[] = "Software\\LauncherBackendTest\\FeatureControl\\FEATURE_TEST";

TEST(Win32System, RegistryValueIsWrittenUnderTheCurrentUser) {
  // Clears the key first so that it starts out missing and OpenUserKey must create it; a key left
  // from an earlier run would hide that.
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\LauncherBackendTest");
  {
    // The scope closes the key before the value is read back through the plain registry call.
    auto key = Services().system.OpenUserKey(kTestKey);  // created when missing
    ASSERT_TRUE(key);
    key->WriteDword("Launcher.exe", 9000);
    // Writing the same value twice must not fail or change the data.
    key->WriteDword("Launcher.exe", 9000);  // rewritten with the same data
  }
  DWORD value = 0, size = sizeof value, type = 0;
  // RRF_RT_ANY accepts any value type, so the type check below is what proves a DWORD was written.
  ASSERT_EQ(
      RegGetValueA(HKEY_CURRENT_USER, kTestKey, "Launcher.exe", RRF_RT_ANY, &type, &value, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_EQ(value, 9000u);
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\LauncherBackendTest");
}

// The link is written through the backend and read back through the shell's own IShellLinkW and
// IPersistFile, independently of the backend's code.
TEST(Win32System, ShellLinkReadsBackThroughIShellLinkW) {
  win32_test::TempFolder folder;
  seam::ShellLink link;
  link.target = "C:\\Thornvale\\Launcher.exe";
  link.working_folder = "C:\\Thornvale\\";
  link.description =
      "QuessaThornvale - official site www.quessathornvale.com - published by Corvane";
  link.icon_path = "C:\\Thornvale\\Launcher.exe";
  link.icon_index = 0;
  const std::string path = folder.path() + "\\QuessaThornvale.lnk";
  Services().system.SaveShellLink(link, path);

  win32::ComPtr<IShellLinkW> read;
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IShellLinkW, read.void_out()));
  auto file = read.As<IPersistFile>(IID_IPersistFile);
  ASSERT_TRUE(file);
  // TempFolder paths are ANSI, hence the widening with CP_ACP.
  ASSERT_HRESULT_SUCCEEDED(file->Load(win32::Widen(path, CP_ACP).c_str(), STGM_READ));
  wchar_t text[MAX_PATH];
  // SLGP_RAWPATH asks for the path as stored, without resolving it.
  read->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
  EXPECT_STREQ(text, L"C:\\Thornvale\\Launcher.exe");
  read->GetWorkingDirectory(text, MAX_PATH);
  EXPECT_STREQ(text, L"C:\\Thornvale\\");
  read->GetDescription(text, MAX_PATH);
  EXPECT_EQ(win32::Narrow(text, wcslen(text)), link.description);
  int index = -1;
  read->GetIconLocation(text, MAX_PATH, &index);
  EXPECT_STREQ(text, L"C:\\Thornvale\\Launcher.exe");
  EXPECT_EQ(index, 0);
}

TEST(Win32System, VersionOfTheBuiltExecutableIsTheBuildSetting) {
  const std::string exe = win32_test::ExecutableFolder() + "Launcher.exe";
  std::optional<seam::FileVersion> v = Services().system.ReadFileVersion(exe);
  ASSERT_TRUE(v);
  unsigned a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(std::sscanf(build_settings::kLauncherVersion, "%u.%u.%u.%u", &a, &b, &c, &d), 4);
  EXPECT_EQ(v->most, (a << 16) | b);
  EXPECT_EQ(v->least, (c << 16) | d);
}

TEST(Win32System, AFileWithoutVersionInformationHasNone) {
  win32_test::TempFolder folder;
  const std::string path = folder.path() + "\\plain.txt";
  // A plain text file carries no version resource, so the result is an empty optional.
  Services().system.WriteNewFile(path, "no version here\r\n");
  EXPECT_FALSE(Services().system.ReadFileVersion(path));
}

TEST(Win32System, FilesFoldersAndCopies) {
  win32_test::TempFolder folder;
  const std::string sub = folder.path() + "\\Thornvale";
  EXPECT_FALSE(Services().system.DirectoryExists(sub));
  EXPECT_TRUE(Services().system.MakePrivateDirectory(sub));
  EXPECT_TRUE(Services().system.DirectoryExists(sub));
  // Making a folder that already exists counts as success.
  EXPECT_TRUE(Services().system.MakePrivateDirectory(sub)) << "an existing folder of the user's";
  const seam::FolderFacts facts = Services().system.InspectFolder(sub);
  EXPECT_TRUE(facts.exists && facts.own && !facts.link);
  EXPECT_FALSE(Services().system.InspectFolder(sub + "\\missing").exists);
  Services().system.WriteNewFile(sub + "\\a.bat", "echo one\r\n");
  Services().system.WriteNewFile(sub + "\\b.bat", "echo two\r\n");
  // The copy overwrites the existing b.bat with a.bat's bytes. A missing source returns false, and
  // WriteNewFile throws SystemError rather than creating missing parent folders.
  EXPECT_TRUE(Services().system.CopyFileReplacing(sub + "\\a.bat", sub + "\\b.bat"));
  std::ifstream in(sub + "\\b.bat", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "echo one\r\n");
  EXPECT_FALSE(Services().system.CopyFileReplacing(sub + "\\missing", sub + "\\c.bat"));
  EXPECT_THROW(Services().system.WriteNewFile(sub + "\\no\\such\\folder\\x", ""),
               seam::SystemError);
}

TEST(Win32System, DrivesAndFreeSpace) {
  std::vector<seam::Drive> drives = Services().system.Drives();
  ASSERT_FALSE(drives.empty());
  bool has_c = false;
  for (const seam::Drive& d : drives) {
    // Drive roots are the letter and colon only, with no trailing backslash.
    EXPECT_EQ(d.root.size(), 2u);
    if (d.root == "C:") {
      has_c = true;
      EXPECT_EQ(d.kind, seam::DriveKind::Fixed);
      EXPECT_TRUE(d.keeps_permissions);
      std::optional<seam::FreeSpace> space = Services().system.DiskFreeSpace("C:");
      ASSERT_TRUE(space);
      EXPECT_GT(space->bytes_per_sector, 0u);
    }
  }
  EXPECT_TRUE(has_c);
  // Q: is expected not to exist here, so no free space is reported.
  EXPECT_FALSE(Services().system.DiskFreeSpace("Q:"));
}

TEST(Win32System, SingleInstanceMutexAndAtoms) {
  // The result tells whether the name was already taken: the first call creates the mutex and gets
  // false, and the second, in the same process, gets true.
  EXPECT_FALSE(Services().system.CreateSingleInstanceMutex("Win32BackendTest_Mutex"));
  EXPECT_TRUE(Services().system.CreateSingleInstanceMutex("Win32BackendTest_Mutex"));
  std::uint16_t atom = Services().system.AddGlobalAtom("Win32BackendTest_Atom");
  // Global string atoms are numbered from 0xC000 upward; once deleted, the name is no longer
  // found.
  EXPECT_GE(atom, 0xC000);
  Services().system.DeleteGlobalAtom(atom);
  EXPECT_EQ(GlobalFindAtomA("Win32BackendTest_Atom"), 0);
}

TEST(Win32System, ExecutablePathAndDesktop) {
  // An rfind at position 0 that returns 0 is a starts-with test on the executable's folder.
  EXPECT_EQ(Services().process.ExecutablePath().rfind(win32_test::ExecutableFolder(), 0), 0u);
  std::string desktop = Services().system.DesktopFolder();
  EXPECT_FALSE(desktop.empty());
  EXPECT_TRUE(Services().system.DirectoryExists(desktop));
}

TEST(Win32System, HiddenScriptRunsOnItsOwn) {
  win32_test::TempFolder folder;
  const std::string script = folder.path() + "\\_run.bat";
  const std::string marker = folder.path() + "\\ran.txt";
  Services().system.WriteNewFile(script, "echo done> \"" + marker + "\"\r\n");
  // The script runs hidden and is not waited for, so the test pumps messages for up to 20 s until
  // its marker file appears. A script that does not exist makes the start return false.
  ASSERT_TRUE(Services().process.StartScriptHidden(script));
  EXPECT_TRUE(win32_test::PumpUntil(
      [&] { return GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES; }, 20000));
  EXPECT_FALSE(Services().process.StartScriptHidden(folder.path() + "\\missing.bat"));
}

}  // namespace
