// Which server a request names, and whether the resource-host fragment
// takes it: parsing part by part, never text found anywhere in an address.
#include "cacheproxy/request_authority.h"

#include <gtest/gtest.h>

namespace cacheproxy {
namespace {

// Renders a parsed authority as "host:port", or "none" when parsing gave nothing, so each row is
// checked against one string.
std::string Show(const std::optional<Authority>& a) {
  return a ? a->host + ":" + std::to_string(a->port) : "none";
}

// ParseAuthority lowercases the host and gives a missing port 80 ("Example.COM" becomes
// "example.com:80"). Ports run 1 to 65535, so 0 and 65536 fail. An empty host or port, non-digits,
// a second colon, brackets, user info, percent escapes and spaces all give none.
TEST(RequestAuthority, AuthorityText) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Example.COM", "example.com:80"},
      {"res3.cdn.example.com:8080", "res3.cdn.example.com:8080"},
      {"127.0.0.1:8680", "127.0.0.1:8680"},
      {"a:65535", "a:65535"},
      {"", "none"},
      {":80", "none"},
      {"a:", "none"},
      {"a:0", "none"},
      {"a:65536", "none"},
      {"a:8x", "none"},
      {"a:80:90", "none"},
      {"[::1]:80", "none"},
      {"user@cdn.example.com", "none"},
      {"cdn%2eexample.com", "none"},
      {"cdn example.com", "none"},
  };
  // The case text goes into the failure message, so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(Show(ParseAuthority(c.text)), c.expected) << c.text;
}

// RequestAuthority takes the host from an absolute "http" target, from the Host header, or from
// both when they agree; the destination is used only when neither exists. An empty Host value, two
// Host lines in any case, a line that starts with whitespace, a space before the colon, a
// disagreeing port or host, https, authority-form and "*" targets give none. A backslash ends the
// authority, so "\\@evil" is left in the path.
TEST(RequestAuthority, FromTargetHostAndDestination) {
  // The connection's own destination; it can appear in a result only for an origin-form target
  // with no Host header.
  const Authority destination{"10.0.0.5", 8080};
  struct Case {
    const char* target;
    std::vector<std::string> headers;
    const char* expected;
  } cases[] = {
      {"/res/1/a.png", {"Host: CDN.example.com:81"}, "cdn.example.com:81"},
      {"/res/1/a.png", {"Host:  cdn.example.com  "}, "cdn.example.com:80"},
      {"/res/1/a.png", {}, "10.0.0.5:8080"},
      {"/res/1/a.png", {"Host: "}, "none"},
      {"/res/1/a.png", {"Host: a", "host: a"}, "none"},  // two Host headers name no one server
      {"/res/1/a.png", {"Host: a b"}, "none"},
      {"/res/1/a.png", {"X: y", " Host: a"}, "none"},  // folded onto X for some servers
      {"/res/1/a.png", {"Host : a"}, "none"},
      {"http://cdn.example.com/res/1/a.png", {}, "cdn.example.com:80"},
      {"HTTP://cdn.example.com:80/x", {"Host: CDN.example.com"}, "cdn.example.com:80"},
      {"http://cdn.example.com:81/x", {"Host: cdn.example.com"}, "none"},  // must agree
      {"http://cdn.example.com/x", {"Host: evil.example"}, "none"},
      {"http://cdn.example.com?x", {}, "cdn.example.com:80"},
      {"http://cdn.example.com\\@evil/x", {}, "cdn.example.com:80"},
      {"http://evil@cdn.example.com/x", {}, "none"},
      {"https://cdn.example.com/x", {}, "none"},
      {"cdn.example.com:80", {}, "none"},
      {"*", {"Host: a"}, "none"},
  };
  for (const Case& c : cases) {
    // The request line comes first, as in a received header block, and the case's header lines
    // follow unchanged.
    HeaderBlock request{std::string("GET ") + c.target + " HTTP/1.1"};
    request.insert(request.end(), c.headers.begin(), c.headers.end());
    // The target is passed on its own as well as inside the request line, so each row controls
    // exactly what the function parses.
    EXPECT_EQ(Show(RequestAuthority(request, c.target, destination)), c.expected) << c.target;
  }
}

