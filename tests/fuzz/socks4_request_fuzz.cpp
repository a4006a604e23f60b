// The SOCKS4 request reader on arbitrary bytes, fed whole and in two parts.
#include <cstdint>
#include <string_view>

#include "cacheproxy/socks4_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  cacheproxy::Socks4Request whole;
  cacheproxy::SocksParseResult r = cacheproxy::ParseSocks4Request(bytes, whole);
  if (r.consumed > size) __builtin_trap();
  // A prefix never completes a request that the whole does not.
  cacheproxy::Socks4Request part;
  cacheproxy::SocksParseResult p = cacheproxy::ParseSocks4Request(bytes.substr(0, size / 2), part);
  if (p.status == cacheproxy::SocksParse::kGood && (r.status != p.status || r.consumed != p.consumed)) __builtin_trap();
  if (r.status == cacheproxy::SocksParse::kGood) cacheproxy::BuildSocks4Reply(90, whole.host, whole.port);
  return 0;
}
