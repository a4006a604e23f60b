// The cache store's plain functions: whether a cache
// file is in use, and content checksums. The server's own store operations
// (key, prepared path, index load) are members of TIdCustomSocksServer and
// live in cache_store.cpp too.
#pragma once

#include <cstdint>
#include <string>

#include "cache_index.h"
#include "os/files.h"

namespace cacheproxy {

// What a request for a resource needs from the cache, in binary form: the
// key's text exists only in the file's name.
struct CacheLookup {
  std::uint32_t key = 0;
  std::string folder;            // CacheExt's folder for the document
  std::string file;              // CacheRoot, the folder, the key
  VersionTable::Entry expected;  // the index's checksum for the key
};

// Ending of a cache file still being written; renamed to its key when whole.
inline constexpr const char* kCaptureSuffix = ".part";

// A file that does not exist is not in use; one that another handle holds
// open, or that may not be written, is.
bool IsFileInUse(const std::string& file);
// 8 upper-case hex digits of the file's CRC-32; empty when the file does not
// exist or is in use. Throws os::FileError when reading fails.
std::string FileChecksum(const std::string& file);
// CRC-32 of an open file's whole content, read from its start.
std::uint32_t Crc32OfOpenFile(os::File& file);

}  // namespace cacheproxy
