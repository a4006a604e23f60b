/*
 * Walks the browser's URL cache once and deletes the entries for game resources that the version
 * index no longer backs. An entry is deleted when its local copy is missing or its checksum
 * differs from the index. The judge supplies checksums and file access, and the walk is always
 * closed on return or throw.
 */
#include "browser_cache_purge.h"

#include "cache_index.h"

namespace cacheproxy {
namespace {

void JudgeEntry(UrlCache& cache, const UrlCache::Entry& entry, const std::string& fragment, const PurgeJudge& judge) {
  if (!entry.normal) return;
  const std::string& url = entry.source_url;
  // An empty fragment is found in no address.
  if (fragment.empty() || url.find(fragment) == std::string::npos) return;
  std::string rel = VersionRelativePath(url);
  if (rel.empty()) return;
  std::optional<std::string> local = cache.LocalFile(url);
  // An entry with no usable local file is deleted outright. One with a file is deleted, along with
  // the file, only when the checksums disagree.
  if (local && !local->empty() && judge.exists(*local)) {
    if (judge.expected(rel) != judge.actual(*local)) {
      cache.DeleteEntry(url);
      judge.remove(*local);
    }
  } else {
    cache.DeleteEntry(url);
  }
}

}  // namespace

void PurgeBrowserCache(UrlCache& cache, const std::string& fragment, const PurgeJudge& judge) {
  // Closes the walk even when judge.actual throws in the middle of it.
  struct WalkCloser {
    UrlCache& cache;
    ~WalkCloser() { cache.Close(); }
  } closer{cache};
  UrlCache::Entry entry;
  for (bool more = cache.First(entry); more; more = cache.Next(entry)) JudgeEntry(cache, entry, fragment, judge);
}

}  // namespace cacheproxy
