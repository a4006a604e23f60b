// The cache store: CacheRoot, cache file paths, the in-use test, content
// checksums and the loading of the version index.
#include "cache_store.h"

#include <zlib.h>

#include "IdSocks4CacheServer.h"
#include "os/thread.h"

namespace cacheproxy {
namespace {

constexpr char kForeignSeparator = os::kPathSeparator == '/' ? '\\' : '/';

// Separators made native, then doubled separators taken as one (pairs
// from left to right, without overlap).
std::string NormalizeFolder(std::string path) {
  for (char& c : path)
    if (c == kForeignSeparator) c = os::kPathSeparator;
  const char doubled[] = {os::kPathSeparator, os::kPathSeparator, 0};
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    if (path.compare(i, 2, doubled) == 0) {
      out += os::kPathSeparator;
      i += 2;
    } else {
      out += path[i++];
    }
  }
  return out;
}

// A version map file, refused before it is read when it is larger than any
// map the index takes.
std::string ReadVersionMapFile(const std::string& path) {
  os::File f =
      os::File::Open(path, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  if (!f) throw os::FileError("cannot open " + path);
  if (f.Size() > kMaxVersionMapFile) throw VersionMapError("version map file beyond any index");
  std::string data;
  char buf[64 * 1024];
  for (std::size_t n; (n = f.Read(buf, sizeof buf)) > 0;) {
    if (data.size() + n > kMaxVersionMapFile)
      throw VersionMapError("version map file beyond any index");
    data.append(buf, n);
  }
  return data;
}

}  // namespace

std::uint32_t Crc32OfOpenFile(os::File& file) {
  file.Rewind();
  uLong crc = crc32(0L, Z_NULL, 0);
  char buf[64 * 1024];
  for (std::size_t n; (n = file.Read(buf, sizeof buf)) > 0;)
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf), uInt(n));
  return std::uint32_t(crc);
}

bool IsFileInUse(const std::string& file) {
  if (!os::FileExists(file)) return false;
  os::File f =
      os::File::Open(file, os::Access::ReadWrite, os::Share::None, os::Disposition::OpenExisting);
  return !f.valid();
}

