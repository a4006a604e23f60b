// RunUpdateCheck against a real HTTP server on loopback, with manifests built
// here and a host that records the question, the script and the shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "fake_update_host.h"
#include "generated/signed_fixtures.h"
#include "installation/install_paths.h"
#include "installation/launcher_log.h"
#include "os/files.h"
#include "seam/digest.h"
#include "seam/process.h"
#include "update_server.h"
#include "updater/lal_Update.h"
#include "updater/local_hash.h"
#include "updater/manifest_order.h"
#include "updater/update_manifest.h"
#include "updater/update_paths.h"
#include "updater/update_script.h"
#include "updater/update_signature.h"

namespace {

using namespace lal_Update;
using installation::CacheRootBeside;
using installation::kExecutableName;
using installation::LauncherLog;
using installation::ShellQuoted;
using test::Entry;
using test::Manifest;
using test::Md5Hex;
using test::Sha256Hex;
using test::StrongEntry;

// kExe is a std::string so it concatenates directly with paths.
const std::string kExe = kExecutableName;
// Manifest paths use backslashes, which ManifestFilePath turns into the platform separator, so
// this climbs from CacheRoot to the executable's folder.
const std::string kUp = "..\\";  // from CacheRoot back to the executable's folder

// tolower goes through unsigned char, so bytes above 127 are handled.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The test's executables are texts; their version follows "version=".
std::optional<seam::FileVersion> TextVersion(const std::string& path) {
  std::string text = test::ReadFile(path);
  std::size_t at = text.find("version=");
  if (at == std::string::npos) return std::nullopt;
  return seam::ParseFileVersion(
      text.substr(at + 8, text.find_first_not_of("0123456789.", at + 8) - (at + 8)));
}

// Waits (at most half a minute) until ready() holds.
template <typename F>
bool Eventually(F ready) {
  // 3000 tries of 10 ms is the half minute. The condition is checked before each sleep, so one
  // already true returns at once.
  for (int i = 0; i < 3000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  // Every test starts with the old executable in "game" under its own temporary folder.
  void SetUp() override { UseFolder("game"); }

  // The executable lives in dir/<folder>/ with its old bytes.
  void UseFolder(const std::string& folder) {
    // CacheRoot is derived from the executable's path, so UseFolder also moves where data files,
    // the staged copy and the script go.
    exe_ = dir_.path() + folder + os::kPathSeparator + kExe;
    root_ = CacheRootBeside(exe_);
    test::WriteFile(exe_, kOldExe);
  }

  UpdateSettings Settings() {
    UpdateSettings s{server_.base(), exe_, http_};
    s.public_key = key_;
    s.max_download_bytes = limit_;
    s.running_version = seam::ParseFileVersion("1.0.0.1");
    s.read_version = TextVersion;
    s.log = &log_;
    s.progress = &progress_;
    return s;
  }
  UpdateOutcome Run() {
    // A new UpdateCheck for each run, so only what is on disk and in host_ carries from one run to
    // the next.
    UpdateCheck check(Settings(), host_);
    return check.Run();
  }
  std::string LogText() { return test::ReadFile(log_.path()); }

  // The entries are wrapped by test::Manifest and put under the manifest name.
  void Publish(const std::string& entries) { server_.Put(kManifestName, Manifest(entries)); }
  std::string ExeEntry(const std::string& hash, const std::string& path = kUp) {
    return Entry(kExe, path, hash);
  }
  // Publishes the new executable and a manifest that lists it.
  void PublishNewExe() {
    server_.Put(kExe, kNewExe);
    Publish(ExeEntry(Md5Hex(kNewExe)));
  }
  // Counts every target the server has seen, the manifest requests included.
  int Requests() { return int(server_.targets().size()); }
  int RequestsFor(const std::string& name) { return server_.CountOf("/update/" + name); }
  // The new executable is downloaded into CacheRoot under its own name, and the script copies it
  // from there.
  std::string Staged() { return root_ + kExe; }
  // Builds the script the updater must write, with one copy from the staged file to each manifest
  // path. On POSIX the script also takes the host's process id.
  std::string ExpectedScript(const std::vector<std::string>& paths) {
    std::vector<ScriptCopy> copies;
    for (const std::string& p : paths)
      copies.push_back({root_ + kExe, ManifestFilePath(root_, p, kExe)});
#ifdef _WIN32
    return UpdateBatchScript(exe_, copies);
#else
    return UpdateShellScript(exe_, copies, host_.pid);
#endif
  }

  const std::string kOldExe = "old launcher build version=1.0.0.1";
  const std::string kNewExe = "new launcher build version=1.0.0.2";
  test::TempDir dir_;
  test::UpdateServer server_;
  test::FakeUpdateHost host_;
  seam::HttpSettings http_;
  std::string exe_, root_;
  std::optional<seam::EcPublicPoint> key_;
  // The updater's own maximum, which single cases lower.
  std::uint64_t limit_ = kMaxDownloadBytes;
  // The log lives in the test's temporary folder, so a test reads only its own lines.
  LauncherLog log_{dir_.path() + "test.log"};
  // -1 means no file is being fetched.
  std::atomic<int> progress_{-1};
};

// Entries lacking a path, a name or a hash, bare elements, and a manifest with no entries are
// passed over. Only the manifest is requested, nothing is asked or ended, and the manifest is
// still saved in CacheRoot.
TEST_F(UpdateCheckTest, NothingUsableEndsWithTheManifestRequestOnly) {
  const std::string manifests[] = {
      "",
      "<!-- no entries -->\r\ntext between\r\n",
      Entry(kExe, "", "X") + Entry("", ".\\", "X") + Entry("a.dat", ".\\", "") +
          "<file name=\"b.dat\"/>",
  };
  for (const std::string& entries : manifests) {
    server_.Put(kManifestName, "<?xml version=\"1.0\"?><update name=\"a\" path=\"b\" hash=\"c\">" +
                                   entries + "</update>");
    int before = Requests();
    EXPECT_EQ(Run(), UpdateOutcome::Current) << entries;
    // Exactly one new request per run, the manifest.
    EXPECT_EQ(Requests(), before + 1) << entries;
  }
  EXPECT_EQ(host_.questions, 0);
  EXPECT_EQ(host_.ended, 0);
  EXPECT_TRUE(os::FileExists(root_ + kManifestName));
}

// Each manifest target must start with "/update/update_new.xml?v=", which is 25 characters,
// followed by a number from 0 to 9999.
TEST_F(UpdateCheckTest, ManifestRequestCarriesANumber) {
  Publish("");
  for (int i = 0; i < 5; ++i) Run();
  for (const std::string& target : server_.targets()) {
    ASSERT_EQ(target.rfind("/update/update_new.xml?v=", 0), 0u) << target;
    int n = std::stoi(target.substr(25));
    EXPECT_TRUE(n >= 0 && n <= 9999) << target;
  }
}

// A data file whose MD5 already matches is not requested. One that differs is fetched and replaced
// without asking. The second run finds both current, so filesversion.dat is still requested only
// once.
TEST_F(UpdateCheckTest, ChangedDataFilesAreReplacedSilently) {
  test::WriteFile(root_ + "filesversion.dat", "old map");
  test::WriteFile(root_ + "same.dat", "unchanged");
  server_.Put("filesversion.dat", "new map");
  Publish(Entry("filesversion.dat", ".\\", Md5Hex("new map")) +
          Entry("same.dat", ".\\", Md5Hex("unchanged")));
  EXPECT_EQ(Run(), UpdateOutcome::UpdatedDataFiles);
  EXPECT_EQ(test::ReadFile(root_ + "filesversion.dat"), "new map");
  EXPECT_EQ(RequestsFor("same.dat"), 0);
  EXPECT_EQ(host_.questions, 0);
  EXPECT_EQ(Run(), UpdateOutcome::Current);
  EXPECT_EQ(RequestsFor("filesversion.dat"), 1);
}

// Values may be attributes or child elements, named in any case, under any root and element names.
TEST_F(UpdateCheckTest, ValuesAsAttributesOrElementsInAnyCase) {
  server_.Put("a.dat", "A");
  server_.Put("b.dat", "B");
  server_.Put(kManifestName,
              "<?xml version=\"1.0\"?>\r\n<list>\r\n"
              "  <item NAME=\"a.dat\"><Path>.\\</Path><HASH>" +
                  Md5Hex("A") +
                  "</HASH></item>\r\n"
                  "  <x><name>b.dat</name><path>.\\</path><hash>" +
                  Md5Hex("B") +
                  "</hash></x>\r\n"
                  "</list>\r\n");
  EXPECT_EQ(Run(), UpdateOutcome::UpdatedDataFiles);
  EXPECT_EQ(test::ReadFile(root_ + "a.dat"), "A");
  EXPECT_EQ(test::ReadFile(root_ + "b.dat"), "B");
}

// Only the exact executable name counts as the executable. With its first letter's case flipped it
// is handled as a data file and written into CacheRoot, and nothing is asked.
TEST_F(UpdateCheckTest, ExecutableNameInOtherCaseIsADataFile) {
  std::string other = kExe;
  other[0] = char(std::islower(other[0]) ? std::toupper(other[0]) : std::tolower(other[0]));
  server_.Put(other, kNewExe);
  Publish(Entry(other, kUp, Md5Hex(kNewExe)));
  EXPECT_EQ(Run(), UpdateOutcome::UpdatedDataFiles);
  EXPECT_EQ(host_.questions, 0);
  EXPECT_EQ(test::ReadFile(root_ + other), kNewExe);
}

// A lower-case hash never counts as current, so both files are fetched again on every run and the
// player is asked each time.
TEST_F(UpdateCheckTest, LowerCaseHashNeverMatches) {
  server_.Put("a.dat", "A");
  server_.Put(kExe, kNewExe);
  Publish(Entry("a.dat", ".\\", Lower(Md5Hex("A"))) + ExeEntry(Lower(Md5Hex(kNewExe))));
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(Run(), UpdateOutcome::Declined);
    EXPECT_EQ(RequestsFor("a.dat"), i);
    EXPECT_EQ(RequestsFor(kExe), i);
    EXPECT_EQ(host_.questions, i);
  }
}

// "not file" and "error hash" are the texts compared for a missing file and for one that cannot be
// read. The holder opens the file with no sharing so it cannot be read. Both entries count as
// current, so only the manifest is requested and nothing is created.
TEST_F(UpdateCheckTest, FixedLocalTextsMatchTheirState) {
  test::WriteFile(root_ + "locked.dat", "content");
  os::File holder = os::File::Open(root_ + "locked.dat", os::Access::ReadWrite, os::Share::None,
                                   os::Disposition::OpenExisting);
  ASSERT_TRUE(holder.valid());
  Publish(Entry("gone.dat", ".\\", "not file") + Entry("locked.dat", ".\\", "error hash"));
  EXPECT_EQ(Run(), UpdateOutcome::Current);
  EXPECT_EQ(Requests(), 1);
  EXPECT_FALSE(os::FileExists(root_ + "gone.dat"));
}

// A data file is compared where it is written, in CacheRoot: its path is
// never read, so a manifest cannot probe files elsewhere, and a second check
// fetches nothing.
TEST_F(UpdateCheckTest, DataFilePathIsNeverRead) {
  // The probe lies two levels above CacheRoot, where "..\\..\\" would lead.
  const std::string probe = dir_.path() + "probe.dat";
  struct Case {
    const char* what;
    std::string path;
    bool probe_matches;  // a file where the path points, with the entry's bytes
  };
  const Case cases[] = {
      {"foreign path, probed file matches", "..\\..\\", true},
      {"foreign path, nothing there", "..\\..\\", false},
      {"folder below CacheRoot", "elsewhere\\", false},
      {"no path at all", "", false},
  };
  server_.Put("probe.dat", "F");
  for (const Case& c : cases) {
    // Both copies are removed, so each case starts with neither.
    std::remove((root_ + "probe.dat").c_str());
    std::remove(probe.c_str());
    if (c.probe_matches) test::WriteFile(probe, "F");
    Publish(Entry("probe.dat", c.path, Md5Hex("F")));
    const int before = RequestsFor("probe.dat");
    // The first run always fetches, because the CacheRoot copy is gone, even when a matching probe
    // exists. The second run finds the CacheRoot copy current.
    EXPECT_EQ(Run(), UpdateOutcome::UpdatedDataFiles) << c.what;
    EXPECT_EQ(Run(), UpdateOutcome::Current) << c.what;
    EXPECT_EQ(RequestsFor("probe.dat"), before + 1) << c.what;
    EXPECT_EQ(test::ReadFile(root_ + "probe.dat"), "F") << c.what;
  }
  // The foreign location is never written.
  EXPECT_FALSE(os::FileExists(probe));
}

// Declining keeps the staged new copy and the old executable, writes no script, starts nothing and
// ends nothing. The question text and caption are compared byte for byte.
TEST_F(UpdateCheckTest, DeclinedUpdateKeepsTheStagedExecutable) {
  PublishNewExe();
  EXPECT_EQ(Run(), UpdateOutcome::Declined);
  EXPECT_EQ(host_.question_text, "发现新版本，是否更新游戏？");
  EXPECT_EQ(host_.question_caption, "询问");
  EXPECT_EQ(test::ReadFile(Staged()), kNewExe);
  EXPECT_EQ(test::ReadFile(exe_), kOldExe);
  EXPECT_FALSE(os::FileExists(root_ + kUpdateScriptName));
  EXPECT_TRUE(host_.started.empty());
  EXPECT_EQ(host_.ended, 0);
  // The next check finds the staged copy current and asks again.
  EXPECT_EQ(Run(), UpdateOutcome::Declined);
  // The staged copy now matches its hash, so it is not downloaded again.
  EXPECT_EQ(RequestsFor(kExe), 1);
  EXPECT_EQ(host_.questions, 2);
}

// Accepting writes the script into CacheRoot, starts it through the host and ends the process
// once.
TEST_F(UpdateCheckTest, AcceptedUpdateWritesTheScriptAndEnds) {
  PublishNewExe();
  host_.answer = true;
  EXPECT_EQ(Run(), UpdateOutcome::HandedOver);
  EXPECT_EQ(test::ReadFile(root_ + kUpdateScriptName), ExpectedScript({kUp}));
  ASSERT_EQ(host_.started.size(), 1u);
  EXPECT_EQ(host_.started[0], root_ + kUpdateScriptName);
  EXPECT_EQ(host_.ended, 1);
}

// A script that fails to start still ends the process, and the old executable stays unchanged.
TEST_F(UpdateCheckTest, ScriptThatCannotStartStillEnds) {
  PublishNewExe();
  host_.answer = true;
  host_.start_result = false;
  EXPECT_EQ(Run(), UpdateOutcome::EndedOnError);
  EXPECT_EQ(host_.ended, 1);
  EXPECT_EQ(test::ReadFile(exe_), kOldExe);
}

// "..\\.\\" names the same folder another way, so it gives a second copy line, but the player is
// asked only once.
TEST_F(UpdateCheckTest, TwoExecutableEntriesGiveTwoCopyLines) {
  server_.Put(kExe, kNewExe);
  const std::string second = "..\\.\\";
  Publish(ExeEntry(Md5Hex(kNewExe)) + ExeEntry(Md5Hex(kNewExe), second));
  host_.answer = true;
  EXPECT_EQ(Run(), UpdateOutcome::HandedOver);
  EXPECT_EQ(host_.questions, 1);
  EXPECT_EQ(test::ReadFile(root_ + kUpdateScriptName), ExpectedScript({kUp, second}));
}

// A space, a percent sign and an apostrophe in the folder must come out quoted: after a double
// quote on Windows, in ShellQuoted form on POSIX.
TEST_F(UpdateCheckTest, UnusualFolderNamesAreQuotedInTheScript) {
  const std::string folders[] = {"my game", "100% game", "it's a game"};
  for (const std::string& folder : folders) {
    // UseFolder writes the old build into the new folder, so each folder starts over; the accepted
    // answer carries from the previous case.
    UseFolder(folder);
    PublishNewExe();
    host_.answer = true;
    EXPECT_EQ(Run(), UpdateOutcome::HandedOver) << folder;
    std::string script = test::ReadFile(root_ + kUpdateScriptName);
    EXPECT_EQ(script, ExpectedScript({kUp})) << folder;
#ifdef _WIN32
    EXPECT_NE(script.find("\"" + dir_.path()), std::string::npos) << script;
#else
    EXPECT_NE(script.find(ShellQuoted(root_ + kExe)), std::string::npos) << script;
#endif
  }
}

// A staged copy that already matches is not fetched, but the player is still asked.
TEST_F(UpdateCheckTest, StagedExecutableAlreadyCurrentIsNotFetched) {
  test::WriteFile(Staged(), kNewExe);
  PublishNewExe();
  EXPECT_EQ(Run(), UpdateOutcome::Declined);
  EXPECT_EQ(RequestsFor(kExe), 0);
  EXPECT_EQ(host_.questions, 1);
}

// The 404 case publishes nothing in this fixture. The time-out case holds the manifest past a 1000
// ms read timeout. Both end quietly with NoManifest.
TEST_F(UpdateCheckTest, FailedManifestRequestReturnsQuietly) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  std::string base = server_.base();
  const Case cases[] = {
      {"404", [] {}},
      {"time-out",
       [&] {
         // Settings copies http_ at each run, so the lowered timeout applies to the next Run.
         http_.read_timeout_ms = 1000;
         Publish("");
         server_.Hold("/update/update_new.xml");
       }},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(Run(), UpdateOutcome::NoManifest) << c.what;
    // Lets a held request go before the next case.
    server_.Release();
  }
  // Refused: a port where nothing listens any more.
  std::uint16_t closed;
  {
    // The listener closes at the end of the block, leaving its port with nothing listening.
    os::Socket listener = os::Socket::Listen("127.0.0.1", 0, 1);
    closed = listener.LocalEndpoint().port;
  }
  UpdateSettings settings = Settings();
  settings.server = "127.0.0.1:" + std::to_string(closed);
  UpdateCheck check(settings, host_);
  EXPECT_EQ(check.Run(), UpdateOutcome::NoManifest);
  EXPECT_EQ(host_.ended, 0);
  EXPECT_EQ(host_.questions, 0);
}

