// Removes stale copies of game resources from the browser's own URL cache,
// judged against the version index.
#pragma once

#include <functional>
#include <string>

#include "seam/url_cache.h"

namespace cacheproxy {

// The browsers' URL cache is the seam's; the proxy's code names it as its own.
using UrlCache = seam::UrlCache;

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
