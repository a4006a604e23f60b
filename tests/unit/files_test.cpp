/*
 * Checks os::File opens under access and share modes, creation dispositions and appends, and the
 * durable rename, timestamps and folder helpers. It also checks cacheproxy's FileChecksum and
 * IsFileInUse against files that are missing, empty, read-only or held open. Each test works in
 * its own test::TempDir, and handles close when they leave scope, so later opens see the file free
 * again.
 */
#include "os/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "test_support.h"

namespace {

using os::Access;
using os::Disposition;
using os::File;
using os::Share;

// A second open succeeds only if its access fits the held share and its share allows the held
// access. For example, a held reader with Share::Read refuses a second ReadWrite.
TEST(Files, ShareModesDecideASecondOpen) {
  test::TempDir dir;
  dir.Write("f", "abc");
  const std::string f = dir.File("f");
  struct Case {
    Access held_access;
    Share held_share;
    Access access;
    Share share;
    bool opens;
  } cases[] = {
      {Access::Read, Share::ReadWrite, Access::Read, Share::ReadWrite, true},
      {Access::Read, Share::ReadWrite, Access::ReadWrite, Share::None, false},  // the in-use test
      {Access::Read, Share::Read, Access::Read, Share::ReadWrite, true},  // a hit being served
      {Access::Read, Share::Read, Access::ReadWrite, Share::ReadWrite,
       false},  // no writer beside it
      {Access::ReadWrite, Share::None, Access::Read, Share::ReadWrite, false},  // a capture
      {Access::ReadWrite, Share::ReadWrite, Access::Read, Share::Read, false},  // a writer exists
      {Access::ReadWrite, Share::ReadWrite, Access::Read, Share::ReadWrite, true},
  };
  for (const Case& c : cases) {
    File held = File::Open(f, c.held_access, c.held_share, Disposition::OpenExisting);
    ASSERT_TRUE(held);
    File second = File::Open(f, c.access, c.share, Disposition::OpenExisting);
    // Held and second close at the end of each iteration, so every case starts with the file free;
    // the exclusive open after the loop proves that.
    EXPECT_EQ(second.valid(), c.opens)
        << int(c.held_access) << int(c.held_share) << int(c.access) << int(c.share);
  }
  EXPECT_TRUE(File::Open(f, Access::ReadWrite, Share::None,
                         Disposition::OpenExisting));  // all closed again
}

// CreateAlways that the held share refuses must fail before truncating, so the content is still
// "abc" once the holder closes.
TEST(Files, RefusedCreateLeavesTheFileAlone) {
  test::TempDir dir;
  dir.Write("f", "abc");
  File held = File::Open(dir.File("f"), Access::Read, Share::Read, Disposition::OpenExisting);
  EXPECT_FALSE(
      File::Open(dir.File("f"), Access::ReadWrite, Share::None, Disposition::CreateAlways));
  held.Close();
  EXPECT_EQ(dir.Read("f"), "abc");
}

TEST(Files, InUseAndChecksum) {
  test::TempDir dir;
  dir.Write("abc", "abc");
  dir.Write("empty", "");
  dir.Write("ro", "abc");
  test::SetReadOnly(dir.File("ro"), true);
  const std::string abc = dir.File("abc");

  // Checksums come back as eight uppercase hex digits, and an empty file gives all zeros. A
  // missing file, one without write permission, or one held open gives an empty string instead.
  EXPECT_EQ(cacheproxy::FileChecksum(abc), "352441C2");
  EXPECT_EQ(cacheproxy::FileChecksum(dir.File("empty")), "00000000");
  EXPECT_EQ(cacheproxy::FileChecksum(dir.File("missing")), "");
  EXPECT_FALSE(cacheproxy::IsFileInUse(dir.File("missing")));
  EXPECT_FALSE(cacheproxy::IsFileInUse(abc));
  // Without write permission a file counts as in use, also for root.
  EXPECT_TRUE(cacheproxy::IsFileInUse(dir.File("ro")));
  EXPECT_EQ(cacheproxy::FileChecksum(dir.File("ro")), "");
  {
    // Even with full sharing, an open reader makes the file count as in use and blocks the
    // checksum; once it leaves scope, the file is free again.
    File reader = File::Open(abc, Access::Read, Share::ReadWrite, Disposition::OpenExisting);
    EXPECT_TRUE(cacheproxy::IsFileInUse(abc));
    EXPECT_EQ(cacheproxy::FileChecksum(abc), "");
  }
  EXPECT_FALSE(cacheproxy::IsFileInUse(abc));
}

// The temporary names another account could prepare: a new file is made
// only where nothing stood, an appended one only as a plain file, never
// through a link planted under the name.
TEST(Files, NewAndAppendedFilesNeverGoThroughALink) {
  test::TempDir dir;
  File created =
      File::Open(dir.File("new"), Access::ReadWrite, Share::None, Disposition::CreateNew);
  ASSERT_TRUE(created);
  created.WriteAll("one", 3);
  ASSERT_TRUE(created.Sync());
  created.Close();
  // CreateNew refuses a name that already exists and leaves its content alone.
  EXPECT_FALSE(File::Open(dir.File("new"), Access::ReadWrite, Share::None, Disposition::CreateNew));
  EXPECT_EQ(dir.Read("new"), "one");

  for (const char* more : {"two", "three"}) {
    // Each Append open writes after what is already there, and its handle closes at the end of the
    // iteration before the next one.
    File appended =
        File::Open(dir.File("new"), Access::ReadWrite, Share::Read, Disposition::Append);
    ASSERT_TRUE(appended);
    appended.WriteAll(more, std::strlen(more));
  }
  EXPECT_EQ(dir.Read("new"), "onetwothree");

  dir.Write("target", "keep");
  std::error_code ec;
  std::filesystem::create_symlink(dir.File("target"), dir.File("link"), ec);
  std::filesystem::create_symlink(dir.File("nowhere"), dir.File("dangling"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  for (const char* name : {"link", "dangling"}) {
    SCOPED_TRACE(name);
    for (Disposition d : {Disposition::CreateNew, Disposition::Append}) {
      File f = File::Open(dir.File(name), Access::ReadWrite, Share::None, d);
      EXPECT_FALSE(f) << int(d);
      // The write runs only if the open wrongly succeeded, so the damage would show in the target
      // checks below.
      if (f) f.WriteAll("bad", 3);
    }
  }
  EXPECT_EQ(dir.Read("target"), "keep");
  // Opening through the dangling link must not create the file it points at.
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
}

TEST(Files, DurableRenameReplacesTheOldFile) {
  test::TempDir dir;
  dir.Write("old", "old");
  dir.Write("staged", "new");
  ASSERT_TRUE(os::RenameDurably(dir.File("staged"), dir.File("old")));
  EXPECT_EQ(dir.Read("old"), "new");
  EXPECT_FALSE(os::FileExists(dir.File("staged")));
  // The source is gone after the first rename, so a repeat fails instead of touching the
  // destination.
  EXPECT_FALSE(os::RenameDurably(dir.File("staged"), dir.File("old")));
}

TEST(Files, TimesAndFolders) {
  test::TempDir dir;
  ASSERT_TRUE(os::CreateDirectories(dir.File("a/b/c")));
  // CreateDirectories makes all missing parents, and a second call on an existing path still
  // reports success.
  EXPECT_TRUE(os::CreateDirectories(dir.File("a/b/c")));
  File f =
      File::Open(dir.File("a/b/c/x"), Access::ReadWrite, Share::None, Disposition::CreateAlways);
  ASSERT_TRUE(f);
  f.WriteAll("hello", 5);
  EXPECT_EQ(f.Size(), 5u);
  // Times set through the open handle survive the Close. LastWriteTime yields nothing for a
  // missing path or a folder, and FileExists is false for a folder.
  ASSERT_TRUE(f.SetTimes(784111776));
  f.Close();
  EXPECT_EQ(os::LastWriteTime(dir.File("a/b/c/x")), 784111776);
  EXPECT_TRUE(os::FileExists(dir.File("a/b/c/x")));
  EXPECT_FALSE(os::FileExists(dir.File("a/b/c")));
  EXPECT_FALSE(os::LastWriteTime(dir.File("missing")));
  EXPECT_FALSE(os::LastWriteTime(dir.File("a/b/c")));  // a folder
}

}  // namespace