// Once a manifest has arrived, one that is not XML or has no root ends the process.
TEST_F(UpdateCheckTest, ErrorsAfterTheManifestEndTheProcess) {
  struct Case {
    const char* what;
    std::string manifest;
  };
  const Case cases[] = {
      {"not XML", "<update><file"},
      {"no root", "<?xml version=\"1.0\"?>"},
  };
  for (const Case& c : cases) {
    server_.Put(kManifestName, c.manifest);
    int ended = host_.ended;
    EXPECT_EQ(Run(), UpdateOutcome::EndedOnError) << c.what;
    EXPECT_EQ(host_.ended, ended + 1) << c.what;
  }
}

TEST_F(UpdateCheckTest, ManifestFileThatCannotBeCreatedEndsTheProcess) {
  // A folder at the manifest's own path leaves no way to create the file.
  os::CreateDirectories(root_ + kManifestName + os::kPathSeparator);
  Publish("");
  EXPECT_EQ(Run(), UpdateOutcome::EndedOnError);
  EXPECT_EQ(host_.ended, 1);
}

// A second Run started while the first is held waits for it and returns the same outcome, so one
// manifest request serves both. waiting() counts callers blocked this way.
TEST_F(UpdateCheckTest, OverlappingRunsAreSerialised) {
  Publish("");
  server_.Hold("/update/update_new.xml");
  UpdateCheck check(Settings(), host_);
  // Written by the threads and read only after they are joined.
  UpdateOutcome first{}, second{};
  std::thread a([&] { first = check.Run(); });
  ASSERT_TRUE(Eventually([&] { return server_.held() == 1; }));
  std::thread b([&] { second = check.Run(); });
  bool waited = Eventually([&] { return check.waiting() == 1; });
  // The release comes after the second caller is seen waiting. waited is asserted only after the
  // joins, so a failure cannot leave threads unjoined.
  server_.Release();
  a.join();
  b.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(first, UpdateOutcome::Current);
  EXPECT_EQ(second, UpdateOutcome::Current);
  EXPECT_EQ(server_.CountOf("/update/update_new.xml"), 1);
  // A call after the run has ended makes a run of its own.
  EXPECT_EQ(check.Run(), UpdateOutcome::Current);
  EXPECT_EQ(server_.CountOf("/update/update_new.xml"), 2);
}

