/*
 * Checks the parts of the cache index, each in its own table of inputs and expected outputs,
 * including the malformed inputs each step must reject. These are the key hash of a
 * version-relative path, the parsing of eight-digit hex keys and the reduction of a URL to the
 * part after its first numeric version folder. The rest are the extension-to-folder table the
 * server files documents under, the length-prefixed zlib version maps and the table built from
 * their key=value lines.
 */
#include "cacheproxy/cache_index.h"

#include <gtest/gtest.h>

#include <set>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "test_support.h"

namespace cacheproxy {
namespace {

TEST(CacheKey, WorkedExamples) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {"abc", "A3830348"},  // the CRC-32 of ABC
      {"ABC", "A3830348"},
      {"/ui/main.swf", "FC5CE137"},  // path /res/123/ui/ with document main.swf
      {"/UI/MAIN.SWF", "FC5CE137"},
      {"/main.swf", "60632A73"},
  };
  // Text is hashed without regard to case, so both spellings of a path give one key, written as
  // eight upper-case hex digits.
  for (const Case& c : cases) EXPECT_EQ(HashCacheKey(c.text), c.key) << c.text;
  // A byte above 0x7F counts as "?".
  EXPECT_EQ(HashCacheKey("a\xE9z"), HashCacheKey("A?Z"));
}

TEST(CacheKey, ParseKeyTakesEightHexDigitsOfEitherCase) {
  EXPECT_EQ(ParseKey("FC5CE137"), 0xFC5CE137u);
  EXPECT_EQ(ParseKey("fc5ce137"), 0xFC5CE137u);
  // Only exactly eight hex digits parse; shorter, longer, blank-led or non-hex text gives an empty
  // result.
  for (const char* bad : {"", "FC5CE13", "FC5CE1370", " C5CE137", "FC5CE13G"})
    EXPECT_FALSE(ParseKey(bad)) << bad;
}

TEST(VersionRelativePath, Table) {
  struct Case {
    const char* text;
    const char* rel;
  } cases[] = {
      {"/res/123/ui/", "/ui/"},
      {"/res/123/", "/"},
      {"/res/beta/ui/", ""},
      {"/res/0/ui/", ""},
      {"/res/-1/ui/", ""},
      {"/res/7/ui/", "/ui/"},
      {"/res/+7/ui/", "/ui/"},
      {"/res/007/ui/", "/ui/"},
      {"/res/x1F/ui/", "/ui/"},
      {"/res/$1F/ui/", "/ui/"},
      {"/res/0x1F/ui/", "/ui/"},
      {"/res/0X1F/ui/", "/ui/"},
      {"/res/x/ui/", ""},
      {"/res/$FFFFFFFF/ui/", ""},  // 32 bits read as signed: -1
      {"/res/2147483647/ui/", "/ui/"},
      {"/res/2147483648/ui/", ""},  // too large for 32 bits
      {"/res/1x/ui/", ""},
      {"/a/1/b/2/c", "/b/2/c"},  // the first version folder counts
      {"http://cdn.example:8080/res/123/ui/main.swf?v=5", "/ui/main.swf"},
      {"/res/123/ui/main.swf?v=1/2/3", "/ui/main.swf"},
      {"", ""},
      {"123", ""},  // nothing after the version part
      {"123/a", "/a"},
  };
  // The version folder is read as a signed 32-bit number in decimal, or in hex with an x, $ or 0x
  // prefix, and must be positive. The result is the path from the following slash, with scheme,
  // host and query dropped. For example, "/res/$FFFFFFFF/ui/" reads as -1 and yields "", while
  // "/res/+7/ui/" yields "/ui/".
  for (const Case& c : cases) EXPECT_EQ(VersionRelativePath(c.text), c.rel) << c.text;
}

// The server's own table against the layout the players' caches have.
TEST(CacheExt, TheServersTableIsTheCacheLayout) {
  test::TempDir root;
  // A server built on an empty root, used here only to reach its extension table.
  TIdSocks4CacheServer server(root.path());
  std::set<std::string> folders;
  for (const test::CacheFolder& expected : test::kCacheFolders) {
    EXPECT_EQ(server.CacheExt.FolderFor(expected.extension), expected.folder) << expected.extension;
    folders.insert(expected.folder);
  }
  const std::vector<std::string> named = server.CacheExt.Folders();
  // The folders the table names must equal the expected set exactly, with none extra and none
  // missing.
  EXPECT_EQ(std::set<std::string>(named.begin(), named.end()), folders);
  for (const char* other :
       {".js", ".css", ".html", ".json", ".xml", ".gif", ".webp", ".mp3", ".ogg"})
    EXPECT_EQ(server.CacheExt.FolderFor(other), "") << other;
}

TEST(CacheExt, DocumentsAreFiledByExtensionIgnoringCase) {
  test::TempDir root;
  TIdSocks4CacheServer server(root.path());
  const TCacheExt& ext = server.CacheExt;
  struct Case {
    const char* document;
    const char* folder;
  } cases[] = {
      {"main.swf", "Main"},
      {"main.SWF", "Main"},
      {"a.jpg", "Baseui"},
      {"a.png", "Images"},
      {"a.conf", "Main"},
      {"a.dat", "Animation"},
      {"a.mmp", "Main"},
      {"a.atf", "Map"},
      {"a.js", ""},
      {"main", ""},
      {"a.swf\\b", ""},
      {"a.swf:b", ""},
      {"x.tar.png", "Images"},
      {"", ""},
  };
  // Extension matching ignores case, and "x.tar.png" is filed by its final ".png". A backslash or
  // colon after the dot, or no dot at all, gives no folder.
  for (const Case& c : cases)
    EXPECT_EQ(ext.FolderFor(DocumentExtension(c.document)), c.folder) << c.document;
}

