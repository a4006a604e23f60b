// The publisher's signature over the manifest: the key built into the
// program and the signature file's one line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "seam/signature.h"

namespace lal_Update {

// The signature file's name beside the manifest on the update server.
inline constexpr const char* kSignatureName = "update_new.xml.sig";

// The publisher's public key the build embedded; none when it has none.
std::optional<seam::EcPublicPoint> BuiltInUpdateKey();

// A key written as 128 hexadecimal digits (X then Y); none otherwise.
std::optional<seam::EcPublicPoint> PointFromHex(std::string_view hex);

// Base64 in its canonical form (padded, no line breaks); none otherwise.
std::optional<std::string> DecodeBase64(std::string_view text);

// The point of a P-256 public key in PEM form ("BEGIN PUBLIC KEY"); none
// for any other key or text. For tools: the launcher embeds the point.
std::optional<seam::EcPublicPoint> PointFromPem(std::string_view pem);

// The signature file: one line holding the base64 form of r then s (64
// bytes: 88 characters with their padding), optionally ended by a line
// break. Anything else is malformed: none.
std::optional<seam::EcSignature> ParseSignatureLine(std::string_view text);

}  // namespace lal_Update