// Names that are not a plain file name are passed over like empty values:
// nothing is fetched and nothing is written outside CacheRoot.
TEST_F(UpdateCheckTest, TraversalNamesArePassedOver) {
  // Each name breaks a plain-name rule: separators, a drive, a stream, "..", device names, a
  // control character or a trailing dot.
  const std::string names[] = {"../evil.dat",     "..\\evil.dat", "sub/evil.dat", "C:evil.dat",
                               "evil.dat:stream", "..",           "CON",          "nul.txt",
                               "evil\n.dat",      "evil.dat."};
  for (const std::string& name : names) {
    Publish(Entry(name, ".\\", "0123456789ABCDEF0123456789ABCDEF"));
    int before = Requests();
    EXPECT_EQ(Run(), UpdateOutcome::Current) << name;
    EXPECT_EQ(Requests(), before + 1) << name;
  }
  EXPECT_FALSE(os::FileExists(dir_.path() + "game" + os::kPathSeparator + "evil.dat"));
  EXPECT_EQ(host_.ended, 0);
}

// The executable entry counts only when its path leads to the executable's own folder. ".\\", a
// subfolder, a folder further up and a missing folder are all passed over, even though the answer
// is yes.
TEST_F(UpdateCheckTest, ExecutableEntryPointingElsewhereIsPassedOver) {
  test::WriteFile(root_ + "other" + os::kPathSeparator + kExe, "another program");
  server_.Put(kExe, kNewExe);
  const std::string paths[] = {".\\", "other\\", "..\\..\\", "missing\\"};
  for (const std::string& path : paths) {
    Publish(ExeEntry(Md5Hex(kNewExe), path));
    host_.answer = true;
    EXPECT_EQ(Run(), UpdateOutcome::Current) << path;
  }
  // Four runs, each requesting only the manifest.
  EXPECT_EQ(Requests(), 4);
  EXPECT_EQ(host_.questions, 0);
  EXPECT_FALSE(os::FileExists(root_ + kUpdateScriptName));
  EXPECT_EQ(test::ReadFile(root_ + "other" + os::kPathSeparator + kExe), "another program");
}

