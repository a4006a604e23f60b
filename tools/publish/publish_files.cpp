#include "publish_files.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "os/files.h"

namespace publish {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return out.str();
}

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  // A name of its own for each writer: two publishing processes never
  // write into one temporary file.
  const std::string temp = path + ".tmp" + std::to_string(std::random_device{}());
  bool whole = false;
  {
    os::File out = os::CreateTemporaryFile(temp, os::Share::None);
    if (!out) throw std::runtime_error("cannot create " + temp);
    try {
      out.WriteAll(bytes.data(), bytes.size());
      // Synced before the rename: after a power cut the name holds the
      // new bytes or the old ones, never a file the manifest does not fit.
      whole = out.Sync();
    } catch (const os::FileError&) {
    }
  }
  if (!whole || !os::RenameDurably(temp, path)) {
    os::RemoveFile(temp);
    throw std::runtime_error("cannot write " + path);
  }
}

bool WriteFileIfChanged(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) &&
      std::filesystem::file_size(path, ec) == bytes.size() && !ec && ReadWholeFile(path) == bytes)
    return false;
  WriteFileAtomically(path, bytes);
  return true;
}

}  // namespace publish
