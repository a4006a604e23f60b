/*
 * Parses a SOCKS4 or 4a request from a client's bytes, which may arrive in pieces, and builds the
 * 8-byte reply. A fixed 8-byte head gives the command, port and address. NUL-terminated fields
 * follow, and ReadField bounds each one, so an incomplete request asks for more bytes and an
 * overlong one fails without waiting for its end.
 */
#include "socks4_request.h"

#include <optional>

namespace cacheproxy {
namespace {

// Reads a NUL-terminated field starting at pos.
SocksParse ReadField(std::string_view bytes, std::size_t& pos, std::string& out) {
  std::size_t nul = bytes.find('\0', pos);
  // Counts what the field holds so far, so an unterminated field already past kMaxSocksField fails
  // at once rather than waiting for a NUL.
  std::size_t available = (nul == std::string_view::npos ? bytes.size() : nul) - pos;
  if (available > kMaxSocksField) return SocksParse::kTooLong;
  if (nul == std::string_view::npos) return SocksParse::kNeedMore;
  out.assign(bytes.substr(pos, nul - pos));
  pos = nul + 1;
  return SocksParse::kGood;
}

std::optional<std::array<std::uint8_t, 4>> ParseIPv4(const std::string& text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    std::size_t start = i;
    unsigned v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) v = v * 10 + unsigned(text[i++] - '0');
    if (i == start || v > 255) return std::nullopt;
    out[std::size_t(part)] = std::uint8_t(v);
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

}  // namespace

SocksParseResult ParseSocks4Request(std::string_view bytes, Socks4Request& out) {
  if (bytes.empty()) return {SocksParse::kNeedMore};
  out.version = static_cast<std::uint8_t>(bytes[0]);
  if (out.version != 4) return {SocksParse::kWrongVersion, 1};
  if (bytes.size() < 8) return {SocksParse::kNeedMore};
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  out.command = b(1);
  // The port is big-endian: bytes 0x1F 0x90 give 31*256+144 = 8080.
  out.port = std::uint16_t(b(2) * 256 + b(3));
  out.host = std::to_string(b(4)) + "." + std::to_string(b(5)) + "." + std::to_string(b(6)) + "." + std::to_string(b(7));
  std::size_t pos = 8;
  SocksParse s = ReadField(bytes, pos, out.user_id);
  if (s != SocksParse::kGood) return {s};
  // 4a marks a named host with the address 0.0.0.x, where x is nonzero; the dotted text set above
  // is then replaced by the name.
  out.named_host = b(4) == 0 && b(5) == 0 && b(6) == 0 && b(7) != 0;
  if (out.named_host) {
    s = ReadField(bytes, pos, out.host);
    if (s != SocksParse::kGood) return {s};
  }
  return {SocksParse::kGood, pos};
}

std::array<std::uint8_t, 8> BuildSocks4Reply(std::uint8_t code, const std::string& address, std::uint16_t port) {
  std::array<std::uint8_t, 8> reply{0, code, std::uint8_t(port >> 8), std::uint8_t(port & 0xFF), 0, 0, 0, 0};
  // A 4a host name is not IPv4 text, so the address bytes stay zero.
  if (auto ip = ParseIPv4(address)) {
    for (std::size_t i = 0; i < 4; ++i) reply[4 + i] = (*ip)[i];
  }
  return reply;
}

}  // namespace cacheproxy