// A staged copy that fails the hash is fetched again, a download that fails it is refused and
// deleted, and a hash equal to the missing-file text is refused too. Only a good download is
// handed over, and only then is the player asked.
TEST_F(UpdateCheckTest, ExecutableThatDoesNotMatchItsHashIsNotRun) {
  struct Case {
    const char* what;
    std::string staged;  // empty: none staged
    std::string served;
    std::string hash;
    UpdateOutcome outcome;
  };
  const Case cases[] = {
      {"tampered download", "", "tampered", Md5Hex(kNewExe), UpdateOutcome::RefusedExecutable},
      {"tampered staged copy, tampered download", "tampered", "tampered too", Md5Hex(kNewExe),
       UpdateOutcome::RefusedExecutable},
      {"tampered staged copy, good download", "tampered", kNewExe, Md5Hex(kNewExe),
       UpdateOutcome::HandedOver},
      {"hash names a missing staged copy", "", kNewExe, "not file",
       UpdateOutcome::RefusedExecutable},
  };
  for (const Case& c : cases) {
    test::WriteFile(exe_, kOldExe);
    // The staged copy is cleared, so each case sets it exactly as stated.
    std::remove(Staged().c_str());
    if (!c.staged.empty()) test::WriteFile(Staged(), c.staged);
    server_.Put(kExe, c.served);
    Publish(ExeEntry(c.hash));
    host_.answer = true;
    int questions = host_.questions;
    EXPECT_EQ(Run(), c.outcome) << c.what;
    const bool handed = c.outcome == UpdateOutcome::HandedOver;
    EXPECT_EQ(host_.questions - questions, handed ? 1 : 0) << c.what;
    // A refused executable is deleted: nothing can hand it over later.
    EXPECT_EQ(os::FileExists(Staged()), handed) << c.what;
    EXPECT_FALSE(os::FileExists(Staged() + kDownloadSuffix)) << c.what;
  }
  EXPECT_EQ(test::ReadFile(exe_), kOldExe);
}

