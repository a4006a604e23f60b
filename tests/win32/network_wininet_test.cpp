// The process-wide WinInet options read back with InternetQueryOption, and
// the URL cache walked, judged and purged through WinInet.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "backend_rig.h"
#include "cacheproxy/browser_cache_purge.h"
#include "shell/network_settings.h"

namespace {

using win32_test::Services;

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

DWORD Query(DWORD option) {
  DWORD value = 0, size = sizeof value;
  EXPECT_TRUE(InternetQueryOptionA(nullptr, option, &value, &size)) << option;
  return value;
}

TEST(WinInetNetwork, ConnectionLimitsAndTimeOutsReadBack) {
  seam::BrowserNetwork& net = Services().network;
  // Options WinInet knows for the whole process, in the order the hand-off
  // sets them; each one is read back.
  struct Case {
    int option;
    std::uint32_t value;
  };
  const Case cases[] = {{INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, 10},
                        {INTERNET_OPTION_MAX_CONNS_PER_SERVER, 10},
                        {INTERNET_OPTION_CONNECT_TIMEOUT, 5000}};
  for (const Case& c : cases) {
    EXPECT_TRUE(net.SetOption(c.option, c.value)) << c.option;
    EXPECT_EQ(Query(DWORD(c.option)), c.value) << c.option;
  }
  // Taken for the process; Wine reads these back only from a session.
  EXPECT_TRUE(net.SetOption(INTERNET_OPTION_SEND_TIMEOUT, 1000));
  EXPECT_TRUE(net.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, 7000));
  EXPECT_TRUE(net.SetOption(seam::option::kResetUrlCacheSession));
}

// The proxy as a session that takes the process's settings sees it.
TEST(WinInetNetwork, SocksProxyForTheWholeProcessReachesNewSessions) {
  ASSERT_TRUE(shell::SetSocksProxy(Services().network, "127.0.0.1", 18765));
  HINTERNET session = InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  ASSERT_TRUE(session);
  DWORD size = 0;
  InternetQueryOptionA(session, INTERNET_OPTION_PROXY, nullptr, &size);
  ASSERT_GT(size, 0u);
  std::vector<char> buffer(size);
  ASSERT_TRUE(InternetQueryOptionA(session, INTERNET_OPTION_PROXY, buffer.data(), &size));
  InternetCloseHandle(session);
  auto* info = reinterpret_cast<INTERNET_PROXY_INFO*>(buffer.data());
  if (info->dwAccessType == INTERNET_OPEN_TYPE_DIRECT && !info->lpszProxy) {
    // Wine's WinInet takes the process-wide proxy but reports sessions as
    // direct; Windows' must report it. Said in the output and the report,
    // so the unchecked part is seen.
    ASSERT_TRUE(UnderWine()) << "a new session does not report the process-wide proxy";
    const char* note =
        "not shown by Wine: a new session's proxy (SOCKS=127.0.0.1:18765, bypass local) "
        "is reported as direct; only the setting's acceptance is checked here";
    std::cout << "[ WINE     ] " << note << std::endl;
    RecordProperty("not_shown_by_wine", note);
    return;
  }
  EXPECT_EQ(info->dwAccessType, DWORD(INTERNET_OPEN_TYPE_PROXY));
  ASSERT_TRUE(info->lpszProxy);
  EXPECT_STREQ(reinterpret_cast<const char*>(info->lpszProxy), "SOCKS=127.0.0.1:18765");
  ASSERT_TRUE(info->lpszProxyBypass);
  EXPECT_STREQ(reinterpret_cast<const char*>(info->lpszProxyBypass), "local");
}

// Puts an entry into the URL cache as the browser would, with a body.
std::string Commit(const std::string& url, const std::string& body) {
  char file[MAX_PATH] = "";
  EXPECT_TRUE(CreateUrlCacheEntryA(url.c_str(), 0, "png", file, 0)) << GetLastError();
  HANDLE h = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(h, body.data(), DWORD(body.size()), &written, nullptr);
  CloseHandle(h);
  FILETIME zero{};
  EXPECT_TRUE(CommitUrlCacheEntryA(url.c_str(), file, zero, zero, NORMAL_CACHE_ENTRY, nullptr, 0,
                                   nullptr, nullptr))
      << GetLastError();
  return file;
}

std::set<std::string> Walk(seam::UrlCache& cache) {
  std::set<std::string> urls;
  seam::UrlCache::Entry e;
  for (bool more = cache.First(e); more; more = cache.Next(e))
    if (e.normal) urls.insert(e.source_url);
  cache.Close();
  return urls;
}

TEST(WinInetUrlCache, CommittedEntryIsWalkedAndPurgedWhenStale) {
  seam::UrlCache* cache = Services().network.BrowserUrlCache();
  ASSERT_TRUE(cache);
  const std::string stale = "http://res.127.0.0.1/game/20240101/img/stale.png";
  const std::string good = "http://res.127.0.0.1/game/20240101/img/good.png";
  const std::string stale_file = Commit(stale, "old bytes");
  const std::string good_file = Commit(good, "right bytes");
  std::set<std::string> before = Walk(*cache);
  EXPECT_TRUE(before.count(stale));
  EXPECT_TRUE(before.count(good));
  EXPECT_EQ(cache->LocalFile(stale), stale_file);

  cacheproxy::PurgeJudge judge;
  judge.expected = [](const std::string&) { return std::string("GOOD"); };
  judge.actual = [&](const std::string& file) {
    return file == good_file ? std::string("GOOD") : std::string("OLD");
  };
  judge.exists = [](const std::string& file) {
    return GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  judge.remove = [](const std::string& file) { DeleteFileA(file.c_str()); };
  cacheproxy::PurgeBrowserCache(*cache, "res.127.0.0.1", judge);

  std::set<std::string> after = Walk(*cache);
  EXPECT_FALSE(after.count(stale));
  EXPECT_TRUE(after.count(good));
  EXPECT_FALSE(cache->LocalFile(stale));
  cache->DeleteEntry(good);
  EXPECT_FALSE(Walk(*cache).count(good));
}

}  // namespace
