// The browsers' URL cache, walked one entry at a time: what the cache
// proxy's purge looks at. The win32 backend provides it over WinInet; where
// a browser keeps no such cache there is none.
#pragma once

#include <optional>
#include <string>

namespace seam {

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

}  // namespace seam