// Each bad download is refused on its own: the old file stays byte for
// byte, its temporary file is gone, the run goes on with the next entry,
// and nothing ends the process or asks the player.
TEST_F(UpdateCheckTest, EveryDownloadIsVerifiedBeforeItIsUsed) {
  // Each case serves one bad file followed by a good next.dat, with the answer set to yes. Every
  // refusal must leave the outcome at RefusedExecutable or UpdatedDataFiles and log its reason.
  struct Case {
    const char* what;
    bool executable;
    std::string served;  // empty: the server does not have it
    std::string hash;
    std::string sha256;
    std::uint64_t limit;
    const char* why;  // in the log
  };
  const std::string map = "new map", big(300, 'x');
  const std::string lower = "older launcher build version=1.0.0.0";
  const std::string unversioned = "launcher build without its version";
  const Case cases[] = {
      {"data file with a wrong MD5", false, "evil map", Md5Hex(map), "", kMaxDownloadBytes, "MD5"},
      {"MD5 matches, SHA-256 does not", false, map, Md5Hex(map), Sha256Hex("other"),
       kMaxDownloadBytes, "SHA-256"},
      {"data file over the limit", false, big, Md5Hex(big), "", 200, "limit"},
      {"data file the server lacks", false, "", Md5Hex(map), "", kMaxDownloadBytes, "404"},
      {"executable of a lower version", true, lower, Md5Hex(lower), "", kMaxDownloadBytes,
       "lower than the running 1.0.0.1"},
      {"executable without a version", true, unversioned, Md5Hex(unversioned), "",
       kMaxDownloadBytes, "no version"},
      {"executable over the limit", true, kNewExe + big, Md5Hex(kNewExe + big), "", 200, "limit"},
      {"executable with a wrong SHA-256", true, kNewExe, Md5Hex(kNewExe), Sha256Hex(kOldExe),
       kMaxDownloadBytes, "SHA-256"},
  };
  server_.Put("next.dat", "next");
  for (const Case& c : cases) {
    const std::string name = c.executable ? kExe : "filesversion.dat";
    const std::string target = c.executable ? Staged() : root_ + name;
    // Each case starts with no staged copy, no next.dat and the old map.
    std::remove(Staged().c_str());
    std::remove((root_ + "next.dat").c_str());
    test::WriteFile(root_ + "filesversion.dat", "old map");
    // Answer gives this target a fixed response, a 404 when the case serves nothing.
    server_.Answer("/update/" + name, c.served.empty()
                                          ? test::HttpResponse("gone", "", "404 Not Found")
                                          : test::HttpResponse(c.served));
    std::string entry = Entry(name, c.executable ? kUp : ".\\", c.hash);
    // A sha256 attribute is inserted just before the entry's closing "/>".
    if (!c.sha256.empty()) entry.insert(entry.find("/>"), " sha256=\"" + c.sha256 + "\"");
    Publish(entry + Entry("next.dat", ".\\", Md5Hex("next")));
    // The 200-byte limit refuses the 300-byte bodies.
    limit_ = c.limit;
    host_.answer = true;
    EXPECT_EQ(Run(),
              c.executable ? UpdateOutcome::RefusedExecutable : UpdateOutcome::UpdatedDataFiles)
        << c.what;
    EXPECT_EQ(test::ReadFile(root_ + "filesversion.dat"), "old map") << c.what;
    EXPECT_FALSE(os::FileExists(target + kDownloadSuffix)) << c.what;
    EXPECT_FALSE(os::FileExists(Staged())) << c.what;
    EXPECT_EQ(test::ReadFile(root_ + "next.dat"), "next") << c.what;
    const std::string log = LogText();
    // The search starts at the last refusal of this name, so lines from earlier cases cannot
    // satisfy the check.
    const std::string refused = log.substr(log.rfind("refused " + name));
    EXPECT_NE(refused.find(c.why), std::string::npos) << c.what << ": " << refused;
  }
  EXPECT_EQ(host_.questions, 0);
  EXPECT_EQ(host_.ended, 0);
  EXPECT_TRUE(host_.started.empty());
  EXPECT_EQ(test::ReadFile(exe_), kOldExe);
}

// The label's timer reads the progress: a file being fetched shows a
// percentage, none once the run is over.
TEST_F(UpdateCheckTest, ProgressIsToldWhileAFileIsFetched) {
  // big.dat is fetched first. The run is then held on map.dat before any of its bytes arrive.
  const std::string body(100000, 'm');
  server_.Put("big.dat", body);
  Publish(Entry("big.dat", ".\\", Md5Hex(body)) + Entry("map.dat", ".\\", Md5Hex("x")));
  server_.Put("map.dat", "x");
  server_.Hold("/update/map.dat");
  std::thread run([&] { Run(); });
  ASSERT_TRUE(Eventually([&] { return server_.held() == 1; }));
  // No byte of the held file has arrived, so the percentage is 0.
  EXPECT_EQ(progress_.load(), 0);
  server_.Release();
  run.join();
  // -1 again once the run is over.
  EXPECT_EQ(progress_.load(), -1);
  EXPECT_EQ(test::ReadFile(root_ + "big.dat"), body);
}

// The manifest is used only when the publisher's key verifies its exact
// bytes; otherwise the run ends as if there were no manifest.
TEST_F(UpdateCheckTest, OnlyAManifestThePublisherSignedIsUsed) {
  namespace fx = signed_fixtures;
  // With a key set, every run also fetches the signature and checks it against the manifest's
  // exact bytes.
  key_ = PointFromHex(fx::kPublisherPoint);
  ASSERT_TRUE(key_);
  std::string flipped = fx::kManifest;
  // One letter of the root name is changed, a single byte, so the signature no longer fits.
  flipped[flipped.find("<update>") + 1] = 'U';
  struct Case {
    const char* what;
    std::string manifest;
    std::optional<std::string> signature;
    const char* why;
  };
  const Case cases[] = {
      {"one manifest byte flipped", flipped, fx::kByPublisher, "does not verify"},
      {"signature missing", fx::kManifest, std::nullopt, "missing"},
      {"signature by another key", fx::kManifest, fx::kByOther, "does not verify"},
      {"truncated signature", fx::kManifest, fx::kByPublisher.substr(0, 60), "malformed"},
      {"two signature lines", fx::kManifest, fx::kByPublisher + fx::kByPublisher, "malformed"},
  };
  server_.Put(kExe, fx::kNewExe);
  server_.Put("filesversion.dat", fx::kMap);
  host_.answer = true;
  for (const Case& c : cases) {
    server_.Put(kManifestName, c.manifest);
    // The no-signature case is served as an explicit 404 answer for the signature's target.
    if (c.signature)
      server_.Put(kSignatureName, *c.signature);
    else
      server_.Answer(std::string("/update/") + kSignatureName,
                     test::HttpResponse("", "", "404 Not Found"));
    EXPECT_EQ(Run(), UpdateOutcome::RejectedManifest) << c.what;
    // The log must read "signature " followed by the case's reason.
    EXPECT_NE(LogText().find(std::string("signature ") + c.why), std::string::npos) << c.what;
  }
  // Nothing a rejected manifest lists is fetched, and the rejected manifest is never saved.
  EXPECT_EQ(RequestsFor(kExe) + RequestsFor("filesversion.dat"), 0);
  EXPECT_FALSE(os::FileExists(root_ + kManifestName));
  EXPECT_EQ(host_.questions, 0);
  EXPECT_EQ(host_.ended, 0);

  // Signed: the signature is asked for with the manifest's number, and the
  // update goes ahead.
  server_.Put(kManifestName, fx::kManifest);
  server_.Put(kSignatureName, fx::kByPublisher);
  EXPECT_EQ(Run(), UpdateOutcome::HandedOver);
  const std::vector<std::string> targets = server_.targets();
  std::string manifest_target, signature_target;
  for (const std::string& t : targets) {
    if (t.rfind("/update/update_new.xml?", 0) == 0) manifest_target = t;
    if (t.rfind("/update/update_new.xml.sig?", 0) == 0) signature_target = t;
  }
  // The signature is requested with the same "?v=" query as the manifest.
  EXPECT_EQ(signature_target.substr(signature_target.find('?')),
            manifest_target.substr(manifest_target.find('?')));
  EXPECT_EQ(test::ReadFile(root_ + kManifestName), fx::kManifest);
  EXPECT_EQ(test::ReadFile(root_ + "filesversion.dat"), fx::kMap);
  EXPECT_EQ(host_.started.size(), 1u);
}

