// Which server a request names and whether the resource-host fragment takes
// it. The input: the fragment's text, a line; the connection's destination
// host, a line; then a request header block. Whatever they hold, a request
// is taken for a resource server's only when its authority is well formed
// and the fragment's host, port and path prefix hold for it part by part.
#include <cstdint>
#include <string>
#include <string_view>

#include "cacheproxy/request_authority.h"

namespace {

using namespace cacheproxy;

std::string_view NextLine(std::string_view& bytes) {
  std::size_t end = bytes.find('\n');
  std::string_view line = bytes.substr(0, end);
  bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool WellFormedHost(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view fragment_text = NextLine(bytes);
  Authority destination = DestinationAuthority(NextLine(bytes), 8680);
  HeaderBlock request;
  while (!bytes.empty()) {
    std::string_view line = NextLine(bytes);
    if (line.empty()) break;
    request.emplace_back(line);
  }
  if (std::optional<std::uint32_t> a = ParseIPv4(fragment_text)) {
    std::string back = std::to_string(*a >> 24) + "." + std::to_string(*a >> 16 & 255) + "." +
                       std::to_string(*a >> 8 & 255) + "." + std::to_string(*a & 255);
    if (back != fragment_text) __builtin_trap();
  }
  std::optional<CdnFragment> fragment = ParseCdnFragment(fragment_text);
  if (fragment &&
      (!WellFormedHost(fragment->host) || fragment->host.front() == '.' ||
       (!fragment->path.empty() && fragment->path.front() != '/') || fragment->port == 0))
    __builtin_trap();
  if (request.empty()) return 0;
  std::vector<std::string> parts = SplitRequestLine(request[0]);
  if (parts.size() < 2) return 0;
  std::optional<Authority> authority = RequestAuthority(request, parts[1], destination);
  if (!authority) return 0;
  if (!(*authority == destination)) {
    // One the request named: well formed, and read back the same.
    if (!WellFormedHost(authority->host) || authority->port == 0) __builtin_trap();
    std::optional<Authority> again =
        ParseAuthority(authority->host + ":" + std::to_string(authority->port));
    if (!again || !(*again == *authority)) __builtin_trap();
  }
  if (!fragment) return 0;
  TargetParts target = SplitTarget(parts[1]);
  std::string path = target.path + target.document;
  if (!MatchesFragment(*fragment, *authority, path)) return 0;
  const std::string& host = authority->host;
  const std::string& want = fragment->host;
  bool below = host.size() > want.size() && host.ends_with("." + want);
  if (host != want && !(below && !ParseIPv4(host))) __builtin_trap();
  if (fragment->port && *fragment->port != authority->port) __builtin_trap();
  if (!path.starts_with(fragment->path)) __builtin_trap();
  return 0;
}
