// The publisher's side of the manifest's signature: what the launcher's
// built-in key verifies.
#pragma once

#include <string>

namespace publish {

inline constexpr const char* kSignatureName = "update_new.xml.sig";

// The signature line for manifest under the ECDSA P-256 private key in the
// PEM file key_path: the base64 of r then s (32 bytes each) and a line
// break. OpenSSL signs in DER; this rewrites its two numbers. Throws
// std::runtime_error when the key cannot be read or is of another kind.
std::string SignatureLine(const std::string& key_path, const std::string& manifest);

}  // namespace publish
