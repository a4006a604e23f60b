// RunUpdateCheck against a real HTTP server on loopback, with manifests built
// here and a host that records the question, the script and the shutdown.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "fake_update_host.h"
#include "lal_Update.h"
#include "os/files.h"
#include "seam/process.h"
#include "update_manifest.h"
#include "update_paths.h"
#include "update_script.h"
#include "update_server.h"

namespace {

using namespace lal_Update;
using test::Entry;
using test::Manifest;
using test::Md5Hex;

const std::string kExe = kExecutableName;
const std::string kUp = "..\\";  // from CacheRoot back to the executable's folder

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Waits (at most half a minute) until ready() holds.
template <typename F>
bool Eventually(F ready) {
  for (int i = 0; i < 3000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { UseFolder("game"); }

  // The executable lives in dir/<folder>/ with its old bytes.
  void UseFolder(const std::string& folder) {
    exe_ = dir_.path() + folder + os::kPathSeparator + kExe;
    root_ = CacheRootBeside(exe_);
    test::WriteFile(exe_, kOldExe);
  }

  UpdateOutcome Run() {
    UpdateCheck check(UpdateSettings{server_.base(), exe_, http_}, host_);
    return check.Run();
  }

  void Publish(const std::string& entries) { server_.Put(kManifestName, Manifest(entries)); }
  std::string ExeEntry(const std::string& hash, const std::string& path = kUp) {
    return Entry(kExe, path, hash);
  }
  // Publishes the new executable and a manifest that lists it.
  void PublishNewExe() {
    server_.Put(kExe, kNewExe);
    Publish(ExeEntry(Md5Hex(kNewExe)));
  }
  int Requests() { return int(server_.targets().size()); }
  int RequestsFor(const std::string& name) { return server_.CountOf("/update/" + name); }
  std::string Staged() { return root_ + kExe; }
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

  const std::string kOldExe = "old launcher build";
  const std::string kNewExe = "new launcher build";
  test::TempDir dir_;
  test::UpdateServer server_;
  test::FakeUpdateHost host_;
  seam::HttpSettings http_;
  std::string exe_, root_;
};

TEST_F(UpdateCheckTest, NothingUsableEndsWithTheManifestRequestOnly) {
  const std::string manifests[] = {
      "",
      "<!-- no entries -->\r\ntext between\r\n",
      Entry("a.dat", "", "X") + Entry("", ".\\", "X") + Entry("a.dat", ".\\", "") +
          "<file name=\"b.dat\"/>",
  };
  for (const std::string& entries : manifests) {
    server_.Put(kManifestName, "<?xml version=\"1.0\"?><update name=\"a\" path=\"b\" hash=\"c\">" +
                                   entries + "</update>");
    int before = Requests();
    EXPECT_EQ(Run(), UpdateOutcome::Current) << entries;
    EXPECT_EQ(Requests(), before + 1) << entries;
  }
  EXPECT_EQ(host_.questions, 0);
  EXPECT_EQ(host_.ended, 0);
  EXPECT_TRUE(os::FileExists(root_ + kManifestName));
}

TEST_F(UpdateCheckTest, ManifestRequestCarriesANumber) {
  Publish("");
  for (int i = 0; i < 5; ++i) Run();
  for (const std::string& target : server_.targets()) {
    ASSERT_EQ(target.rfind("/update/update_new.xml?v=", 0), 0u) << target;
    int n = std::stoi(target.substr(25));
    EXPECT_TRUE(n >= 0 && n <= 9999) << target;
  }
}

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

TEST_F(UpdateCheckTest, ExecutableNameInOtherCaseIsADataFile) {
  std::string other = kExe;
  other[0] = char(std::islower(other[0]) ? std::toupper(other[0]) : std::tolower(other[0]));
  server_.Put(other, kNewExe);
  Publish(Entry(other, kUp, Md5Hex(kNewExe)));
  EXPECT_EQ(Run(), UpdateOutcome::UpdatedDataFiles);
  EXPECT_EQ(host_.questions, 0);
  EXPECT_EQ(test::ReadFile(root_ + other), kNewExe);
}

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

TEST_F(UpdateCheckTest, PathNotLeadingBackIsFetchedEveryTime) {
  server_.Put("far.dat", "F");
  Publish(Entry("far.dat", "elsewhere\\", Md5Hex("F")));
  EXPECT_EQ(Run(), UpdateOutcome::UpdatedDataFiles);
  EXPECT_EQ(Run(), UpdateOutcome::UpdatedDataFiles);
  EXPECT_EQ(RequestsFor("far.dat"), 2);
  EXPECT_EQ(test::ReadFile(root_ + "far.dat"), "F");
}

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
  EXPECT_EQ(RequestsFor(kExe), 1);
  EXPECT_EQ(host_.questions, 2);
}

TEST_F(UpdateCheckTest, AcceptedUpdateWritesTheScriptAndEnds) {
  PublishNewExe();
  host_.answer = true;
  EXPECT_EQ(Run(), UpdateOutcome::HandedOver);
  EXPECT_EQ(test::ReadFile(root_ + kUpdateScriptName), ExpectedScript({kUp}));
  ASSERT_EQ(host_.started.size(), 1u);
  EXPECT_EQ(host_.started[0], root_ + kUpdateScriptName);
  EXPECT_EQ(host_.ended, 1);
}

TEST_F(UpdateCheckTest, ScriptThatCannotStartStillEnds) {
  PublishNewExe();
  host_.answer = true;
  host_.start_result = false;
  EXPECT_EQ(Run(), UpdateOutcome::EndedOnError);
  EXPECT_EQ(host_.ended, 1);
  EXPECT_EQ(test::ReadFile(exe_), kOldExe);
}

TEST_F(UpdateCheckTest, TwoExecutableEntriesGiveTwoCopyLines) {
  server_.Put(kExe, kNewExe);
  const std::string second = "..\\.\\";
  Publish(ExeEntry(Md5Hex(kNewExe)) + ExeEntry(Md5Hex(kNewExe), second));
  host_.answer = true;
  EXPECT_EQ(Run(), UpdateOutcome::HandedOver);
  EXPECT_EQ(host_.questions, 1);
  EXPECT_EQ(test::ReadFile(root_ + kUpdateScriptName), ExpectedScript({kUp, second}));
}

TEST_F(UpdateCheckTest, UnusualFolderNamesAreQuotedInTheScript) {
  const std::string folders[] = {"my game", "100% game", "it's a game"};
  for (const std::string& folder : folders) {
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

TEST_F(UpdateCheckTest, StagedExecutableAlreadyCurrentIsNotFetched) {
  test::WriteFile(Staged(), kNewExe);
  PublishNewExe();
  EXPECT_EQ(Run(), UpdateOutcome::Declined);
  EXPECT_EQ(RequestsFor(kExe), 0);
  EXPECT_EQ(host_.questions, 1);
}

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
         http_.read_timeout_ms = 1000;
         Publish("");
         server_.Hold("/update/update_new.xml");
       }},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(Run(), UpdateOutcome::NoManifest) << c.what;
    server_.Release();
  }
  // Refused: a port where nothing listens any more.
  std::uint16_t closed;
  {
    os::Socket listener = os::Socket::Listen("127.0.0.1", 0, 1);
    closed = listener.LocalEndpoint().port;
  }
  UpdateCheck check(UpdateSettings{"127.0.0.1:" + std::to_string(closed), exe_, http_}, host_);
  EXPECT_EQ(check.Run(), UpdateOutcome::NoManifest);
  EXPECT_EQ(host_.ended, 0);
  EXPECT_EQ(host_.questions, 0);
}

