// The text a local file is compared by against the manifest's hash.
#pragma once

#include <string>

#include "seam/digest.h"

namespace os {
class File;
}

namespace lal_Update {

inline constexpr const char* kNotFile = "not file";
inline constexpr const char* kErrorHash = "error hash";

// A digest as 32 upper-case hex digits, its bytes in their standard order.
std::string DigestText(const seam::Md5::Digest& digest);

// MD5 of an open file read as a stream from its start: 32 upper-case hex
// digits. Throws os::FileError when reading fails.
std::string Md5OfFile(os::File& file);

// SHA-256 of a file: 64 upper-case hex digits; empty when it cannot be read.
std::string Sha256Text(const std::string& path);

// The file's MD5 as above; "error hash" when it exists but cannot be opened
// or read; "not file" when it does not exist. The file is opened for reading
// with reading and writing shared, so the running executable can be hashed.
std::string LocalHashText(const std::string& path);

}  // namespace lal_Update