// The attack this guards against: whoever sits on the path to the update
// server serves a manifest of their own and an executable that matches it.
// With the publisher's key built in, that executable is never fetched, let
// alone started; without one, it would be.
TEST_F(UpdateCheckTest, ForgedManifestAndExecutableNeverRun) {
  namespace fx = signed_fixtures;
  // A version above the running one and a matching MD5, so without a key this executable would
  // pass every other check.
  const std::string forged_exe = "attacker's build version=9.0.0.0";
  server_.Put(kExe, forged_exe);
  Publish(ExeEntry(Md5Hex(forged_exe)));
  host_.answer = true;
  // No signature at all, and one the attacker made with a key of their own.
  const std::optional<std::string> signatures[] = {std::nullopt, fx::kByOther};
  key_ = PointFromHex(fx::kPublisherPoint);
  for (const std::optional<std::string>& signature : signatures) {
    // The first run serves no signature, the second one made with another key.
    if (signature) server_.Put(kSignatureName, *signature);
    EXPECT_EQ(Run(), UpdateOutcome::RejectedManifest);
  }
  EXPECT_EQ(RequestsFor(kExe), 0);
  EXPECT_FALSE(os::FileExists(Staged()));
  EXPECT_FALSE(os::FileExists(root_ + kUpdateScriptName));
  EXPECT_TRUE(host_.started.empty());
  EXPECT_EQ(host_.questions, 0);
  EXPECT_EQ(test::ReadFile(exe_), kOldExe);
}

// Manifests are taken in the order of their serials, and only while fresh:
// each step publishes a map with bytes of its own, so a step that is taken
// replaces the map and one that is refused leaves the last one.
TEST_F(UpdateCheckTest, ManifestsAreTakenInOrderAndWhileFresh) {
  // The steps run in order on one install, so each depends on the serial kept by the steps before
  // it.
  struct Step {
    const char* what;
    std::string root;  // the root's attributes
    bool taken;
    std::string kept;      // the kept serial file afterwards; empty: none
    const char* why = "";  // in the log when refused
  };
  const std::string past = "2001-02-03T04:05:06Z", future = "2999-12-31T23:59:59Z";
  // 18446744073709551615 is the largest 64-bit unsigned value and is taken; one more is malformed.
  // An expiry must be in the "YYYY-MM-DDTHH:MM:SSZ" form.
  const Step steps[] = {
      {"no serial on a fresh install", "", true, ""},
      {"first serial", "serial=\"5\"", true, "5\n"},
      {"equal serial", "serial=\"5\"", true, "5\n"},
      {"lower serial", "serial=\"4\"", false, "5\n", "lower than the accepted 5"},
      {"no serial after one was taken", "", false, "5\n", "serial 0 is lower"},
      {"higher serial, expired", "serial=\"6\" expires=\"" + past + "\"", false, "5\n",
       "expired at 2001-02-03T04:05:06Z"},
      {"higher serial, fresh", "serial=\"7\" expires=\"" + future + "\"", true, "7\n"},
      {"serial that is no number", "serial=\"8x\"", false, "7\n", "malformed"},
      {"expiry in another form", "serial=\"8\" expires=\"2999-12-31 23:59:59\"", false, "7\n",
       "malformed"},
      {"serial beyond 64 bits", "serial=\"18446744073709551616\"", false, "7\n", "malformed"},
      {"much higher serial", "serial=\"18446744073709551615\"", true, "18446744073709551615\n"},
  };
  int n = 0;
  std::string map = "no map yet";
  for (const Step& step : steps) {
    const std::string bytes = "map of step " + std::to_string(++n);
    server_.Put("filesversion.dat", bytes);
    // StrongEntry gives the file a SHA-256, which a manifest with a serial needs.
    const std::string manifest = Manifest(StrongEntry("filesversion.dat", ".\\", bytes), step.root);
    server_.Put(kManifestName, manifest);
    // The manifest stored before the run, so a refused step can be checked to leave it in place.
    const std::string stored = os::FileExists(root_ + kManifestName)
                                   ? test::ReadFile(root_ + kManifestName)
                                   : std::string();
    EXPECT_EQ(Run(), step.taken ? UpdateOutcome::UpdatedDataFiles : UpdateOutcome::RejectedManifest)
        << step.what;
    if (step.taken) map = bytes;
    // The map is compared only when the file exists.
    if (os::FileExists(root_ + "filesversion.dat")) {
      EXPECT_EQ(test::ReadFile(root_ + "filesversion.dat"), map) << step.what;
    }
    EXPECT_EQ(os::FileExists(root_ + kSerialName), !step.kept.empty()) << step.what;
    if (!step.kept.empty()) {
      EXPECT_EQ(test::ReadFile(root_ + kSerialName), step.kept) << step.what;
    }
    // A refused manifest does not take the last one's place.
    EXPECT_EQ(test::ReadFile(root_ + kManifestName), step.taken ? manifest : stored) << step.what;
    if (!step.taken) {
      const std::string log = LogText();
      EXPECT_NE(log.substr(log.rfind("rejected the manifest")).find(step.why), std::string::npos)
          << step.what << ": " << log;
    }
  }
  // Neither temporary file is left behind.
  EXPECT_FALSE(os::FileExists(root_ + kSerialName + ".tmp"));
  EXPECT_FALSE(os::FileExists(root_ + kManifestName + kDownloadSuffix));
  EXPECT_EQ(host_.ended, 0);
}

