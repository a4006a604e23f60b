// Reading a SOCKS4 / SOCKS4a request from the bytes a client sent, and
// building the 8-byte reply.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cacheproxy {

inline constexpr std::size_t kMaxSocksField = 16384;

struct Socks4Request {
  std::uint8_t version = 0;
  std::uint8_t command = 0;
  std::uint16_t port = 0;
  std::string host;     // dotted address, or the 4a host name
  std::string user_id;
  bool named_host = false;  // the 4a form
};

// kGood: request complete in the first `consumed` bytes. kWrongVersion: the
// first byte is not 4; nothing after it is read. kNeedMore: incomplete.
// kTooLong: a user id or host name longer than kMaxSocksField bytes.
enum class SocksParse { kGood, kWrongVersion, kNeedMore, kTooLong };

struct SocksParseResult {
  SocksParse status;
  std::size_t consumed = 0;
};

SocksParseResult ParseSocks4Request(std::string_view bytes, Socks4Request& out);

// Reply: version byte 0 (as SOCKS4 defines it), code, port and IPv4
// address in network order; zero bytes when the address is not IPv4 text.
std::array<std::uint8_t, 8> BuildSocks4Reply(std::uint8_t code, const std::string& address, std::uint16_t port);

inline constexpr std::uint8_t kSocksGranted = 90;
inline constexpr std::uint8_t kSocksRejected = 91;
inline constexpr std::uint8_t kSocksRefused = 93;

}  // namespace cacheproxy
