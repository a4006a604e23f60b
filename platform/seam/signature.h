// Checking the publisher's signature: ECDSA on the curve P-256 with SHA-256,
// verified by OpenSSL's libcrypto on Linux and by BCrypt on Windows.
#pragma once

#include <array>
#include <string_view>

namespace seam {

// The public key as its raw point: X then Y, 32 bytes each, big-endian.
using EcPublicPoint = std::array<unsigned char, 64>;
// A signature as r then s, 32 bytes each, big-endian.
using EcSignature = std::array<unsigned char, 64>;

// True only when signature is a valid signature of message's exact bytes
// under key. A key that is not a point of the curve, or any failure of the
// library, gives false; it never throws.
bool VerifyEcdsaP256Sha256(const EcPublicPoint& key, std::string_view message,
                           const EcSignature& signature);

}  // namespace seam