// Links planted under the updater's temporary names (another account's
// doing, or a hostile file) are removed, never written through: what they
// point at stays as it was and the check goes on.
TEST_F(UpdateCheckTest, LinksAtTheTemporaryNamesAreNeverWrittenThrough) {
  // The file every planted link points at.
  const std::string outside = dir_.path() + "outside";
  test::WriteFile(outside, "keep");
  os::CreateDirectories(root_);
  std::error_code ec;
  for (const std::string& temp :
       {root_ + kManifestName + kDownloadSuffix, root_ + "filesversion.dat" + kDownloadSuffix,
        root_ + kSerialName + ".tmp"})
    std::filesystem::create_symlink(outside, temp, ec);
  // Links that cannot be made here skip the test.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  server_.Put("filesversion.dat", "new map");
  server_.Put(kManifestName,
              Manifest(StrongEntry("filesversion.dat", ".\\", "new map"), "serial=\"3\""));
  // The update goes through, and the file behind the links still reads "keep".
  EXPECT_EQ(Run(), UpdateOutcome::UpdatedDataFiles);
  EXPECT_EQ(test::ReadFile(outside), "keep");
  EXPECT_EQ(test::ReadFile(root_ + "filesversion.dat"), "new map");
  EXPECT_EQ(test::ReadFile(root_ + kSerialName), "3\n");
}

// A kept serial that cannot be read lets no manifest without a serial in;
// one with a serial is taken and kept.
TEST_F(UpdateCheckTest, UnreadableKeptSerialTakesOnlyASerial) {
  // A kept serial with no number in it.
  os::CreateDirectories(root_);
  test::WriteFile(root_ + kSerialName, "damaged");
  server_.Put("a.dat", "A");
  Publish(StrongEntry("a.dat", ".\\", "A"));
  // A manifest without a serial is rejected, and nothing it lists is fetched.
  EXPECT_EQ(Run(), UpdateOutcome::RejectedManifest);
  EXPECT_EQ(RequestsFor("a.dat"), 0);
  server_.Put(kManifestName, Manifest(StrongEntry("a.dat", ".\\", "A"), "serial=\"2\""));
  EXPECT_EQ(Run(), UpdateOutcome::UpdatedDataFiles);
  EXPECT_EQ(test::ReadFile(root_ + kSerialName), "2\n");
}

// With a serial, every file is vouched for by SHA-256: an entry with MD5
// alone is refused before anything is fetched for it, like a wrong digest.
// Without a serial, MD5 alone still serves.
TEST_F(UpdateCheckTest, SerialManifestNeedsSha256OnEveryEntry) {
  struct Case {
    const char* what;
    std::string root;
    bool executable;
    UpdateOutcome outcome;
  };
  const Case cases[] = {
      {"data file, serial", "serial=\"1\"", false, UpdateOutcome::UpdatedDataFiles},
      {"executable, serial", "serial=\"1\"", true, UpdateOutcome::RefusedExecutable},
      {"data file, no serial", "", false, UpdateOutcome::UpdatedDataFiles},
      {"executable, no serial", "", true, UpdateOutcome::Declined},
  };
  server_.Put(kExe, kNewExe);
  server_.Put("weak.dat", "W");
  server_.Put("strong.dat", "S");
  for (const Case& c : cases) {
    // A fresh install each time, so the missing serial is taken.
    std::remove((root_ + kSerialName).c_str());
    std::remove((root_ + "weak.dat").c_str());
    std::remove((root_ + "strong.dat").c_str());
    std::remove(Staged().c_str());
    const std::string weak =
        c.executable ? ExeEntry(Md5Hex(kNewExe)) : Entry("weak.dat", ".\\", Md5Hex("W"));
    server_.Put(kManifestName, Manifest(weak + StrongEntry("strong.dat", ".\\", "S"), c.root));
    const int before = RequestsFor(c.executable ? kExe : "weak.dat");
    EXPECT_EQ(Run(), c.outcome) << c.what;
    const bool serial = !c.root.empty();
    // With a serial, the MD5-only entry is never requested; without one, it is fetched once.
    EXPECT_EQ(RequestsFor(c.executable ? kExe : "weak.dat"), before + (serial ? 0 : 1)) << c.what;
    EXPECT_EQ(test::ReadFile(root_ + "strong.dat"), "S") << c.what;
    if (!c.executable) {
      EXPECT_EQ(os::FileExists(root_ + "weak.dat"), !serial) << c.what;
    }
    // A staged copy exists only for the executable without a serial. That case ends Declined
    // because the answer stays no.
    EXPECT_EQ(os::FileExists(Staged()), c.executable && !serial) << c.what;
    if (serial) {
      EXPECT_NE(LogText().find("no SHA-256 in a manifest with a serial"), std::string::npos);
    }
  }
  EXPECT_EQ(host_.ended, 0);
}

// A server that sends the manifest (or its signature) at 2 bytes a second
// holds the check no longer than the manifest step's time; the step's end is told before any
// file is fetched.
TEST_F(UpdateCheckTest, SlowManifestEndsAtTheStepsTime) {
  struct Case {
    const char* what;
    std::string slow_path;
    bool signed_manifest;
  };
  namespace fx = signed_fixtures;
  const Case cases[] = {
      {"slow manifest", "/update/update_new.xml", false},
      {"slow signature", "/update/update_new.xml.sig", true},
  };
  for (const Case& c : cases) {
    server_.Put(kManifestName, c.signed_manifest ? fx::kManifest : Manifest(""));
    server_.Put(kSignatureName, fx::kByPublisher);
    // A key only for the signed case, so the signature is fetched only there.
    key_ = c.signed_manifest ? PointFromHex(fx::kPublisherPoint) : std::nullopt;
    // The relay sends this one path slowly; every other target passes through it unchanged.
    test::SlowRelay relay(server_, c.slow_path, 2, 1000);
    UpdateSettings settings = Settings();
    settings.server = relay.base();
    // The manifest step's limit is 1500 ms, so a 5-second bound is ample. The callback passed to
    // Run must be told exactly once.
    settings.manifest_step_ms = 1500;
    UpdateCheck check(settings, host_);
    int told = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check.Run([&] { ++told; }), UpdateOutcome::NoManifest) << c.what;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.what;
    EXPECT_EQ(told, 1) << c.what;
  }
  EXPECT_EQ(host_.ended, 0);

  // Without a key or a relay, the step's end is told before the held data file is fetched, and
  // never again.
  key_ = std::nullopt;
  server_.Put("held.dat", "H");
  Publish(Entry("held.dat", ".\\", Md5Hex("H")));
  server_.Hold("/update/held.dat");
  UpdateCheck check(Settings(), host_);
  std::atomic<int> told{0};
  std::thread run([&] { check.Run([&] { ++told; }); });
  EXPECT_TRUE(Eventually([&] { return server_.held() == 1; }));
  EXPECT_EQ(told.load(), 1);
  server_.Release();
  run.join();
  EXPECT_EQ(told.load(), 1);
}

