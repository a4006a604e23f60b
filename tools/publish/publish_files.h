// Reading and writing the published files. A web server may be serving the
// folder while it is written, so a file is never seen half written.
#pragma once

#include <string>

namespace publish {

// Throws std::runtime_error when the file cannot be read.
std::string ReadWholeFile(const std::string& path);
// Writes a temporary file beside path and renames it over path, so a request
// being served never sees half a file. Throws std::runtime_error.
void WriteFileAtomically(const std::string& path, const std::string& bytes);
// As WriteFileAtomically, unless path already holds exactly these bytes:
// then the file is left as it is (its time and validators with it). True
// when it was written.
bool WriteFileIfChanged(const std::string& path, const std::string& bytes);

}  // namespace publish
