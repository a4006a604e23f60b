// Loading the version index from the maps under CacheRoot, cache keys and
// cache file paths, and index reloads while connections are served.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "test_support.h"

namespace cacheproxy {
namespace {

// Fixture holding a temporary cache root; each test writes the two map files and then builds its
// own server over it.
class IndexTest : public ::testing::Test {
 protected:
  // Writes the first map (v) and the second map (m) together; any bytes are accepted, so tests can
  // feed empty, short or damaged maps.
  void Maps(const std::string& v, const std::string& m) {
    dir.Write("filesversion.dat", v);
    dir.Write("filesversion_map.dat", m);
  }
  // The constructor loads the index from the maps under the temp dir, so the maps must be written
  // before this call; the "neither map" case shows it can throw.
  std::unique_ptr<TIdSocks4CacheServer> Server() {
    return std::make_unique<TIdSocks4CacheServer>(dir.path(), "127.0.0.1/res/");
  }
  // A document counts as indexed when CacheKeyFor returns a non-empty key; the default path fixes
  // the folder so that only the document name varies.
  bool Has(TIdSocks4CacheServer& s, const char* document, const char* path = "/res/123/ui/") {
    return !s.CacheKeyFor(path, document).empty();
  }

  test::TempDir dir;
};

// Keys of /ui/<name> for the documents used below.
const std::string kMain = HashCacheKey("/ui/main.swf");  // FC5CE137
// Keys come from HashCacheKey rather than literals, so they match what the server derives for
// these documents.
const std::string kOther = HashCacheKey("/ui/other.png");
const std::string kThird = HashCacheKey("/ui/third.jpg");

// The version segment and the letter case of the document do not change the key, but the folder
// below the version does: /res/123/ and /res/123/ui/ give different keys.
TEST_F(IndexTest, KeysAndCacheFiles) {
  Maps(test::VersionMapBytes("FC5CE137=352441C2\r\n60632A73=352441C2\r\n"), "");
  auto s = Server();
  EXPECT_EQ(s->CacheKeyFor("/res/123/ui/", "main.swf"), "FC5CE137");
  EXPECT_EQ(s->CacheKeyFor("/res/456/ui/", "MAIN.SWF"),
            "FC5CE137");  // same key under another version
  EXPECT_EQ(s->CacheKeyFor("/res/123/", "main.swf"), "60632A73");
  // Each entry fails on one point: extension, missing extension, a non-numeric or zero version,
  // empty path, empty document, or a document absent from the index.
  struct Uncacheable {
    const char* path;
    const char* document;
  } none[] = {{"/res/123/ui/", "main.js"}, {"/res/123/ui/", "main"}, {"/res/beta/ui/", "main.swf"},
              {"/res/0/ui/", "main.swf"},  {"", "main.swf"},         {"/res/123/ui/", ""},
              {"/res/123/ui/", "x.swf"}};
  for (const Uncacheable& u : none)
    EXPECT_EQ(s->CacheKeyFor(u.path, u.document), "") << u.path << u.document;

  std::string file = s->PrepareCacheFile("/res/123/ui/", "main.swf");
  EXPECT_EQ(file, dir.path() + "Main" + os::kPathSeparator + "FC5CE137");
  EXPECT_TRUE(os::CreateDirectories(dir.path() + "Main"));  // the folder was made
  dir.Write(std::string("Main") + os::kPathSeparator + "FC5CE137", "x");
  test::SetReadOnly(file, true);
  // A read-only cache file makes PrepareCacheFile return empty, and so does a document that has no
  // key.
  EXPECT_EQ(s->PrepareCacheFile("/res/123/ui/", "main.swf"), "");  // in use
  EXPECT_EQ(s->PrepareCacheFile("/res/123/ui/", "main.js"), "");
}

// Each case rewrites both maps and checks which of the two keys ends up indexed; a map that fails
// to load adds nothing but leaves the other map's entries in place.
TEST_F(IndexTest, LoadOutcomes) {
  std::string v = test::VersionMapBytes(kMain + "=00000001\r\n");
  std::string m = test::VersionMapBytes(kOther + "=00000002\n");
  // A zlib bomb: a few kilobytes that inflate past any index.
  const std::string zeros(kMaxVersionMapText + (8u << 20), '\0');
  // The declared length sits exactly at kMaxVersionMapText while the zeros inflate 8 MiB past it;
  // the cases expect such a map to add nothing.
  std::string bomb = test::VersionMapBytes(zeros, kMaxVersionMapText);
  struct Case {
    const char* name;
    std::string v, m;
    bool constructs;
    bool main, other;
  } cases[] = {
      {"both maps", v, m, true, true, true},
      {"empty second map", v, "", true, true, false},
      // A map that cannot be loaded adds nothing; the other still serves.
      {"declared length beyond the content", test::VersionMapBytes(kMain + "=1\n", 1 << 20), m,
       true, false, true},
      {"absurd length", v, test::VersionMapBytes(kOther + "=2\n", 0x7FFFFFFF), true, true, false},
      {"short map", v, "abc", true, true, false},
      {"damaged map", v, std::string("\x05\x00\x00\x00notzlib", 11), true, true, false},
      {"negative length", test::VersionMapBytes(kMain + "=1\n", -5), m, true, false, true},
      {"zlib bomb at the limit", v, bomb, true, true, false},
      {"zlib bomb as the first map", bomb, m, true, false, true},
      {"length just past the limit", v,
       test::VersionMapBytes(kOther + "=2\n", std::int64_t(kMaxVersionMapText) + 1), true, true,
       false},
      {"neither map", "abc", std::string("\x05\x00\x00\x00notzlib", 11), false, false, false},
  };
  for (const Case& c : cases) {
    Maps(c.v, c.m);
    // Only the case where neither map loads expects the constructor to throw; every other case
    // builds a server.
    if (!c.constructs) {
      EXPECT_ANY_THROW(Server()) << c.name;
      continue;
    }
    auto s = Server();
    EXPECT_EQ(Has(*s, "main.swf"), c.main) << c.name;
    EXPECT_EQ(Has(*s, "other.png"), c.other) << c.name;
  }
}

// With the second map absent, construction indexes nothing even though the first map is valid.
TEST_F(IndexTest, MissingMapsLeaveTheIndexEmpty) {
  dir.Write("filesversion.dat", test::VersionMapBytes(kMain + "=1\n"));
  auto s = Server();
  EXPECT_FALSE(Has(*s, "main.swf"));
}

// The steps run in order on one server, each depending on the index the previous step left.
TEST_F(IndexTest, RefreshRules) {
  Maps(test::VersionMapBytes(kMain + "=1\n"), "");
  auto s = Server();
  ASSERT_TRUE(Has(*s, "main.swf"));

  // Only "filesversion.dat" is watched: a new second map alone loads nothing.
  dir.Write("filesversion_map.dat", test::VersionMapBytes(kOther + "=2\n"));
  s->RefreshCacheIndex();
  EXPECT_FALSE(Has(*s, "other.png"));

  // A new first map loads both.
  dir.Write("filesversion.dat", test::VersionMapBytes(kMain + "=3\n"));
  s->RefreshCacheIndex();
  EXPECT_TRUE(Has(*s, "other.png"));

  // A failed load keeps the old index and is not tried again until the
  // first map changes.
  dir.Write("filesversion.dat", "bad");
  dir.Write("filesversion_map.dat", "bad");
  // With both maps bad, RefreshCacheIndex throws and the previous index, still holding main.swf,
  // stays in use.
  EXPECT_ANY_THROW(s->RefreshCacheIndex());
  EXPECT_TRUE(Has(*s, "main.swf"));
  dir.Write("filesversion.dat", test::VersionMapBytes(kThird + "=4\n"));
  dir.Write("filesversion_map.dat", "bad");
  // A good first map with a bad second one loads without throwing and replaces the index
  // wholesale: main.swf is gone, only third.jpg remains.
  EXPECT_NO_THROW(s->RefreshCacheIndex());  // the good map alone
  EXPECT_TRUE(Has(*s, "third.jpg"));
  EXPECT_FALSE(Has(*s, "main.swf"));
  dir.Write("filesversion_map.dat", "");
  EXPECT_NO_THROW(s->RefreshCacheIndex());
  EXPECT_FALSE(Has(*s, "other.png"));
  dir.Write("filesversion.dat", test::VersionMapBytes(kThird + "=5\n"));
  s->RefreshCacheIndex();
  EXPECT_TRUE(Has(*s, "third.jpg"));
  EXPECT_FALSE(Has(*s, "main.swf"));

  // A missing map leaves the index as it was.
  os::RemoveFile(dir.File("filesversion_map.dat"));
  dir.Write("filesversion.dat", test::VersionMapBytes(kMain + "=6\n"));
  s->RefreshCacheIndex();
  // third.jpg surviving shows the changed first map was not loaded while the second map is
  // missing.
  EXPECT_TRUE(Has(*s, "third.jpg"));
}

// A first map held open during construction yields an empty index instead of an exception; after
// the handle is closed, a refresh loads it.
TEST_F(IndexTest, FirstMapInUseAtConstructionLoadsNothing) {
  Maps(test::VersionMapBytes(kMain + "=1\n"), "");
  os::File held = os::File::Open(dir.File("filesversion.dat"), os::Access::Read,
                                 os::Share::ReadWrite, os::Disposition::OpenExisting);
  auto s = Server();
  EXPECT_FALSE(Has(*s, "main.swf"));
  held.Close();
  s->RefreshCacheIndex();
  EXPECT_TRUE(Has(*s, "main.swf"));
}

// Reloads alternate between two indexes while connections ask for a
// resource: every answer is a whole hit or a whole forwarded response.
TEST_F(IndexTest, RefreshWhileServing) {
  const std::string cached = "cached-bytes";
  // The cached bytes and their checksum build the "with" index, so a hit under it serves exactly
  // these bytes.
  dir.Write(std::string("Main") + os::kPathSeparator + kMain, cached);
  std::string with = test::VersionMapBytes(
      kMain + "=" + FileChecksum(dir.File(std::string("Main") + os::kPathSeparator + kMain)) +
      "\n");
  // The "without" index names only another key, so under it main.swf is forwarded to the origin.
  std::string without = test::VersionMapBytes(kOther + "=00000000\n");
  Maps(with, "");
  test::Origin origin([](const std::string&) { return test::HttpResponse("origin"); });
  auto s = Server();
  s->Activate("127.0.0.1", 0);

  std::atomic<bool> done{false};
  // The reloader alternates the first map on each pass and refreshes; it stops after 2000 passes
  // or once the clients are done.
  std::thread reloader([&] {
    for (int i = 0; !done && i < 2000; ++i) {
      dir.Write("filesversion.dat", i % 2 ? with : without);
      s->RefreshCacheIndex();
    }
  });
  std::atomic<int> hits{0}, misses{0}, broken{0};
  std::vector<std::thread> clients;
  // 50 clients make 4 requests each, 200 in all; version 9 still maps to kMain because keys ignore
  // the version segment.
  for (int c = 0; c < 50; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        try {
          os::Socket b = test::SocksConnect(s->BoundPort(), origin.port());
          std::string req = "GET /res/9/ui/main.swf HTTP/1.1\r\n\r\n";
          b.SendAll(req.data(), req.size());
          test::Response got = test::ReadResponse(b);
          // A hit needs both the cached body and the proxy's own Server header; anything neither a
          // hit nor the origin's body, including an exception, counts as broken.
          if (got.body == cached && got.head.find("Corvane") != std::string::npos) {
            ++hits;
          } else if (got.body == "origin") {
            ++misses;
          } else {
            ++broken;
          }
        } catch (...) {
          ++broken;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  done = true;
  reloader.join();
  EXPECT_EQ(broken, 0);
  // Every request must be a whole hit or a whole miss, so hits plus misses equal 50 × 4 = 200.
  EXPECT_EQ(hits + misses, 200);
}

}  // namespace
}  // namespace cacheproxy
