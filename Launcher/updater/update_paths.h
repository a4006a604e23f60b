// Where the self-updater's files lie: a manifest entry's place under
// CacheRoot, and the addresses of the manifest, its signature and the files
// on the update server.
#pragma once

#include <string>
#include <string_view>

namespace lal_Update {

// cache_root + path + name, no separator added. The manifest is written for
// Windows, so on POSIX every backslash in path is a folder separator.
std::string ManifestFilePath(const std::string& cache_root, const std::string& path,
                             const std::string& name);

// The address of a file under "/update/" on the update server. server is a
// base URL; without a scheme it is http. The file name is percent-encoded
// where an address cannot carry it as it is, so the server is asked for the
// file of exactly that name.
std::string UpdateAddress(std::string_view server, std::string_view file_name);
// The manifest's address with the number that keeps caches from answering.
std::string ManifestAddress(std::string_view server, int n);
// The address of the manifest's signature, with the manifest's number.
std::string SignatureAddress(std::string_view server, int n);

}  // namespace lal_Update
