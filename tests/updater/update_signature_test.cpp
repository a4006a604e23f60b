// The publisher's signature (its line, the key, the platform's verifier),
// the executable's version and the launcher's log.
#include "update_signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "build_settings.h"
#include "launcher_log.h"
#include "os/files.h"
#include "seam/executable_version.h"
#include "seam/process.h"
#include "signed_fixtures.h"
#include "test_support.h"

namespace {

using namespace lal_Update;
namespace fx = signed_fixtures;

TEST(UpdateSignature, SignatureLines) {
  const std::string line = fx::kByPublisher.substr(0, 88);
  const std::string good[] = {line, line + "\n", line + "\r\n"};
  const std::string bad[] = {
      "",
      "\n",
      line.substr(0, 87),
      line.substr(0, 86),
      line + "\n\n",
      line + " ",
      " " + line,
      line.substr(0, 40) + "\n" + line.substr(40),
      line.substr(0, 85) + "B==",  // bits beyond the 64 bytes
      line.substr(0, 84) + "A===",
      line.substr(0, 10) + "*" + line.substr(11),
      line + line,
  };
  for (const std::string& g : good) EXPECT_TRUE(ParseSignatureLine(g)) << g;
  for (const std::string& b : bad) EXPECT_FALSE(ParseSignatureLine(b)) << b;
}

TEST(UpdateSignature, PlatformVerifiesOnlyTheSignedBytesUnderTheKey) {
  std::optional<seam::EcPublicPoint> key = PointFromHex(fx::kPublisherPoint);
  ASSERT_TRUE(key);
  std::optional<seam::EcSignature> by_publisher = ParseSignatureLine(fx::kByPublisher);
  std::optional<seam::EcSignature> by_other = ParseSignatureLine(fx::kByOther);
  ASSERT_TRUE(by_publisher && by_other);
  EXPECT_TRUE(seam::VerifyEcdsaP256Sha256(*key, fx::kManifest, *by_publisher));
  std::string flipped = fx::kManifest;
  flipped[10] ^= 1;
  EXPECT_FALSE(seam::VerifyEcdsaP256Sha256(*key, flipped, *by_publisher));
  EXPECT_FALSE(seam::VerifyEcdsaP256Sha256(*key, fx::kManifest + " ", *by_publisher));
  EXPECT_FALSE(seam::VerifyEcdsaP256Sha256(*key, fx::kManifest, *by_other));
  seam::EcSignature zero{};
  EXPECT_FALSE(seam::VerifyEcdsaP256Sha256(*key, fx::kManifest, zero));
  // A point that is not on the curve is no key at all.
  seam::EcPublicPoint off_curve = *key;
  off_curve[63] ^= 1;
  EXPECT_FALSE(seam::VerifyEcdsaP256Sha256(off_curve, fx::kManifest, *by_publisher));
}

TEST(UpdateSignature, KeysFromHexAndPem) {
  EXPECT_FALSE(PointFromHex(""));
  EXPECT_FALSE(PointFromHex(fx::kPublisherPoint.substr(2)));
  EXPECT_FALSE(PointFromHex("zz" + fx::kPublisherPoint.substr(2)));
  // The PEM of a P-256 key is its fixed header and the point, in base64.
  std::string der(
      "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce"
      "\x3d\x03\x01\x07\x03\x42\x00\x04",
      27);
  std::optional<seam::EcPublicPoint> point = PointFromHex(fx::kPublisherPoint);
  ASSERT_TRUE(point);
  der.append(point->begin(), point->end());
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 91 bytes: thirty groups of three and one byte, padded with "==".
  ASSERT_EQ(der.size() % 3, 1u);
  const std::size_t bytes = der.size();
  der += std::string(2, '\0');
  std::string base64;
  for (std::size_t i = 0; i < bytes; i += 3) {
    unsigned v = unsigned((unsigned char)der[i]) << 16 | unsigned((unsigned char)der[i + 1]) << 8 |
                 unsigned((unsigned char)der[i + 2]);
    for (int k = 18; k >= 0; k -= 6) base64 += kDigits[(v >> k) & 63];
  }
  base64.replace(base64.size() - 2, 2, "==");
  const std::string pem = "-----BEGIN PUBLIC KEY-----\n" + base64.substr(0, 64) + "\n" +
                          base64.substr(64) + "\n-----END PUBLIC KEY-----\n";
  EXPECT_EQ(PointFromPem(pem), point);
  EXPECT_FALSE(PointFromPem("-----BEGIN PUBLIC KEY-----\n" + base64.substr(4) +
                            "\n-----END PUBLIC KEY-----\n"));
  EXPECT_FALSE(PointFromPem("not a key"));
}

TEST(ExecutableVersion, Texts) {
  EXPECT_TRUE(seam::ParseFileVersion("1.2.3.4"));
  EXPECT_EQ(seam::ParseFileVersion("1.1.3.1")->most, (1u << 16) | 1u);
  EXPECT_EQ(seam::ParseFileVersion("65535.0.0.7")->least, 7u);
  const std::string bad[] = {"",       "1.2.3",    "1.2.3.4.5", "1.2.3.65536",
                             "1.2..4", "1.2.3.4 ", "a.b.c.d"};
  for (const std::string& b : bad) EXPECT_FALSE(seam::ParseFileVersion(b)) << b;
  EXPECT_TRUE(
      seam::IsLower(*seam::ParseFileVersion("1.0.0.9"), *seam::ParseFileVersion("1.0.1.0")));
  EXPECT_FALSE(
      seam::IsLower(*seam::ParseFileVersion("1.0.1.0"), *seam::ParseFileVersion("1.0.1.0")));
  EXPECT_FALSE(
      seam::IsLower(*seam::ParseFileVersion("2.0.0.0"), *seam::ParseFileVersion("1.9.9.9")));
}

// The stand-in launcher carries the build's version as the launcher does
// (the version resource, or the embedded text), readable without running it.
TEST(ExecutableVersion, ReadFromTheFile) {
  std::string self = seam::OpenProcess()->ExecutablePath();
  std::string folder = self.substr(0, self.find_last_of(os::kPathSeparator) + 1);
#ifdef _WIN32
  const std::string marker = folder + "updater_marker.exe";
#else
  const std::string marker = folder + "updater_marker";
#endif
  std::optional<seam::FileVersion> version = seam::ReadExecutableVersion(marker);
  std::optional<seam::FileVersion> built = seam::ParseFileVersion(build_settings::kLauncherVersion);
  ASSERT_TRUE(version && built);
  EXPECT_EQ(version->most, built->most);
  EXPECT_EQ(version->least, built->least);
  test::TempDir dir;
  dir.Write("plain", "no version in here");
  EXPECT_FALSE(seam::ReadExecutableVersion(dir.File("plain")));
  EXPECT_FALSE(seam::ReadExecutableVersion(dir.File("missing")));
}

TEST(LauncherLog, LinesWithTimeStampsAndOneOlderFile) {
  test::TempDir dir;
  LauncherLog log(dir.File("launcher.log"), 400);
  log.Write("first\nforged line");
  const std::string text = test::ReadFile(dir.File("launcher.log"));
  // "2026-12-16 11:30:05 first forged line\n"
  ASSERT_EQ(text.size(), 20 + 18u) << text;
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(text.substr(20), "first forged line\n");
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
  for (const Case& c : cases)
    EXPECT_EQ(lal_Update::LogSafeText(c.text, c.limit), c.logged) << c.text;
}

// One enormous entry name makes one line of the line limit; a link planted
// under the log's name is never written through.
TEST(LauncherLog, LongLinesAreCutAndLinksAreNotFollowed) {
  test::TempDir dir;
  LauncherLog log(dir.File("launcher.log"));
  log.Write("entry " + std::string(1500000, 'n'));
  const std::string text = test::ReadFile(dir.File("launcher.log"));
  EXPECT_EQ(text.size(), lal_Update::kLogLineLimit + 1);
  EXPECT_EQ(text.back(), '\n');

  dir.Write("elsewhere", "keep");
  std::error_code ec;
  std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("linked.log"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  LauncherLog(dir.File("linked.log")).Write("through the link");
  EXPECT_EQ(test::ReadFile(dir.File("elsewhere")), "keep");
}

TEST(LauncherLog, WholeLinesFromManyThreads) {
  test::TempDir dir;
  LauncherLog log(dir.File("launcher.log"));
  std::vector<std::thread> threads;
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