// A download that moves less than the lowest speed over its window is
// refused; the old file stays.
TEST_F(UpdateCheckTest, DownloadBelowTheLowestSpeedIsRefused) {
  test::WriteFile(root_ + "slow.dat", "old");
  const std::string body(4000, 's');
  server_.Put("slow.dat", body);
  Publish(Entry("slow.dat", ".\\", Md5Hex(body)));
  test::SlowRelay relay(server_, "/update/slow.dat", 20, 100);
  // The download is refused when it moves too little over a window of 2 seconds.
  http_.low_speed_seconds = 2;
  UpdateSettings settings = Settings();
  settings.server = relay.base();
  UpdateCheck check(settings, host_);
  const auto start = std::chrono::steady_clock::now();
  // The refused download leaves the outcome Current, the old file in place and no temporary file.
  EXPECT_EQ(check.Run(), UpdateOutcome::Current);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(test::ReadFile(root_ + "slow.dat"), "old");
  EXPECT_FALSE(os::FileExists(root_ + "slow.dat" + kDownloadSuffix));
  EXPECT_NE(LogText().find("refused slow.dat"), std::string::npos) << LogText();
}

// Root, then the path with each backslash turned into the platform separator, then the name.
// Root's doubled separator is kept as is.
TEST(UpdatePaths, ManifestPaths) {
  const char sep = os::kPathSeparator;
  const std::string root = std::string("top") + sep + "game" + sep + sep + "Client" + sep;
  EXPECT_EQ(ManifestFilePath(root, "..\\", "x.dat"), root + ".." + sep + "x.dat");
  EXPECT_EQ(ManifestFilePath(root, "a\\b\\", "x.dat"), root + "a" + sep + "b" + sep + "x.dat");
}

TEST(UpdatePaths, Addresses) {
  struct Case {
    std::string server, name, address;
  };
  const Case cases[] = {
      {"http://h:81", "a.dat", "http://h:81/update/a.dat"},
      {"h.example/", "Launcher.exe", "http://h.example/update/Launcher.exe"},
      {"https://h.example//", "a b#1%.dat", "https://h.example/update/a%20b%231%25.dat"},
      {"http://h", "\xE6\x96\x87.dat", "http://h/update/%E6%96%87.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdateAddress(c.server, c.name), c.address);
  EXPECT_EQ(ManifestAddress("h:8680/", 42), "http://h:8680/update/update_new.xml?v=42");
}

// Only "YYYY-MM-DDTHH:MM:SSZ" is read, as seconds since 1970, and FormatUtcTime gives the same
// text back. Leap days are checked (2000 has one, 1900 and 2001 do not), as are month lengths and
// hour, minute and second limits. 2038-01-19T03:14:08Z is 2^31 seconds, past a signed 32-bit
// value.
TEST(UpdateManifest, ExpiryTimes) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  const Case good[] = {{"1970-01-01T00:00:00Z", 0},
                       {"2001-02-03T04:05:06Z", 981173106},
                       {"2000-02-29T00:00:00Z", 951782400},
                       {"2038-01-19T03:14:08Z", 2147483648},
                       {"2999-12-31T23:59:59Z", 32503679999}};
  for (const Case& c : good) {
    EXPECT_EQ(ParseUtcTime(c.text), c.seconds) << c.text;
    EXPECT_EQ(FormatUtcTime(c.seconds), c.text);
  }
  const char* bad[] = {"",
                       "2001-02-29T00:00:00Z",
                       "1900-02-29T00:00:00Z",
                       "2001-13-01T00:00:00Z",
                       "2001-00-10T00:00:00Z",
                       "2001-04-31T00:00:00Z",
                       "2001-02-03T24:00:00Z",
                       "2001-02-03T04:60:00Z",
                       "2001-02-03T04:05:60Z",
                       "2001-02-03 04:05:06Z",
                       "2001-02-03T04:05:06",
                       "2001-02-03T04:05:06+00:00",
                       "+001-02-03T04:05:06Z"};
  for (const char* text : bad) EXPECT_FALSE(ParseUtcTime(text)) << text;
}

// Refused: empty and dot-only names, separators, colons, control characters, DEL, the characters
// <>"|?*, and a trailing dot or space. CON, NUL, AUX, COM1-9 and LPT1-9 are refused in any case
// and with any extension, even after a space. COM0, LPT10 and CONSOLE are accepted.
TEST(UpdateManifest, PlainFileNames) {
  const std::string good[] = {"filesversion.dat", "Launcher.exe", "a..b",  ".hidden",
                              "CONSOLE.dat",      "COM0",         "LPT10", "it's 100%.dat"};
  const std::string bad[] = {"",    ".",        "..",   "...",      "a/b", "a\\b",
                             "C:x", "x:stream", "x\ty", "x\x7f",    "CON", "con.txt",
                             "Nul", "AUX .dat", "com1", "LPT9.log", "x.",  "x ",
                             "a<b", "a>b",      "a\"b", "a|b",      "a?b", "a*b"};
  for (const std::string& n : good) EXPECT_TRUE(IsPlainFileName(n)) << n;
  for (const std::string& n : bad) EXPECT_FALSE(IsPlainFileName(n)) << n;
}

// Each value comes from the first child whose name matches in any case: "Name", then "PATH" before
// "path". The text node reading "name" and the element "hashes" supply nothing, so the hash stays
// empty and the entry is unusable.
TEST(UpdateManifest, FirstMatchingChildSuppliesTheValue) {
  using seam::XmlNode;
  auto attr = [](std::string n, std::string v) {
    // A node is its kind, name, value and children.
    return XmlNode{XmlNode::Kind::Attribute, n, v, {}};
  };
  auto elem = [](std::string n, std::string v) {
    return XmlNode{XmlNode::Kind::Element, n, v, {}};
  };
  XmlNode entry{XmlNode::Kind::Element,
                "file",
                "",
                {attr("Name", kExe), XmlNode{XmlNode::Kind::Text, "", "name", {}},
                 elem("PATH", ".\\"), elem("path", "ignored"), elem("hashes", "no")}};
  ManifestEntry e = ReadEntry(entry);
  EXPECT_EQ(e.name, kExe);
  EXPECT_EQ(e.path, ".\\");
  EXPECT_EQ(e.hash, "");
  EXPECT_FALSE(e.usable());
}

}  // namespace