TEST(InflateVersionMap, Outcomes) {
  std::string text = "FC5CE137=352441C2\r\n60632A73=00000000\r\n";
  struct Case {
    const char* name;
    std::string stream;
    bool ok;
    std::string result;
  } cases[] = {
      {"empty stays empty", "", true, ""},
      {"exact length", test::VersionMapBytes(text), true, text},
      // A length that disagrees with the content, or is beyond any index,
      // marks a damaged file.
      {"declared length larger than content", test::VersionMapBytes(text, text.size() + 1), false,
       ""},
      {"declared length shorter", test::VersionMapBytes(text, 8), false, ""},
      {"zero length", test::VersionMapBytes(text, 0), false, ""},
      {"zero length, empty text", test::VersionMapBytes("", 0), true, ""},
      {"absurd length", test::VersionMapBytes(text, 0x7FFFFFFF), false, ""},
      {"just beyond the limit", test::VersionMapBytes(text, std::int64_t(kMaxVersionMapText) + 1),
       false, ""},
      {"shorter than the length field", std::string("\x05\x00\x00", 3), false, ""},
      {"negative length", test::VersionMapBytes(text, -1), false, ""},
      {"not zlib", std::string("\x10\x00\x00\x00garbage-garbage", 19), false, ""},
      {"cut short", test::VersionMapBytes(text).substr(0, 12), false, ""},
  };
  // Works on a copy because InflateVersionMap rewrites its argument in place.
  for (Case& c : cases) {
    std::string s = c.stream;
    if (c.ok) {
      ASSERT_NO_THROW(InflateVersionMap(s)) << c.name;
      EXPECT_EQ(s, c.result) << c.name;
    } else {
      // Every rejected stream throws VersionMapError rather than returning partial text.
      EXPECT_THROW(InflateVersionMap(s), VersionMapError) << c.name;
    }
  }
}

TEST(VersionTable, LinesAndLookups) {
  std::string v =
      "FC5CE137=352441C2\r\n"
      "fc5ce138=11111111\n"  // key in lower case is found
      "FC5CE139=abcdef01\r"  // value in lower case never matches
      "\r\n"                 // empty line: no entry
      "NOTAKEY=22222222\n"
      "FC5CE13A= 33333333\n"                     // blanks are kept: never matches
      "FC5CE13B=44444444\0FC5CE13C=55555555\n";  // a NUL ends the text
  auto table = VersionTable::Build({std::string_view(v.data(), v.size())});
  struct Case {
    std::uint32_t key;
    bool found;
    bool valid;
    std::uint32_t value;
  } cases[] = {
      {0xFC5CE137, true, true, 0x352441C2}, {0xFC5CE138, true, true, 0x11111111},
      {0xFC5CE139, true, false, 0},         {0xFC5CE13A, true, false, 0},
      {0xFC5CE13B, true, true, 0x44444444}, {0xFC5CE13C, false, false, 0},
      {0x12345678, false, false, 0},
  };
  for (const Case& c : cases) {
    // Find gives an empty result for an absent key. A present entry reports whether its value
    // parsed and, if it did, the value.
    auto e = table->Find(c.key);
    ASSERT_EQ(bool(e), c.found) << std::hex << c.key;
    if (e) {
      EXPECT_EQ(e->value_valid, c.valid) << std::hex << c.key;
      if (c.valid) {
        EXPECT_EQ(e->value, c.value) << std::hex << c.key;
      }
    }
  }
}

TEST(VersionTable, DuplicateKeyTakesTheLineThatSortsLast) {
  struct Case {
    const char* first;
    const char* second;
    bool valid;
    std::uint32_t value;
  } cases[] = {
      {"0000000A=11111111", "0000000A=22222222", true, 0x22222222},
      {"0000000A=22222222", "0000000A=11111111", true, 0x22222222},
      {"0000000a=22222222", "0000000A=11111111", true, 0x22222222},  // key case plays no part
      {"0000000A=ZZZ", "0000000A=22222222", false, 0},               // a bad value can win
      {"0000000A=abcdef01", "0000000A=11111111", false, 0},          // compared without case
  };
  for (const Case& c : cases) {
    // Once within one map, once across the two maps.
    std::string one = std::string(c.first) + "\n" + c.second + "\n";
    // The same two lines are tried within one map and as two maps given in reverse order, so the
    // winner rests on the lines' sort order, not on the order they were given in.
    for (auto table : {VersionTable::Build({one}), VersionTable::Build({c.second, c.first})}) {
      auto e = table->Find(0xA);
      ASSERT_TRUE(e) << c.first;
      EXPECT_EQ(e->value_valid, c.valid) << c.first << " / " << c.second;
      if (c.valid) {
        EXPECT_EQ(e->value, c.value) << c.first;
      }
    }
  }
}

TEST(VersionTable, EmptyTablesFindNothing) {
  // A default-constructed table and one built from empty maps both find nothing.
  EXPECT_FALSE(VersionTable().Find(1));
  EXPECT_FALSE(VersionTable::Build({"", ""})->Find(1));
}

}  // namespace
}  // namespace cacheproxy
