// Which server a request is for: the authority it names, and the
// resource-host fragment that says which authorities are the game's
// resource servers. Whether the connection really goes there is the
// server's own check (the SOCKS destination); what a request says about
// itself proves nothing alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http_message.h"

namespace cacheproxy {

// A host (a name or dotted IPv4 text, lower-cased) and a port.
struct Authority {
  std::string host;
  std::uint16_t port = 80;
  bool operator==(const Authority&) const = default;
};

// A connection's destination as an authority: the SOCKS host (dotted
// address or 4a name, lower-cased) and port.
Authority DestinationAuthority(std::string_view host, std::uint16_t port);

// "host[:port]" as a request writes it (80 when no port is given). None
// when it is not that: an empty host, a character that no DNS name or IPv4
// address holds (user info, IPv6 brackets, percent signs), a port that is
// not a number from 1 to 65535.
std::optional<Authority> ParseAuthority(std::string_view text);

// The authority a request names: that of an absolute-form target ("http://"
// only), which a Host header, when present, must agree with; else the Host
// header; else the connection's destination. None when these disagree,
// when one is malformed, or when servers could read Host otherwise (more
// than one, blanks around its name): such a request is never taken for a
// resource server's.
std::optional<Authority> RequestAuthority(const HeaderBlock& request, std::string_view target,
                                          const Authority& destination);

// The resource servers, written "[host][:port][/path-prefix]": the host
// names the server or a domain above it, the port (when given) the port,
// the path (when given) the start of every resource path.
struct CdnFragment {
  std::string host;  // lower-cased; never empty
  std::optional<std::uint16_t> port;
  std::string path;  // empty, or beginning with "/"
};
// None when the text has no host or is not of that form.
std::optional<CdnFragment> ParseCdnFragment(std::string_view text);

// Whether a request for this authority and path (the target's path without
// its query) is for the servers the fragment names: the host equal to the
// fragment's or, for a name, below it after a "."; the port equal when the
// fragment gives one; the path beginning with the fragment's.
bool MatchesFragment(const CdnFragment& fragment, const Authority& authority,
                     std::string_view path);

// Dotted decimal IPv4 text (four numbers 0 to 255) as a number, most
// significant part first; none for anything else.
std::optional<std::uint32_t> ParseIPv4(std::string_view text);

}  // namespace cacheproxy
