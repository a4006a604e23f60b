// The browsers' URL cache walked through WinInet's ANSI cache functions.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include <vector>

#include "network_wininet.h"

namespace win32 {
namespace {

// Each call is made twice when the first one reports the size it needs.
class WinInetUrlCache : public seam::UrlCache {
 public:
  ~WinInetUrlCache() override { Close(); }

  // Any earlier walk is closed first, so calling First again restarts the walk without leaking its
  // handle. The buffer only grows: on ERROR_INSUFFICIENT_BUFFER the size holds the bytes needed,
  // and the call is repeated once.
  bool First(Entry& entry) override {
    Close();
    DWORD size = DWORD(buffer_.size());
    find_ = FindFirstUrlCacheEntryA(nullptr, Info(), &size);
    if (!find_ && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buffer_.resize(size);
      find_ = FindFirstUrlCacheEntryA(nullptr, Info(), &size);
    }
    // Take always succeeds, so the result tells whether an entry was found.
    return find_ && Take(entry);
  }

  bool Next(Entry& entry) override {
    // Without a First, or after Close, there is nothing to continue.
    if (!find_) return false;
    DWORD size = DWORD(buffer_.size());
    BOOL found = FindNextUrlCacheEntryA(find_, Info(), &size);
    if (!found && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buffer_.resize(size);
      found = FindNextUrlCacheEntryA(find_, Info(), &size);
    }
    return found && Take(entry);
  }

  void Close() override {
    if (find_) FindCloseUrlCache(find_);
    // Resetting the handle makes a second Close, such as the destructor's, do nothing.
    find_ = nullptr;
  }

  std::optional<std::string> LocalFile(const std::string& url) override {
    // A local buffer, so a lookup leaves buffer_ of a running walk untouched.
    std::vector<char> buffer(4096);
    DWORD size = DWORD(buffer.size());
    auto* info = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    BOOL found = GetUrlCacheEntryInfoA(url.c_str(), info, &size);
    if (!found && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(size);
      // The resize may move the vector's storage, so the pointer is taken again.
      info = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
      found = GetUrlCacheEntryInfoA(url.c_str(), info, &size);
    }
    // An entry without a local file gives no value.
    if (!found || !info->lpszLocalFileName) return std::nullopt;
    return std::string(info->lpszLocalFileName);
  }

  void DeleteEntry(const std::string& url) override { DeleteUrlCacheEntryA(url.c_str()); }

 private:
  INTERNET_CACHE_ENTRY_INFOA* Info() {
    return reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer_.data());
  }
  bool Take(Entry& entry) {
    const INTERNET_CACHE_ENTRY_INFOA* info = Info();
    // A missing source URL becomes an empty string.
    entry.source_url = info->lpszSourceUrlName ? info->lpszSourceUrlName : "";
    entry.normal = (info->CacheEntryType & NORMAL_CACHE_ENTRY) != 0;
    return true;
  }

  std::vector<char> buffer_ = std::vector<char>(4096);
  HANDLE find_ = nullptr;
};

}  // namespace

std::unique_ptr<seam::UrlCache> CreateWinInetUrlCache() {
  return std::make_unique<WinInetUrlCache>();
}

}  // namespace win32