// ParseCdnFragment splits a fragment into a lowercased host, an optional port and a path that
// keeps its leading '/'. A fragment must begin with a host name, so a leading '/', ':' or '.'
// fails, and so does a scheme. Ports 0 and 70000 fail, and so does a colon with no digits after
// it.
TEST(RequestAuthority, FragmentText) {
  struct Case {
    const char* text;
    bool valid;
    const char* host = "";
    // 0 stands for "no port" because the check reads the port through value_or(0), and 0 is never
    // a valid port.
    int port = 0;  // 0: none given
    const char* path = "";
  } cases[] = {
      {"127.0.0.1:8680/res/", true, "127.0.0.1", 8680, "/res/"},
      {"CDN.example.com", true, "cdn.example.com", 0, ""},
      {"cdn.example.com/game/res", true, "cdn.example.com", 0, "/game/res"},
      {"cdn.example.com:81", true, "cdn.example.com", 81, ""},
      {"/res/", false},
      {":8680/res/", false},
      {"http://cdn.example.com/", false},
      {".cdn.example.com", false},
      {"cdn.example.com:0", false},
      {"cdn.example.com:70000", false},
      {"cdn.example.com:/res/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::optional<CdnFragment> f = ParseCdnFragment(c.text);
    // ASSERT ends the test at the first row whose validity differs, since the field checks below
    // would read an empty optional.
    ASSERT_EQ(f.has_value(), c.valid) << c.text;
    if (!f) continue;
    EXPECT_EQ(f->host, c.host) << c.text;
    EXPECT_EQ(f->port.value_or(0), c.port) << c.text;
    EXPECT_EQ(f->path, c.path) << c.text;
  }
}

// MatchesFragment compares host names by whole dot-separated labels from the right:
// "res3.cdn.example.com" matches "cdn.example.com", while "xcdn..." and "...evil.example" do not.
// A fragment port must equal the request's, where a request with no port counts as 80. A fragment
// path must be a case-sensitive prefix of the request path. A dotted address must match whole.
TEST(RequestAuthority, FragmentMatchesPartByPart) {
  struct Case {
    const char* fragment;
    const char* authority;
    const char* path;
    bool matches;
  } cases[] = {
      {"cdn.example.com", "cdn.example.com", "/x", true},
      {"cdn.example.com", "res3.cdn.example.com:8080", "/x", true},
      {"cdn.example.com", "RES3.CDN.Example.Com", "/x", true},
      {"cdn.example.com", "xcdn.example.com", "/x", false},
      {"cdn.example.com", "cdn.example.com.evil.example", "/x", false},
      {"cdn.example.com", "example.com", "/x", false},
      {"cdn.example.com:80", "cdn.example.com", "/x", true},  // no port in a request: 80
      {"cdn.example.com:8080", "cdn.example.com", "/x", false},
      {"cdn.example.com:8080", "cdn.example.com:8080", "/x", true},
      {"127.0.0.1:8680/res/", "127.0.0.1:8680", "/res/1/a.png", true},
      {"127.0.0.1:8680/res/", "127.0.0.1:8680", "/other/res/1/a.png", false},
      {"127.0.0.1:8680/res/", "127.0.0.1:8680", "/RES/1/a.png", false},
      {"127.0.0.1:8680/res/", "127.0.0.1:8681", "/res/1/a.png", false},
      {"127.0.0.1:8680/res/", "evil.example", "/127.0.0.1:8680/res/1/a.png", false},
      {"127.0.0.1", "127.0.0.10", "/x", false},
      {"0.0.1", "127.0.0.1", "/x", false},  // addresses have no domains above them
  };
  for (const Case& c : cases) {
    // Both parses are dereferenced without a check, so every row must hold a fragment and an
    // authority that parse.
    EXPECT_EQ(MatchesFragment(*ParseCdnFragment(c.fragment), *ParseAuthority(c.authority), c.path),
              c.matches)
        << c.fragment << " / " << c.authority << c.path;
  }
}

TEST(RequestAuthority, DottedAddresses) {
  EXPECT_EQ(ParseIPv4("127.0.0.1"), 0x7F000001u);
  EXPECT_EQ(ParseIPv4("255.255.255.255"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseIPv4("0.0.0.0"), 0u);
  for (const char* bad : {"127.0.0.01", "256.0.0.1", "1.2.3", "1.2.3.4.5", "1.2.3.4.", "1..2.3",
                          "0x7f.0.0.1", "2130706433", "1.2.3.4 ", "localhost", "", "1234.1.1.1"})
    EXPECT_FALSE(ParseIPv4(bad)) << bad;
}

// DestinationAuthority lowercases the host and keeps the port as given.
TEST(RequestAuthority, DestinationDropsCase) {
  EXPECT_EQ(DestinationAuthority("CDN.Example.com", 81), (Authority{"cdn.example.com", 81}));
}

}  // namespace
}  // namespace cacheproxy
