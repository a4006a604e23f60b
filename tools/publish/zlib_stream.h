// zlib streams: the version maps, and the PNG image data of the demo platform.
#pragma once

#include <string>

namespace publish {

// bytes as one zlib stream at the best compression; throws
// std::runtime_error naming what failed to compress.
std::string ZlibCompress(const std::string& bytes, const std::string& what);

}  // namespace publish
