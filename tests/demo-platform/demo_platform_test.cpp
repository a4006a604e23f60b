// demo-platform as a process, asked over HTTP: its pages, the game's
// resources, version maps read by the proxy's own index, the manifest read
// by the updater's own parser, publishing, the request log and its errors.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "cacheproxy/cache_index.h"
#include "platform_process.h"
#include "seam/xml_reader.h"
#include "tests/unit/test_support.h"
#include "updater/manifest_order.h"
#include "updater/update_manifest.h"

namespace {

namespace fs = std::filesystem;

// md5sum's and sha256sum's digests, upper-cased: digests computed by none of
// our code.
std::string DigestBy(const char* program, const std::string& path, std::size_t digits) {
  // Keeps the first digits characters of the tool's output, where the digest stands before the
  // file name, and upper-cases them. If the tool fails, the string is shorter and the comparison
  // fails.
  test::RunResult r = test::RunProgram({program, path});
  std::string hex = r.out.substr(0, digits);
  for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}
std::string Md5sum(const std::string& path) { return DigestBy("/usr/bin/md5sum", path, 32); }
std::string Sha256sum(const std::string& path) { return DigestBy("/usr/bin/sha256sum", path, 64); }

// Seconds since the Unix epoch, the unit in which the manifest's serial and expiry are compared
// below.
std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// zlib's CRC-32 of the bytes, seeded with 0 and formatted by the proxy's own FormatChecksum, so it
// compares as text with the version maps' values.
std::string Crc(const std::string& bytes) {
  return cacheproxy::FormatChecksum(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// Splits text into lines, dropping a trailing CR, empty lines and lines that start with '#'. For
// example, "a\r\n#c\r\n\r\nb" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

// One platform process, one temporary folder and one key pair serve every test of the suite. The
// tests therefore share the platform's data folder, and what one test publishes or refreshes there
// is what the later ones are served.
class DemoPlatform : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Taken before the keys are made and the platform is started, so it is a lower bound for any
    // serial or expiry the platform signs.
    started_ = UnixNow();
    dir_ = new test::TempDir();
    // The test's own publisher key pair: the platform signs its manifests.
    test::RunProgram({"/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                      "ec_paramgen_curve:P-256", "-out", Key()});
    // Derives the public key from the private one, for update-check's --public-key; the platform
    // itself gets only the private key.
    test::RunProgram({"/usr/bin/openssl", "pkey", "-in", Key(), "-pubout", "-out", PublicKey()});
    // Started on a free port with its data folder inside the suite's temporary folder.
    // PlatformProcess returns only after the platform's listening line, so Get works as soon as
    // this line returns.
    platform_ =
        new test::PlatformProcess(Data(), {"--site", DEMO_PLATFORM_SITE, "--signing-key", Key()});
  }
  // The process is deleted first, so it is stopped before the folder holding its data is removed.
  static void TearDownTestSuite() {
    delete platform_;
    delete dir_;
  }
  // Each name is appended straight to dir_->path(); no separator is added here.
  static std::string Data() { return dir_->path() + "data"; }
  static std::string Key() { return dir_->path() + "publisher.key"; }
  static std::string PublicKey() { return dir_->path() + "publisher.pem"; }

  // Makes a new client for each request, on loopback at the platform's port, with 30 seconds to
  // read. A connection failure gives an empty result, which the tests check with ASSERT_TRUE(r)
  // before touching it.
  httplib::Result Get(const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", platform_->port());
    client.set_read_timeout(30);
    return client.Get(target.c_str(), headers);
  }
  // Returns the resource list as served: conf/assets.conf itself first, then each line of it that
  // Lines keeps. If the fetch fails, only assets.conf is returned, and the EXPECT records the
  // failure.
  std::vector<std::string> AssetPaths() {
    auto r = Get("/res/1/conf/assets.conf");
    EXPECT_TRUE(r && r->status == 200);
    std::vector<std::string> paths{"conf/assets.conf"};
    if (r)
      for (const std::string& p : Lines(r->body)) paths.push_back(p);
    return paths;
  }
  std::string Log() { return test::ReadFile(Data() + "/requests.log"); }

  static test::TempDir* dir_;
  static test::PlatformProcess* platform_;
  static std::int64_t started_;
};
// Static storage for the fixture; set in SetUpTestSuite and freed in TearDownTestSuite.
std::int64_t DemoPlatform::started_ = 0;
test::TempDir* DemoPlatform::dir_ = nullptr;
test::PlatformProcess* DemoPlatform::platform_ = nullptr;

// The page exists for game 1 only. Inside the HTML attribute the link's & is written as &amp;.
TEST_F(DemoPlatform, LauncherPageOffersTheEnterControl) {
  auto r = Get("/controller/client.php?game_id=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->get_header_value("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(r->body.find("进入游戏"), std::string::npos);
  EXPECT_NE(r->body.find("href=\"/game/play.php?game_id=1&amp;wd_entergame=1\""),
            std::string::npos);
  auto other = Get("/controller/client.php?game_id=2");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
}

// The title must name the game, and the bridge's resource root must be the version folder. No "{{"
// may remain, so every template placeholder was filled.
TEST_F(DemoPlatform, GamePageCarriesTheBridgeAndTheQuitLink) {
  auto page = Get("/game/play.php?game_id=1&wd_entergame=1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  std::size_t title = page->body.find("<title>");
  ASSERT_NE(title, std::string::npos);
  // The search is limited to the text between <title> and </title>.
  EXPECT_NE(page->body.substr(title, page->body.find("</title>") - title).find("Thorn"),
            std::string::npos);
  EXPECT_NE(page->body.find("href=\"/game/logout.php?close=true\">退出</a>"), std::string::npos);
  EXPECT_NE(page->body.find("window.THORNVALE_RES = \"/res/1/\""), std::string::npos);
  EXPECT_EQ(page->body.find("{{"), std::string::npos);
  // The shared script defines getTips and ShowOffLineHook as functions on window.
  auto script = Get("/site/game.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_NE(script->body.find("window.getTips = function"), std::string::npos);
  EXPECT_NE(script->body.find("window.ShowOffLineHook = function"), std::string::npos);
}

TEST_F(DemoPlatform, ResourcesAreServedUnchangedUnderTheVersionFolder) {
  std::vector<std::string> paths = AssetPaths();
  // A range rather than an exact count: the list may change a little, but not by much.
  EXPECT_GE(paths.size(), 190u);
  EXPECT_LE(paths.size(), 220u);
  // Every resource is one the launcher caches, in the folder of its kind.
  test::TempDir root;
  // A proxy on an empty folder, used only for its table from extension to cache folder.
  cacheproxy::TIdSocks4CacheServer proxy(root.path());
  std::set<std::string> extensions;
  std::size_t total = 0;
  for (const std::string& path : paths) {
    std::string ext(cacheproxy::DocumentExtension(path));
    extensions.insert(ext);
    const auto expected =
        std::find_if(std::begin(test::kCacheFolders), std::end(test::kCacheFolders),
                     [&](const test::CacheFolder& f) { return f.extension == ext; });
    ASSERT_NE(expected, std::end(test::kCacheFolders)) << path;
    EXPECT_EQ(proxy.CacheExt.FolderFor(ext), expected->folder) << path;
    // A browser that takes gzip must still get the bytes as stored.
    auto r = Get("/res/1/" + path, {{"Accept-Encoding", "gzip, deflate"}});
    ASSERT_TRUE(r) << path;
    ASSERT_EQ(r->status, 200) << path;
    EXPECT_FALSE(r->has_header("Content-Encoding")) << path;
    EXPECT_TRUE(r->has_header("Last-Modified")) << path;
    EXPECT_EQ(r->body, test::ReadFile(Data() + "/res/1/" + path)) << path;
    // Images must begin with their format's signature, so they are not text pages served in their
    // place.
    if (ext == ".png") EXPECT_EQ(r->body.substr(0, 8), "\x89PNG\r\n\x1a\n") << path;
    if (ext == ".jpg") EXPECT_EQ(r->body.substr(0, 3), "\xFF\xD8\xFF") << path;
    total += r->body.size();
  }
  // Exactly these four kinds of resource, and between 2 and 10 MiB in total.
  EXPECT_EQ(extensions, (std::set<std::string>{".conf", ".dat", ".jpg", ".png"}));
  EXPECT_GT(total, 2u * 1024 * 1024);
  EXPECT_LT(total, 10u * 1024 * 1024);
  auto missing = Get("/res/1/images/nothing.png");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // A target that climbs out of /res/1/ must not be served the update folder's file; any answer
  // other than 200 passes.
  auto outside = Get("/res/1/../../update/filesversion.dat");
  ASSERT_TRUE(outside);
  EXPECT_NE(outside->status, 200);
}

// The maps as the update server hands them out, loaded by the proxy itself:
// every resource has a key and the CRC-32 of the bytes served.
TEST_F(DemoPlatform, VersionMapsLoadIntoTheProxysIndexWithEveryChecksum) {
  // Both maps are saved into a client folder as downloaded, so the proxy built on that folder
  // loads them as it would from a launcher's folder.
  test::TempDir client;
  for (const char* name : {"filesversion.dat", "filesversion_map.dat"}) {
    auto r = Get(std::string("/update/") + name);
    ASSERT_TRUE(r && r->status == 200) << name;
    client.Write(name, r->body);
  }
  cacheproxy::TIdSocks4CacheServer proxy(client.path());
  std::vector<std::string> paths = AssetPaths();
  ASSERT_FALSE(paths.empty());
  auto table = proxy.CacheList.Snapshot();
  // Exactly one map entry for each served resource.
  EXPECT_EQ(table->size(), paths.size());
  for (const std::string& path : paths) {
    std::string target = "/res/1/" + path;
    // The key is built from the folder part, with its trailing slash, and the file name. For
    // /res/1/conf/assets.conf these are "/res/1/conf/" and "assets.conf".
    std::size_t slash = target.rfind('/');
    std::string key = proxy.CacheKeyFor(target.substr(0, slash + 1), target.substr(slash + 1));
    ASSERT_FALSE(key.empty()) << path;
    // The entry must exist and hold a valid value, and that checksum must equal the CRC of the
    // bytes served now.
    auto entry = proxy.CacheList.Find(*cacheproxy::ParseKey(key));
    ASSERT_TRUE(entry && entry->value_valid) << path;
    auto body = Get(target);
    ASSERT_TRUE(body);
    EXPECT_EQ(cacheproxy::FormatChecksum(entry->value), Crc(body->body)) << path;
  }
}

// The manifest's order as the launcher reads it.
lal_Update::ManifestOrder OrderOf(const std::string& manifest) {
  // Written to a file because LoadXmlRoot reads a path. A manifest without a serial or an expiry
  // records a failure and yields a default ManifestOrder.
  test::TempDir dir;
  dir.Write("update_new.xml", manifest);
  std::optional<lal_Update::ManifestOrder> order =
      lal_Update::ReadManifestOrder(seam::LoadXmlRoot(dir.File("update_new.xml")));
  EXPECT_TRUE(order && order->has_serial && order->expires);
  return order.value_or(lal_Update::ManifestOrder{});
}

TEST_F(DemoPlatform, ManifestListsTheMapsWithBothDigestsSerialAndExpiry) {
  test::TempDir client;
  auto r = Get("/update/update_new.xml?v=42");
  ASSERT_TRUE(r && r->status == 200);
  client.Write("update_new.xml", r->body);
  // Signed at the start: a serial no lower than the signing time, fresh for
  // thirty days.
  lal_Update::ManifestOrder order = OrderOf(r->body);
  // The serial lies between the suite's start and now. The expiry lies 30 * 24 * 3600 = 2592000
  // seconds after a moment in that same range.
  EXPECT_GE(order.serial, std::uint64_t(started_));
  EXPECT_LE(order.serial, std::uint64_t(UnixNow()));
  EXPECT_GE(order.expires.value_or(0), started_ + 30 * 24 * 3600);
  EXPECT_LE(order.expires.value_or(0), UnixNow() + 30 * 24 * 3600);
  seam::XmlNode root = seam::LoadXmlRoot(client.File("update_new.xml"));
  std::set<std::string> names;
  // Each element child is an entry. Its file is fetched beside the manifest, and the MD5 and
  // SHA-256 of the saved copy, computed by the system tools, must match the entry's.
  for (const seam::XmlNode& node : root.children) {
    if (node.kind != seam::XmlNode::Kind::Element) continue;
    lal_Update::ManifestEntry e = lal_Update::ReadEntry(node);
    ASSERT_TRUE(e.usable()) << e.name;
    auto file = Get("/update/" + e.name);
    ASSERT_TRUE(file && file->status == 200) << e.name;
    client.Write(e.name, file->body);
    EXPECT_EQ(e.hash, Md5sum(client.File(e.name))) << e.name;
    EXPECT_EQ(e.sha256, Sha256sum(client.File(e.name))) << e.name;
    names.insert(e.name);
  }
  EXPECT_TRUE(names.count("filesversion.dat"));
  EXPECT_TRUE(names.count("filesversion_map.dat"));
}

// A published build reaches a launcher through the real updater: the check
// stages it, and the script puts it in place of the running executable.
TEST_F(DemoPlatform, PublishedBuildReplacesTheExecutableThroughTheUpdater) {
  // Builds of update-check stand in for the launcher: they carry its version.
  test::TempDir work;
  // The newer build is the old one with bytes appended, so the two differ only in content and
  // digests.
  const std::string build = test::ReadFile(UPDATE_CHECK_EXE);
  work.Write("build/launcher", build + "newer build");
  work.Write("app/launcher", build);
  // Publishes into the shared data folder, signing with the same key the platform was started
  // with.
  test::RunResult published =
      test::RunProgram({DEMO_PLATFORM_EXE, "--data", Data(), "--signing-key", Key(), "--publish",
                        work.File("build/launcher")});
  ASSERT_EQ(published.exit_code, 0) << published.err;

  test::TempDir client;
  auto r = Get("/update/update_new.xml?v=7");
  ASSERT_TRUE(r);
  client.Write("update_new.xml", r->body);
  // Kept so that the later refresh can be shown to sign with a higher serial.
  const std::uint64_t published_serial = OrderOf(r->body).serial;
  bool listed = false;
  for (const seam::XmlNode& node : seam::LoadXmlRoot(client.File("update_new.xml")).children) {
    lal_Update::ManifestEntry e = lal_Update::ReadEntry(node);
    if (e.name != "launcher") continue;
    listed = true;
    // The entry's path is the parent folder, in Windows form.
    EXPECT_EQ(e.path, "..\\");
    EXPECT_EQ(e.hash, Md5sum(work.File("build/launcher")));
    EXPECT_EQ(e.sha256, Sha256sum(work.File("build/launcher")));
  }
  EXPECT_TRUE(listed);

  // Signed after publishing, too: an unsigned manifest would be refused.
  test::RunResult check =
      test::RunProgram({UPDATE_CHECK_EXE, "--server", platform_->base(), "--exe",
                        work.File("app/launcher"), "--answer", "yes", "--public-key", PublicKey()});
  // With --answer yes the question is answered. "handed over" is what the check prints when it has
  // staged the build and passed it on.
  EXPECT_EQ(check.out, "handed over\n") << check.err;
  std::string replaced;
  // The replacement happens after the check has returned, so the file is read every 100 ms, up to
  // 100 times (ten seconds), until it holds the new build.
  for (int i = 0; i < 100 && replaced != test::ReadFile(work.File("build/launcher")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    replaced = test::ReadFile(work.File("app/launcher"));
  }
  EXPECT_EQ(replaced, test::ReadFile(work.File("build/launcher")));
  // The maps came along into the cache folder beside it.
  EXPECT_TRUE(fs::exists(work.File("app/Client/filesversion.dat")));
  // Without --answer, a second check against the same manifest finds the executable current.
  test::RunResult again =
      test::RunProgram({UPDATE_CHECK_EXE, "--server", platform_->base(), "--exe",
                        work.File("app/launcher"), "--public-key", PublicKey()});
  EXPECT_EQ(again.out, "current\n");
  // Rewritten maps come with a fresh signature.
  test::RunResult refreshed = test::RunProgram(
      {DEMO_PLATFORM_EXE, "--data", Data(), "--signing-key", Key(), "--refresh-maps"});
  // --refresh-maps rewrites the maps and signs the manifest again with the given key.
  ASSERT_EQ(refreshed.exit_code, 0) << refreshed.err;
  // Every signing goes past the serial before, however quickly they follow.
  auto after = Get("/update/update_new.xml?v=8");
  ASSERT_TRUE(after);
  // Even when the refresh follows the publishing within the same second, the serial must be
  // strictly higher.
  EXPECT_GT(OrderOf(after->body).serial, published_serial);
  // The refreshed manifest still finds the replaced executable current.
  again = test::RunProgram({UPDATE_CHECK_EXE, "--server", platform_->base(), "--exe",
                            work.File("app/launcher"), "--public-key", PublicKey()});
  EXPECT_EQ(again.out, "current\n");
}

// Works on a copy of the data folder, so the shared platform's maps are left as they are.
TEST_F(DemoPlatform, ChangedResourceChangesExactlyItsMapEntry) {
  test::TempDir copy;
  fs::copy(Data(), copy.path() + "data", fs::copy_options::recursive);
  std::string data = copy.path() + "data";
  // Both maps are inflated in place with the proxy's own code and merged into one set of lines, so
  // order and duplicates across the two files are lost.
  auto entries = [&] {
    std::string v = test::ReadFile(data + "/update/filesversion.dat");
    std::string m = test::ReadFile(data + "/update/filesversion_map.dat");
    cacheproxy::InflateVersionMap(v);
    cacheproxy::InflateVersionMap(m);
    std::set<std::string> lines;
    for (const std::string& l : Lines(v + m)) lines.insert(l);
    return lines;
  };
  std::set<std::string> before = entries();
  // Rewrites one resource with known bytes, then refreshes the copy's maps with no signing key.
  test::WriteFile(data + "/res/1/conf/level_03.conf", "foes = 9\r\n");
  test::RunResult r = test::RunProgram({DEMO_PLATFORM_EXE, "--data", data, "--refresh-maps"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> after = entries();
  std::vector<std::string> gone, added;
  for (const auto& l : before)
    if (!after.count(l)) gone.push_back(l);
  for (const auto& l : after)
    if (!before.count(l)) added.push_back(l);
  // The proxy's key for the resource's path below the version folder.
  std::string key = cacheproxy::HashCacheKey("/conf/level_03.conf");
  // The entry itself, and the first line of "filesversion.dat" that follows
  // the other map, so a running launcher's refresh reloads.
  ASSERT_EQ(added.size(), 2u);
  ASSERT_EQ(gone.size(), 2u);
  // Of the two new lines, one is the resource's entry and the other is a "; " line; the test does
  // not require them in a given order.
  EXPECT_TRUE(added[0].starts_with(key + "=") || added[1].starts_with(key + "="));
  EXPECT_TRUE(added[0].starts_with("; ") || added[1].starts_with("; "));
  // The new entry is the key, "=" and the CRC of exactly the bytes written, CR LF included.
  EXPECT_TRUE(added[0] == key + "=" + Crc("foes = 9\r\n") ||
              added[1] == key + "=" + Crc("foes = 9\r\n"));
}

// The resource's answer is kept for its body size. The stats request's answer is not checked here;
// the log check below shows its 204.
TEST_F(DemoPlatform, RequestLogNamesEveryTarget) {
  auto r = Get("/res/1/images/hero/hero_03.png");
  ASSERT_TRUE(r && r->status == 200);
  Get("/stats/first-frame?ms=1234&assets=199&failed=0");
  std::string log;
  // The log is read up to 50 times, 50 ms apart, until the stats request's line appears.
  for (int i = 0; i < 50; ++i) {
    log = Log();
    if (log.find("/stats/first-frame") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Each log line holds the method, the target with its query, the status and, for a resource, the
  // body's size in bytes.
  EXPECT_NE(log.find(" GET /res/1/images/hero/hero_03.png 200 " + std::to_string(r->body.size())),
            std::string::npos);
  EXPECT_NE(log.find(" GET /stats/first-frame?ms=1234&assets=199&failed=0 204"), std::string::npos);
}

// A second platform asked for the first one's port must exit with 1, naming the address and saying
// that it is in use.
TEST_F(DemoPlatform, PortInUseIsSaidPlainly) {
  test::TempDir other;
  test::RunResult r =
      test::RunProgram({DEMO_PLATFORM_EXE, "--port", std::to_string(platform_->port()), "--data",
                        other.path() + "data", "--site", DEMO_PLATFORM_SITE});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("127.0.0.1:" + std::to_string(platform_->port())), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
}

// A missing site folder and a missing parent of the data folder each exit with 1 and a message.
TEST_F(DemoPlatform, MissingFoldersAreSaidPlainly) {
  test::TempDir other;
  test::RunResult no_site =
      test::RunProgram({DEMO_PLATFORM_EXE, "--port", "0", "--data", other.path() + "data", "--site",
                        other.path() + "nosite"});
  EXPECT_EQ(no_site.exit_code, 1);
  EXPECT_NE(no_site.err.find("site folder " + other.path() + "nosite"), std::string::npos)
      << no_site.err;
  test::RunResult no_parent =
      test::RunProgram({DEMO_PLATFORM_EXE, "--port", "0", "--data", other.path() + "missing/data",
                        "--site", DEMO_PLATFORM_SITE});
  EXPECT_EQ(no_parent.exit_code, 1);
  EXPECT_NE(no_parent.err.find("does not exist"), std::string::npos) << no_parent.err;
  // A port above 65535 exits with 2.
  test::RunResult bad = test::RunProgram({DEMO_PLATFORM_EXE, "--port", "70000"});
  EXPECT_EQ(bad.exit_code, 2);
}

}  // namespace
