// The demo platform's zlib streams (PNG image data, version maps).
#pragma once

#include <string>

namespace demo {

// bytes as one zlib stream at the best compression; throws
// std::runtime_error naming what failed to compress.
std::string ZlibCompress(const std::string& bytes, const std::string& what);

}  // namespace demo
