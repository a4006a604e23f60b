// Removes stale copies of game resources from the browser's own URL cache,
// judged against the version index.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace cacheproxy {

// The browser's URL cache, walked one entry at a time. The Windows front end
// provides it over WinInet; where a browser keeps no such cache there is none.
class UrlCache {
 public:
  struct Entry {
    std::string source_url;
    bool normal = false;  // a normal entry (not a cookie, history or sticky entry)
  };
  virtual ~UrlCache() = default;
  // Starts a walk over all entries; false when the cache is empty or the walk fails.
  virtual bool First(Entry& entry) = 0;
  // Next entry of the walk; false when there is none or the walk fails.
  virtual bool Next(Entry& entry) = 0;
  // Ends the walk; called once, also when it never started.
  virtual void Close() = 0;
  // Local file of the entry with this address; none when the lookup fails.
  virtual std::optional<std::string> LocalFile(const std::string& url) = 0;
  virtual void DeleteEntry(const std::string& url) = 0;
};

// Index value and file checksum, as the purge needs them from the store.
struct PurgeJudge {
  // Expected checksum for a version-relative path ("" when not indexed).
  std::function<std::string(const std::string& relative_path)> expected;
  // FileChecksum of a local file; may throw, which ends the walk.
  std::function<std::string(const std::string& file)> actual;
  std::function<bool(const std::string& file)> exists;
  std::function<void(const std::string& file)> remove;
};

// Walks the whole cache and deletes every normal entry whose address holds
// the fragment (case respected) and has a version-relative path, when its
// local file is gone or its checksum differs from the index.
void PurgeBrowserCache(UrlCache& cache, const std::string& fragment, const PurgeJudge& judge);

}  // namespace cacheproxy