TEST_F(UpdateCheckTest, ErrorsAfterTheManifestEndTheProcess) {
  struct Case {
    const char* what;
    std::string manifest;
  };
  server_.Put("a.dat", "A");
  server_.Put("c.dat", "C");
  const Case cases[] = {
      {"failed download", Manifest(Entry("a.dat", ".\\", Md5Hex("A")) + Entry("b.dat", ".\\", "X") +
                                   Entry("c.dat", ".\\", Md5Hex("C")))},
      {"not XML", "<update><file"},
      {"no root", "<?xml version=\"1.0\"?>"},
  };
  for (const Case& c : cases) {
    server_.Put(kManifestName, c.manifest);
    int ended = host_.ended;
    EXPECT_EQ(Run(), UpdateOutcome::EndedOnError) << c.what;
    EXPECT_EQ(host_.ended, ended + 1) << c.what;
  }
  // Files fetched before the failure stay; the failed one is left empty; the
  // rest is not fetched.
  EXPECT_EQ(test::ReadFile(root_ + "a.dat"), "A");
  EXPECT_TRUE(os::FileExists(root_ + "b.dat"));
  EXPECT_EQ(test::ReadFile(root_ + "b.dat"), "");
  EXPECT_EQ(RequestsFor("c.dat"), 0);
}

TEST_F(UpdateCheckTest, ManifestFileThatCannotBeCreatedEndsTheProcess) {
  os::CreateDirectories(root_ + kManifestName + os::kPathSeparator);
  Publish("");
  EXPECT_EQ(Run(), UpdateOutcome::EndedOnError);
  EXPECT_EQ(host_.ended, 1);
}

