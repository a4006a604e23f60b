/*
 * Compresses bytes into one zlib stream at level 9, reserving compressBound's worst case before
 * compressing.
 */
#include "zlib_stream.h"

#include <zlib.h>

#include <stdexcept>

namespace publish {

std::string ZlibCompress(const std::string& bytes, const std::string& what) {
  uLongf size = compressBound(uLong(bytes.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), 9) != Z_OK)
    throw std::runtime_error(what + " compression failed");
  // compress2 has replaced size with the bytes it wrote, so this trims the worst-case buffer.
  packed.resize(size);
  return packed;
}

}  // namespace publish
