/*
 * Turns file contents into upper-case hex digests: DigestOfFile feeds the file to an MD5 or
 * SHA-256 service in 64 KiB blocks, and HexText writes two digits per byte, high nibble first.
 * Sha256Text answers empty for a file it cannot open or read. LocalHashText answers kNotFile for a
 * missing file and kErrorHash for one it cannot open or read.
 */
#include "local_hash.h"

#include "os/files.h"
#include "seam/digest.h"

namespace lal_Update {

namespace {

template <typename Digest>
std::string HexText(const Digest& digest) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

template <typename Service>
std::string DigestOfFile(os::File& file, std::unique_ptr<Service> digest) {
  // Rewound so that the digest covers the file from its first byte, whatever the file's current
  // position.
  file.Rewind();
  char buf[64 * 1024];
  for (std::size_t n; (n = file.Read(buf, sizeof buf)) > 0;) digest->Update(buf, n);
  return HexText(digest->Finish());
}

}  // namespace

std::string DigestText(const seam::Md5::Digest& digest) { return HexText(digest); }

std::string Md5OfFile(os::File& file) { return DigestOfFile(file, seam::CreateMd5()); }

std::string Sha256Text(const std::string& path) {
  os::File file =
      os::File::Open(path, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  if (!file) return {};
  try {
    return DigestOfFile(file, seam::CreateSha256());
  } catch (const os::FileError&) {
    return {};
  }
}

std::string LocalHashText(const std::string& path) {
  if (!os::FileExists(path)) return kNotFile;
  os::File file =
      os::File::Open(path, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  if (!file) return kErrorHash;
  try {
    return Md5OfFile(file);
  } catch (const os::FileError&) {
    return kErrorHash;
  }
}

}  // namespace lal_Update
