// The cache store: CacheRoot, cache file paths, the in-use test, content
// checksums and the loading of the version index.
#include "cache_store.h"

#include <zlib.h>

#include "IdSocks4CacheServer.h"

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

std::string ReadWholeFile(const std::string& path) {
  os::File f = os::File::Open(path, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  if (!f) throw os::FileError("cannot open " + path);
  std::string data;
  char buf[64 * 1024];
  for (std::size_t n; (n = f.Read(buf, sizeof buf)) > 0;) data.append(buf, n);
  return data;
}

}  // namespace

std::uint32_t Crc32OfOpenFile(os::File& file) {
  file.Rewind();
  uLong crc = crc32(0L, Z_NULL, 0);
  char buf[64 * 1024];
  for (std::size_t n; (n = file.Read(buf, sizeof buf)) > 0;) crc = crc32(crc, reinterpret_cast<const Bytef*>(buf), uInt(n));
  return std::uint32_t(crc);
}

bool IsFileInUse(const std::string& file) {
  if (!os::FileExists(file)) return false;
  os::File f = os::File::Open(file, os::Access::ReadWrite, os::Share::None, os::Disposition::OpenExisting);
  return !f.valid();
}

std::string FileChecksum(const std::string& file) {
  if (!os::FileExists(file) || IsFileInUse(file)) return std::string();
  os::File f = os::File::Open(file, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  if (!f) throw os::FileError("cannot open " + file);
  return FormatChecksum(Crc32OfOpenFile(f));
}

std::string TIdCustomSocksServer::CacheFolderPath(const std::string& folder) const {
  return NormalizeFolder(cache_root_ + folder);
}

std::string TIdCustomSocksServer::CacheKeyFor(const std::string& path, const std::string& document) const {
  std::string folder = CacheExt.FolderFor(DocumentExtension(document));
  if (path.empty() || document.empty() || folder.empty()) return std::string();
  std::string rel = VersionRelativePath(path);
  if (rel.empty()) return std::string();
  std::uint32_t key = HashCacheKeyValue(rel + document);
  return CacheList.Find(key) ? FormatChecksum(key) : std::string();
}

std::string TIdCustomSocksServer::PrepareCacheFile(const std::string& path, const std::string& document) const {
  std::string folder = CacheExt.FolderFor(DocumentExtension(document));
  if (path.empty() || document.empty() || folder.empty()) return std::string();
  if (!os::CreateDirectories(CacheFolderPath(folder))) return std::string();
  std::string key = CacheKeyFor(path, document);
  if (key.empty()) return std::string();
  std::string file = cache_root_ + folder + os::kPathSeparator + key;
  return IsFileInUse(file) ? std::string() : file;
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
  std::string v_text = ReadWholeFile(v);
  InflateVersionMap(v_text);
  std::string m_text = ReadWholeFile(m);
  InflateVersionMap(m_text);
  CacheList.Publish(VersionTable::Build({v_text, m_text}));
  PurgeStaleBrowserCopies();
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
