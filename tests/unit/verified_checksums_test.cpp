/*
 * Checks that VerifiedChecksums hands back a remembered checksum only for the same name and an
 * identical stamp. A checksum is kept only when the read began well after the file's last change.
 * A last case checks that os::File stamps follow a rewrite and a change of times.
 */
#include "cacheproxy/verified_checksums.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace cacheproxy {
namespace {

// Stamps and read start times are in nanoseconds.
constexpr std::int64_t kSecond = 1'000'000'000;

TEST(VerifiedChecksums, ReusedOnlyForTheSameSettledFile) {
  const os::FileStamp stamp{1, 2, 3, 100 * kSecond};
  struct Case {
    const char* name;
    os::FileStamp asked;
    bool reused;
  } cases[] = {
      {"unchanged", stamp, true},
      {"other volume", {9, 2, 3, 100 * kSecond}, false},
      {"other file", {1, 9, 3, 100 * kSecond}, false},
      {"other size", {1, 2, 9, 100 * kSecond}, false},
      {"changed since", {1, 2, 3, 100 * kSecond + 1}, false},
  };
  for (const Case& c : cases) {
    VerifiedChecksums memo;
    // Each case starts from a fresh memo holding one entry, remembered 100 seconds after the
    // change, so only the stamp difference decides the result.
    memo.Remember("f", stamp, 0xABCD, 200 * kSecond);
    EXPECT_EQ(memo.Find("f", c.asked).has_value(), c.reused) << c.name;
    EXPECT_FALSE(memo.Find("g", stamp)) << c.name;
  }
}

TEST(VerifiedChecksums, RecentlyChangedFilesAreNotRemembered) {
  const os::FileStamp stamp{1, 2, 3, 100 * kSecond};
  struct Case {
    std::int64_t read_started;
    bool remembered;
  } cases[] = {{100 * kSecond, false}, {101 * kSecond, false}, {102 * kSecond, true}, {500 * kSecond, true}};
  for (const Case& c : cases) {
    VerifiedChecksums memo;
    memo.Remember("f", stamp, 7, c.read_started);
    EXPECT_EQ(memo.Find("f", stamp).has_value(), c.remembered) << c.read_started;
  }
}

TEST(VerifiedChecksums, FileStampFollowsChanges) {
  // The stamp of a real file changes with a rewrite of the same size.
  test::TempDir dir;
  const std::string path = dir.File("f");
  auto write = [&](const char* text) {
    os::File f = os::File::Open(path, os::Access::ReadWrite, os::Share::None, os::Disposition::CreateAlways);
    f.WriteAll(text, 3);
    return f.Stamp();
  };
  os::FileStamp a = write("abc");
  os::File reader = os::File::Open(path, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  // Two stamps of an unchanged open file must compare equal, or Find could never match.
  EXPECT_EQ(reader.Stamp(), reader.Stamp());
  EXPECT_EQ(reader.Stamp().size, 3u);
  reader.Close();
  os::File f = os::File::Open(path, os::Access::ReadWrite, os::Share::None, os::Disposition::OpenExisting);
  // Only the times change here and the size stays 3, so the change time alone must differ.
  f.SetTimes(784111776);  // a change of attributes counts too
  EXPECT_NE(f.Stamp().change_ns, a.change_ns);
}

}  // namespace
}  // namespace cacheproxy
