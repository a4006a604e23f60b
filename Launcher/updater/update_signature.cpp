/*
 * Turns the publisher's key and signature from their text forms into the fixed-size byte arrays of
 * seam's signature types. The built-in key goes through PointFromHex. The signature line goes
 * through DecodeBase64 into ParseSignatureLine. A PEM key goes through PointFromPem, which strips
 * the armour lines and checks the fixed header bytes. On any mismatch each returns none rather
 * than a partial value.
 */
#include "update_signature.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "generated/build_settings.h"

namespace lal_Update {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<seam::EcPublicPoint> BuiltInUpdateKey() {
  return PointFromHex(build_settings::kUpdateKeyPoint);
}

std::optional<seam::EcPublicPoint> PointFromHex(std::string_view hex) {
  seam::EcPublicPoint point{};
  // Exactly two hex digits per byte, in either case.
  if (hex.size() != point.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < point.size(); ++i) {
    int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "7F" gives 7 * 16 + 15 = 127.
    point[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return point;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text.substr(0, text.size() - padding)) {
    int v = Base64Value(c);
    if (v < 0) return std::nullopt;
    // Each character adds 6 bits, and a byte is emitted whenever 8 are held. "TQ==" gives 19, then
    // 19 << 6 | 16 = 1232 with 12 bits held, so it emits 1232 >> 4 = 77 and keeps 0. "TR==" keeps
    // 1 and is refused.
    bits = (bits << 6) | std::uint32_t(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>(bits >> held);
      bits &= (1u << held) - 1;
    }
  }
  // The bits left over must be zero in the one canonical form.
  if (bits != 0) return std::nullopt;
  return out;
}

std::optional<seam::EcSignature> ParseSignatureLine(std::string_view text) {
  // One trailing line break is removed. Any other whitespace makes the base64 length or characters
  // wrong.
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")
    text.remove_suffix(2);
  else if (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  std::optional<std::string> bytes = DecodeBase64(text);
  seam::EcSignature signature{};
  // Both a malformed line and a decoded length other than the signature's size give none.
  if (!bytes || bytes->size() != signature.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), signature.begin());
  return signature;
}

std::optional<seam::EcPublicPoint> PointFromPem(std::string_view pem) {
  std::string body;
  bool inside = false;
  while (!pem.empty()) {
    // Splits at LF and trims a CR, so both line-end styles work. Lines before BEGIN are ignored.
    // Without an END line, the body runs to the end of the text.
    std::size_t end = pem.find('\n');
    std::string_view line = pem.substr(0, end);
    pem.remove_prefix(end == std::string_view::npos ? pem.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "-----BEGIN PUBLIC KEY-----")
      inside = true;
    else if (line == "-----END PUBLIC KEY-----")
      break;
    else if (inside)
      body += line;
  }
  // The SubjectPublicKeyInfo of a P-256 key: the fixed algorithm block, then
  // the uncompressed point (04, X, Y).
  static constexpr unsigned char kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  std::optional<std::string> der = DecodeBase64(body);
  seam::EcPublicPoint point{};
  // Anything but this exact header followed by a point of the exact size is refused, so other key
  // types or curves give none.
  if (!der || der->size() != sizeof kPrefix + point.size() ||
      !std::equal(std::begin(kPrefix), std::end(kPrefix),
                  reinterpret_cast<const unsigned char*>(der->data())))
    return std::nullopt;
  std::copy(der->begin() + sizeof kPrefix, der->end(), point.begin());
  return point;
}

}  // namespace lal_Update
