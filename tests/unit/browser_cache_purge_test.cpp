/*
 * Checks the purge that TIdSocks4CacheServer runs over the browser's URL cache after it loads its
 * version maps. Each normal entry on the configured host fragment with a numeric version folder is
 * reduced to a key. The key is looked up in the maps, and the checksum of the entry's local file
 * is compared with the listed one. Entries that do not match are deleted, together with their file
 * where one exists, and FakeUrlCache stands in for the cache's enumeration, lookup and delete
 * calls.
 */
#include "cacheproxy/browser_cache_purge.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "test_support.h"

namespace cacheproxy {
namespace {

// A URL cache in memory: entries with an optional local file.
class FakeUrlCache : public UrlCache {
 public:
  struct Item {
    std::string url;
    bool normal = true;
    std::optional<std::string> local;  // none: the lookup fails
  };
  std::vector<Item> items;
  // URLs passed to DeleteEntry; being a set, repeated deletes of one URL count once.
  std::set<std::string> deleted;
  // Number of finished walks; each purge is expected to close the enumeration exactly once.
  int closes = 0;

  bool First(Entry& e) override {
    // First restarts the enumeration, so a second walk sees every item again.
    pos_ = 0;
    return Fill(e);
  }
  bool Next(Entry& e) override { return Fill(e); }
  void Close() override { ++closes; }
  std::optional<std::string> LocalFile(const std::string& url) override {
    for (const Item& i : items)
      if (i.url == url) return i.local;
    return std::nullopt;
  }
  void DeleteEntry(const std::string& url) override { deleted.insert(url); }

 private:
  bool Fill(Entry& e) {
    // Returns false past the last item, which ends the walk; with no items the walk ends on First.
    if (pos_ >= items.size()) return false;
    e.source_url = items[pos_].url;
    e.normal = items[pos_].normal;
    ++pos_;
    return true;
  }
  std::size_t pos_ = 0;
};

constexpr const char* kFragment = "cdn.game";

class PurgeTest : public ::testing::Test {
 protected:
  // Index: /ui/main.swf (key FC5CE137) has the checksum of "abc".
  void WriteMaps(const std::string& checksum = "352441C2") {
    // The second map is left empty, so this single index line decides every entry in these tests.
    dir.Write("filesversion.dat", test::VersionMapBytes("FC5CE137=" + checksum + "\r\n"));
    dir.Write("filesversion_map.dat", "");
  }
  // Creates a real file so the purge can read its checksum and delete it, and returns its full
  // path.
  std::string Local(const std::string& name, const std::string& content) {
    dir.Write("wininet/" + name, content);
    return dir.File("wininet/" + name);
  }

  test::TempDir dir;
  FakeUrlCache cache;
};

TEST_F(PurgeTest, JudgesEveryEntry) {
  WriteMaps();
  struct Case {
    const char* name;
    FakeUrlCache::Item item;
    bool entry_deleted;
    bool file_deleted;
  } cases[] = {
      {"checksum matches", {"http://cdn.game/res/1/ui/main.swf", true, Local("a", "abc")}, false, false},
      {"query plays no part", {"http://cdn.game/res/2/ui/main.swf?v=2", true, Local("b", "abc")}, false, false},
      {"checksum differs", {"http://cdn.game/res/1/ui/main.swf?v=1", true, Local("c", "abd")}, true, true},
      {"key not in index", {"http://cdn.game/res/1/ui/other.swf", true, Local("d", "abc")}, true, true},
      {"local file gone", {"http://cdn.game/res/3/ui/main.swf", true, dir.File("wininet/none")}, true, false},
      {"lookup fails", {"http://cdn.game/res/4/ui/main.swf", true, std::nullopt}, true, false},
      {"other host", {"http://other/res/1/ui/main.swf", true, Local("e", "abd")}, false, false},
      {"fragment in other case", {"http://CDN.GAME/res/1/ui/main.swf", true, Local("f", "abd")}, false, false},
      {"no version folder", {"http://cdn.game/res/beta/ui/main.swf", true, Local("g", "abd")}, false, false},
      {"not a normal entry", {"http://cdn.game/res/1/ui/main.swf#x", false, Local("h", "abd")}, false, false},
  };
  // All cases go into one cache so a single purge, run at construction, judges them together.
  for (const Case& c : cases) cache.items.push_back(c.item);

  // Constructing the server with maps present loads them and therefore runs the purge.
  TIdSocks4CacheServer server(dir.path(), kFragment, &cache);

  for (const Case& c : cases) {
    EXPECT_EQ(cache.deleted.count(c.item.url) == 1, c.entry_deleted) << c.name;
    if (c.item.local) {
      // The file's deletion is checked on disk. The "none" path never existed, so it counts as
      // absent whatever the purge did.
      EXPECT_EQ(!os::FileExists(*c.item.local), c.file_deleted || c.item.local->ends_with("none")) << c.name;
    }
  }
  EXPECT_EQ(cache.closes, 1);
}

TEST_F(PurgeTest, RunsOnlyAfterALoad) {
  cache.items.push_back({"http://cdn.game/res/1/ui/main.swf", true, Local("a", "abd")});
  {
    TIdSocks4CacheServer server(dir.path(), kFragment, &cache);  // no maps: nothing loaded
    EXPECT_EQ(cache.closes, 0);
    WriteMaps();
    // Refreshing once the maps exist loads them and purges once, deleting the entry whose file
    // checksum differs.
    server.RefreshCacheIndex();
    EXPECT_EQ(cache.closes, 1);
    EXPECT_EQ(cache.deleted.size(), 1u);
    server.RefreshCacheIndex();  // unchanged maps: no load, no purge
    EXPECT_EQ(cache.closes, 1);
  }
}

TEST_F(PurgeTest, EmptyCacheEndsTheWalkAtOnce) {
  WriteMaps();
  TIdSocks4CacheServer server(dir.path(), kFragment, &cache);
  EXPECT_EQ(cache.closes, 1);
  EXPECT_TRUE(cache.deleted.empty());
}

TEST_F(PurgeTest, EmptyFragmentMatchesNothing) {
  WriteMaps();
  cache.items.push_back({"http://cdn.game/res/1/ui/main.swf", true, Local("a", "abd")});
  // An empty host fragment matches no URL, so nothing is deleted even though the checksum differs.
  TIdSocks4CacheServer server(dir.path(), "", &cache);
  EXPECT_TRUE(cache.deleted.empty());
}

}  // namespace
}  // namespace cacheproxy
