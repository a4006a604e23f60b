/*
 * Works out which server a proxied HTTP request is for and compares it with the configured
 * resource servers. Host and port text is accepted only when it holds host characters and a
 * decimal port, is lower-cased with the ASCII-only Lower, and becomes an Authority.
 * RequestAuthority weighs the Host header, an absolute target and the SOCKS destination against
 * each other. ParseCdnFragment reads the resource-host pattern, and MatchesFragment tests an
 * Authority and path against it, using ParseIPv4 to allow subdomain matches for names only.
 */
#include "request_authority.h"

namespace cacheproxy {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The characters of DNS names (with "_", which some hosts use) and of
// dotted addresses. Anything else is no host this proxy compares.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::optional<std::string> ParseHost(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string host;
  host.reserve(text.size());
  for (char c : text) {
    if (!IsHostChar(c)) return std::nullopt;
    host += Lower(c);
  }
  return host;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  // With at most five digits the value stays far inside unsigned range; 0 and values such as 70000
  // are then refused below.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return std::uint16_t(value);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The Host header's value; none when it is absent, and "" (no authority)
// when servers could read it otherwise than this proxy: a Host there more
// than once, or one with blanks around its name (a folded line to some).
std::optional<std::string> HostHeader(const HeaderBlock& request) {
  std::optional<std::string> found;
  // Starts at 1 to skip the request line.
  for (std::size_t i = 1; i < request.size(); ++i) {
    std::string_view line = request[i];
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = TrimBlanks(line.substr(0, colon));
    if (name.size() != 4 || !StartsWithNoCase(name, "host")) continue;
    // Trimming shortens the name only when blanks touched it: in "Host :x" the colon is at 5 but
    // the name is 4 long. The empty string returned is later refused by ParseHost, so the request
    // gets no authority.
    if (found || name.size() != colon) return std::string();
    found = std::string(TrimBlanks(line.substr(colon + 1)));
  }
  return found;
}

}  // namespace

Authority DestinationAuthority(std::string_view host, std::uint16_t port) {
  Authority out{std::string(host), port};
  for (char& c : out.host) c = Lower(c);
  return out;
}

std::optional<Authority> ParseAuthority(std::string_view text) {
  // The last colon splits host from port; with no colon, substr keeps the whole text and the port
  // stays 80.
  std::size_t colon = text.rfind(':');
  std::optional<std::string> host = ParseHost(text.substr(0, colon));
  if (!host) return std::nullopt;
  Authority out{*host, 80};
  if (colon != std::string_view::npos) {
    std::optional<std::uint16_t> port = ParsePort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    out.port = *port;
  }
  return out;
}

std::optional<Authority> RequestAuthority(const HeaderBlock& request, std::string_view target,
                                          const Authority& destination) {
  std::optional<std::string> host_header = HostHeader(request);
  std::optional<Authority> from_host;
  if (host_header) {
    from_host = ParseAuthority(*host_header);
    if (!from_host) return std::nullopt;
  }
  // An origin-form target names no server, so the Host header decides when present, else the
  // connection's destination.
  if (!target.empty() && target.front() == '/') return host_header ? from_host : destination;
  // Absolute form: only "http://" names a server this connection may reach.
  if (!StartsWithNoCase(target, "http://")) return std::nullopt;
  std::string_view rest = target.substr(7);
  std::optional<Authority> named = ParseAuthority(rest.substr(0, rest.find_first_of("/?#\\")));
  if (!named || (from_host && *from_host != *named)) return std::nullopt;
  return named;
}

std::optional<CdnFragment> ParseCdnFragment(std::string_view text) {
  std::size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  // Here the first colon splits host from port; a fragment without a port matches any port.
  std::size_t colon = authority.find(':');
  std::optional<std::string> host = ParseHost(authority.substr(0, colon));
  // An empty host has already failed in ParseHost; a host beginning with "." is refused as well.
  if (!host || host->front() == '.') return std::nullopt;
  CdnFragment out;
  out.host = *host;
  if (colon != std::string_view::npos) {
    out.port = ParsePort(authority.substr(colon + 1));
    if (!out.port) return std::nullopt;
  }
  if (slash != std::string_view::npos) out.path = std::string(text.substr(slash));
  return out;
}

bool MatchesFragment(const CdnFragment& fragment, const Authority& authority,
                     std::string_view path) {
  const std::string& host = authority.host;
  // A name may be below the fragment's domain; an address only equals it.
  bool host_matches = host == fragment.host ||
                      (host.size() > fragment.host.size() && host.ends_with(fragment.host) &&
                       host[host.size() - fragment.host.size() - 1] == '.' && !ParseIPv4(host));
  if (!host_matches) return false;
  if (fragment.port && *fragment.port != authority.port) return false;
  // A case-sensitive prefix test; an empty fragment path matches every path.
  return path.starts_with(fragment.path);
}

std::optional<std::uint32_t> ParseIPv4(std::string_view text) {
  std::uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned n = 0;
    // Up to four digits are read so that a run of four is refused by the check below.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 4)
      n = n * 10 + unsigned(text[digits++] - '0');
    // No leading zeros: some readers take them for octal.
    if (digits == 0 || digits > 3 || n > 255 || (digits > 1 && text[0] == '0')) return std::nullopt;
    value = value << 8 | n;
    text.remove_prefix(digits);
  }
  // Text left after four parts, such as a fifth part, means the whole text is no address.
  if (!text.empty()) return std::nullopt;
  return value;
}

}  // namespace cacheproxy
