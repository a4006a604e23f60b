// Version-relative paths and cache keys of arbitrary paths and documents,
// looked up in a real index.
#include <cstdint>
#include <memory>
#include <string>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "os/files.h"

namespace {

cacheproxy::TIdSocks4CacheServer& Server() {
  // An empty cache root: the index is filled by hand below.
  static auto* server = [] {
    auto* s = new cacheproxy::TIdSocks4CacheServer("/nonexistent-cache-root/", "cdn");
    std::string lines;
    for (const char* rel : {"/ui/main.swf", "/main.swf", "/a/b.png", "/x.jpg"})
      lines += cacheproxy::HashCacheKey(rel) + "=00000000\n";
    s->CacheList.Publish(cacheproxy::VersionTable::Build({lines}));
    return s;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t cut = bytes.find('\n');
  std::string path = bytes.substr(0, cut);
  std::string document = cut == std::string::npos ? std::string() : bytes.substr(cut + 1);
  std::string rel = cacheproxy::VersionRelativePath(bytes);
  if (!rel.empty() && rel.front() != '/') __builtin_trap();
  std::string key = cacheproxy::HashCacheKey(rel);
  if (!cacheproxy::ParseKey(key)) __builtin_trap();
  std::string found = Server().CacheKeyFor(path, document);
  if (!found.empty() && !cacheproxy::ParseKey(found)) __builtin_trap();
  return 0;
}
