// File paths of the launcher (CacheRoot, the parts of a path) and the
// server addresses of the self-updater.
#pragma once

#include <string>
#include <string_view>

#include "seam/system_names.h"

namespace lal_Update {

// The launcher's own file name, which the manifest's executable entry carries.
using seam::kExecutableName;

// The folder part of a path with its trailing separator ("" when none), and
// the name after it.
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);

// CacheRoot: the executable's folder (up to and including its last
// separator) followed by a separator, "Client" and a separator, so the
// separator stands twice in front of "Client". The cache proxy serves from
// it and the updater writes into it.
std::string CacheRootBeside(const std::string& executable_path);

// cache_root + path + name, no separator added. The manifest is written for
// Windows, so on POSIX every backslash in path is a folder separator.
std::string ManifestFilePath(const std::string& cache_root, const std::string& path,
                             const std::string& name);

// True when both paths name one existing file (by the file system's identity,
// not by their text).
bool NamesSameFile(const std::string& a, const std::string& b);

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
