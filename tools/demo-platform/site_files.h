// Small file helpers of the demo platform.
#pragma once

#include <string>

namespace demo {

// Throws std::runtime_error when the file cannot be read.
std::string ReadWholeFile(const std::string& path);
// Writes a temporary file beside path and renames it over path, so a request
// being served never sees half a file. Throws std::runtime_error.
void WriteFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace demo
