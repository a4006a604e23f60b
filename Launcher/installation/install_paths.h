// Where the installation's files lie: the executable's folder and name, and
// CacheRoot beside it, which the cache proxy serves from, the updater
// writes into and the log lives in.
#pragma once

#include <string>

#include "seam/system_names.h"

namespace installation {

// The launcher's own file name, which the manifest's executable entry carries.
using seam::kExecutableName;

// The folder part of a path with its trailing separator ("" when none), and
// the name after it.
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);

// CacheRoot: the executable's folder (up to and including its last
// separator) followed by a separator, "Client" and a separator, so the
// separator stands twice in front of "Client".
std::string CacheRootBeside(const std::string& executable_path);

// True when both paths name one existing file (by the file system's identity,
// not by their text).
bool NamesSameFile(const std::string& a, const std::string& b);

}  // namespace installation