std::string FileChecksum(const std::string& file) {
  if (!os::FileExists(file) || IsFileInUse(file)) return std::string();
  os::File f =
      os::File::Open(file, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  if (!f) throw os::FileError("cannot open " + file);
  return FormatChecksum(Crc32OfOpenFile(f));
}

std::string TIdCustomSocksServer::CacheFolderPath(const std::string& folder) const {
  return NormalizeFolder(cache_root_ + folder);
}

std::optional<CacheLookup> TIdCustomSocksServer::LookUp(const std::string& path,
                                                        const std::string& document) const {
  CacheLookup entry;
  entry.folder = CacheExt.FolderFor(DocumentExtension(document));
  if (path.empty() || document.empty() || entry.folder.empty()) return std::nullopt;
  std::string rel = VersionRelativePath(path);
  if (rel.empty()) return std::nullopt;
  entry.key = HashCacheKeyValue(rel + document);
  std::optional<VersionTable::Entry> expected = CacheList.Find(entry.key);
  if (!expected) return std::nullopt;
  entry.expected = *expected;
  entry.file = cache_root_ + entry.folder + os::kPathSeparator + FormatChecksum(entry.key);
  return entry;
}

// A request is looked up only when the authority it names is a resource
// server's by the fragment and is where the connection really goes; any
// other is relayed like all traffic, never answered from the cache nor stored.
std::optional<CacheLookup> TIdCustomSocksServer::LookUpRequest(
    const HeaderBlock& request, const std::string& target,
    const std::optional<Authority>& destination) {
  if (!cdn_fragment_ || !destination) return std::nullopt;
  std::optional<Authority> authority = RequestAuthority(request, target, *destination);
  if (!authority) return std::nullopt;
  // The path as the cache key reads it (a backslash counting as "/").
  TargetParts parts = SplitTarget(target);
  if (!MatchesFragment(*cdn_fragment_, *authority, parts.path + parts.document) ||
      !IsDestination(*authority, *destination))
    return std::nullopt;
  return LookUp(parts.path, parts.document);
}

// A 4a name must be the very name the request gives; an address must be one
// that name resolves to. The ports are always the same.
bool TIdCustomSocksServer::IsDestination(const Authority& authority, const Authority& destination) {
  if (authority.port != destination.port) return false;
  std::optional<std::uint32_t> address = ParseIPv4(destination.host);
  if (!address) return authority.host == destination.host;
  return host_addresses_.Resolves(authority.host, *address);
}

std::string TIdCustomSocksServer::CacheKeyFor(const std::string& path,
                                              const std::string& document) const {
  std::optional<CacheLookup> entry = LookUp(path, document);
  return entry ? FormatChecksum(entry->key) : std::string();
}

std::string TIdCustomSocksServer::PrepareCacheFile(const std::string& path,
                                                   const std::string& document) const {
  // The folder is made for any cacheable type, in the index or not.
  std::string folder = CacheExt.FolderFor(DocumentExtension(document));
  if (path.empty() || document.empty() || folder.empty()) return std::string();
  if (!os::CreateDirectories(CacheFolderPath(folder))) return std::string();
  std::optional<CacheLookup> entry = LookUp(path, document);
  return entry && !IsFileInUse(entry->file) ? entry->file : std::string();
}

void TIdCustomSocksServer::RefreshCacheIndex() {
  std::lock_guard<std::mutex> lock(refresh_mu_);
  const std::string v = cache_root_ + "filesversion.dat";
  const std::string m = cache_root_ + "filesversion_map.dat";
  if (!os::FileExists(v) || !os::FileExists(m)) return;
  std::string checksum = FileChecksum(v);
  if (checksum == LastVersionChecksum) return;
  // Taken before loading: a map that fails to load is not tried again
  // until "filesversion.dat" changes.
  LastVersionChecksum = checksum;
  // Each map loads on its own: a damaged one adds no entries, and the
  // other still serves.
  std::string texts[2];
  bool loaded[2] = {false, false};
  const std::string* files[2] = {&v, &m};
  for (int i = 0; i < 2; ++i) {
    try {
      texts[i] = ReadVersionMapFile(*files[i]);
      InflateVersionMap(texts[i]);
      loaded[i] = true;
    } catch (const std::exception&) {
      texts[i].clear();
    }
  }
  if (!loaded[0] && !loaded[1]) throw VersionMapError("neither version map could be loaded");
  CacheList.Publish(VersionTable::Build({texts[0], texts[1]}));
  // Stale copies are judged only against a complete index.
  if (!loaded[0] || !loaded[1]) return;
  PurgeStaleBrowserCopies();
  StartSweep();
}

// The cache keeps what the maps name: the sweep runs beside everything else
// (a start must not wait for the disk) at the lowest I/O priority.
void TIdCustomSocksServer::StartSweep() {
  std::lock_guard<std::mutex> lock(sweep_mu_);
  StopSweep();
  sweep_stop_ = false;
  std::shared_ptr<const VersionTable> table = CacheList.Snapshot();
  sweep_ = std::thread([this, table] {
    os::LowerThreadIoPriority();
    SweepCache(*table);
  });
}

void TIdCustomSocksServer::StopSweep() {
  sweep_stop_ = true;
  if (sweep_.joinable()) sweep_.join();
}

// In the cache's own folders, removes the files named by a key that the
// index does not hold and captures left unfinished. Files that are open
// (being served or written) stay; so does everything not named like the
// cache's own files.
void TIdCustomSocksServer::SweepCache(const VersionTable& table) {
  const std::string suffix = kCaptureSuffix;
  for (const std::string& folder : CacheExt.Folders()) {
    std::string dir = CacheFolderPath(folder);
    for (const std::string& name : os::ListFiles(dir)) {
      if (sweep_stop_) return;
      bool temp = name.size() == 8 + suffix.size() && name.compare(8, suffix.size(), suffix) == 0;
      std::optional<std::uint32_t> key = ParseKey(std::string_view(name).substr(0, 8));
      if (!key || FormatChecksum(*key) != name.substr(0, 8) || (name.size() != 8 && !temp))
        continue;
      if (!temp && table.Find(*key)) continue;
      std::string file = dir + os::kPathSeparator + name;
      if (!IsFileInUse(file)) os::RemoveFile(file);
    }
  }
}

void TIdCustomSocksServer::PurgeStaleBrowserCopies() {
  if (!url_cache_) return;
  PurgeJudge judge;
  judge.expected = [this](const std::string& rel) {
    std::optional<VersionTable::Entry> e = CacheList.Find(HashCacheKeyValue(rel));
    // A value that is not a checksum is compared as the text it was; it can
    // equal no file's checksum, so an empty placeholder does the same.
    return e && e->value_valid ? FormatChecksum(e->value) : std::string(e ? "?" : "");
  };
  judge.actual = [](const std::string& file) { return FileChecksum(file); };
  judge.exists = [](const std::string& file) { return os::FileExists(file); };
  judge.remove = [](const std::string& file) { os::RemoveFile(file); };
  PurgeBrowserCache(*url_cache_, cdn_host_fragment_, judge);
}

}  // namespace cacheproxy