TEST_F(UpdateCheckTest, OverlappingRunsAreSerialised) {
  Publish("");
  server_.Hold("/update/update_new.xml");
  UpdateCheck check(UpdateSettings{server_.base(), exe_, http_}, host_);
  UpdateOutcome first{}, second{};
  std::thread a([&] { first = check.Run(); });
  ASSERT_TRUE(Eventually([&] { return server_.held() == 1; }));
  std::thread b([&] { second = check.Run(); });
  bool waited = Eventually([&] { return check.waiting() == 1; });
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

TEST_F(UpdateCheckTest, ExecutableEntryPointingElsewhereIsPassedOver) {
  test::WriteFile(root_ + "other" + os::kPathSeparator + kExe, "another program");
  server_.Put(kExe, kNewExe);
  const std::string paths[] = {".\\", "other\\", "..\\..\\", "missing\\"};
  for (const std::string& path : paths) {
    Publish(ExeEntry(Md5Hex(kNewExe), path));
    host_.answer = true;
    EXPECT_EQ(Run(), UpdateOutcome::Current) << path;
  }
  EXPECT_EQ(Requests(), 4);
  EXPECT_EQ(host_.questions, 0);
  EXPECT_FALSE(os::FileExists(root_ + kUpdateScriptName));
  EXPECT_EQ(test::ReadFile(root_ + "other" + os::kPathSeparator + kExe), "another program");
}

TEST_F(UpdateCheckTest, ExecutableThatDoesNotMatchItsHashIsNotRun) {
  struct Case {
    const char* what;
    std::string staged;  // empty: none staged
    std::string served;
    std::string hash;
    UpdateOutcome outcome;
  };
  const Case cases[] = {
      {"tampered download", "", "tampered", Md5Hex(kNewExe), UpdateOutcome::EndedOnError},
      {"tampered staged copy, tampered download", "tampered", "tampered too", Md5Hex(kNewExe),
       UpdateOutcome::EndedOnError},
      {"tampered staged copy, good download", "tampered", kNewExe, Md5Hex(kNewExe),
       UpdateOutcome::HandedOver},
      {"hash names a missing staged copy", "", kNewExe, "not file", UpdateOutcome::EndedOnError},
  };
  for (const Case& c : cases) {
    test::WriteFile(exe_, kOldExe);
    std::remove(Staged().c_str());
    if (!c.staged.empty()) test::WriteFile(Staged(), c.staged);
    server_.Put(kExe, c.served);
    Publish(ExeEntry(c.hash));
    host_.answer = true;
    int questions = host_.questions;
    EXPECT_EQ(Run(), c.outcome) << c.what;
    EXPECT_EQ(host_.questions - questions, c.outcome == UpdateOutcome::HandedOver ? 1 : 0)
        << c.what;
  }
}

TEST(UpdatePaths, CacheRootSitsBesideTheRunningExecutable) {
  std::string exe = seam::OpenProcess()->ExecutablePath();
  std::string folder = exe.substr(0, exe.find_last_of(os::kPathSeparator) + 1);
  EXPECT_EQ(CacheRootBeside(exe), folder + os::kPathSeparator + "Client" + os::kPathSeparator);
}

TEST(UpdatePaths, CacheRootAndManifestPaths) {
  const char sep = os::kPathSeparator;
  const std::string folder = std::string("top") + sep + "game" + sep;
  EXPECT_EQ(CacheRootBeside(folder + kExe), folder + sep + "Client" + sep);
  const std::string root = folder + sep + "Client" + sep;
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

TEST(UpdateManifest, FirstMatchingChildSuppliesTheValue) {
  using seam::XmlNode;
  auto attr = [](std::string n, std::string v) {
    return XmlNode{XmlNode::Kind::Attribute, n, v, {}};
  };
  auto elem = [](std::string n, std::string v) {
    return XmlNode{XmlNode::Kind::Element, n, v, {}};
  };
  XmlNode entry{XmlNode::Kind::Element,
                "file",
                "",
                {attr("Name", "a.dat"), XmlNode{XmlNode::Kind::Text, "", "name", {}},
                 elem("PATH", ".\\"), elem("path", "ignored"), elem("hashes", "no")}};
  ManifestEntry e = ReadEntry(entry);
  EXPECT_EQ(e.name, "a.dat");
  EXPECT_EQ(e.path, ".\\");
  EXPECT_EQ(e.hash, "");
  EXPECT_FALSE(e.usable());
}

}  // namespace
