#include "local_hash.h"

#include "os/files.h"

namespace lal_Update {

std::string DigestText(const seam::Md5::Digest& digest) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string Md5OfFile(os::File& file) {
  file.Rewind();
  std::unique_ptr<seam::Md5> md5 = seam::CreateMd5();
  char buf[64 * 1024];
  for (std::size_t n; (n = file.Read(buf, sizeof buf)) > 0;) md5->Update(buf, n);
  return DigestText(md5->Finish());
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
