#include "publish_files.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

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
  std::string temp = path + ".tmp" + std::to_string(std::random_device{}());
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out.flush()) {
      out.close();
      std::filesystem::remove(temp, ec);
      throw std::runtime_error("cannot write " + temp);
    }
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw std::runtime_error("cannot replace " + path + ": " + ec.message());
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
