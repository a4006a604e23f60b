// The publisher's signature (its line, the key, the platform's verifier),
// the executable's version.
#include "updater/update_signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "generated/build_settings.h"
#include "generated/signed_fixtures.h"
#include "os/files.h"
#include "seam/executable_version.h"
#include "seam/process.h"
#include "tests/unit/test_support.h"

namespace {

using namespace lal_Update;
namespace fx = signed_fixtures;

TEST(UpdateSignature, SignatureLines) {
  // The fixture's first 88 characters are one signature line: 64 bytes in base64, ending in "==".
  // Only one trailing "\n" or "\r\n" is accepted. Truncation, stray whitespace, a broken line, a
  // character outside base64, padding that encodes extra bits, or a doubled line must fail.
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
  // Verification must fail for a bit flipped at byte 10, a trailing space, and the other signer's
  // signature.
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
  // PointFromHex must refuse the empty text, the point's hex with its first two characters
  // removed, and non-hex digits.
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
  // Two zero bytes let the last group read past the 91 real bytes. That group holds one real byte,
  // so its last two characters are replaced by "==", giving 31·4=124 characters.
  der += std::string(2, '\0');
  std::string base64;
  for (std::size_t i = 0; i < bytes; i += 3) {
    unsigned v = unsigned((unsigned char)der[i]) << 16 | unsigned((unsigned char)der[i + 1]) << 8 |
                 unsigned((unsigned char)der[i + 2]);
    for (int k = 18; k >= 0; k -= 6) base64 += kDigits[(v >> k) & 63];
  }
  base64.replace(base64.size() - 2, 2, "==");
  // Lines are wrapped at 64 characters, giving a 64-character line and a 60-character line.
  const std::string pem = "-----BEGIN PUBLIC KEY-----\n" + base64.substr(0, 64) + "\n" +
                          base64.substr(64) + "\n-----END PUBLIC KEY-----\n";
  EXPECT_EQ(PointFromPem(pem), point);
  // Dropping the first four base64 characters (three bytes) must make the key unreadable.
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
  // Both halves must match the version the build was configured with. A file with no version and a
  // missing file both give no value.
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

}  // namespace
