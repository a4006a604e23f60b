/*
 * Checks the SOCKS4 request parser and the reply builder against byte strings written out by hand.
 * Each parse row gives the expected status, how many bytes are consumed, and the decoded command,
 * port, host and user id. Each reply row gives the exact eight bytes expected.
 */
#include "cacheproxy/socks4_request.h"

#include <gtest/gtest.h>

namespace cacheproxy {
namespace {

// Each int is cut to a char, so zero bytes and bytes above 127 can be written inline.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

TEST(Socks4Request, Parsing) {
  std::string ip_form = Bytes({4, 1, 0x1F, 0x90, 10, 0, 0, 1}) + "user" + '\0';
  std::string named = Bytes({4, 1, 0, 80, 0, 0, 0, 7, 0}) + "example.test" + '\0';
  std::string zero = Bytes({4, 1, 0, 80, 0, 0, 0, 0}) + "u" + '\0' + "host" + '\0';
  struct Case {
    const char* name;
    std::string bytes;
    SocksParse status;
    std::size_t consumed;
    std::uint8_t command;
    std::uint16_t port;
    const char* host;
    const char* user;
  } cases[] = {
      {"CONNECT by address", ip_form, SocksParse::kGood, ip_form.size(), 1, 8080, "10.0.0.1", "user"},
      {"trailing data stays", ip_form + "GET", SocksParse::kGood, ip_form.size(), 1, 8080, "10.0.0.1", "user"},
      {"4a: empty user id, host name", named, SocksParse::kGood, named.size(), 1, 80, "example.test", ""},
      {"0.0.0.0 is no 4a form", zero, SocksParse::kGood, zero.size() - 5, 1, 80, "0.0.0.0", "u"},
      {"SOCKS5 greeting", Bytes({5, 1, 0}), SocksParse::kWrongVersion, 1, 0, 0, "", ""},
      {"empty", "", SocksParse::kNeedMore, 0, 0, 0, "", ""},
      {"header cut", Bytes({4, 1, 0}), SocksParse::kNeedMore, 0, 0, 0, "", ""},
      {"user id unterminated", Bytes({4, 1, 0, 80, 1, 2, 3, 4}) + "us", SocksParse::kNeedMore, 0, 0, 0, "", ""},
      {"host unterminated", named.substr(0, named.size() - 1), SocksParse::kNeedMore, 0, 0, 0, "", ""},
      {"user id too long", Bytes({4, 1, 0, 80, 1, 2, 3, 4}) + std::string(16385, 'u'), SocksParse::kTooLong, 0, 0, 0,
       "", ""},
      {"host too long", Bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + std::string(16385, 'h'), SocksParse::kTooLong, 0, 0,
       0, "", ""},
      {"16384 bytes are allowed", Bytes({4, 2, 0, 80, 1, 2, 3, 4}) + std::string(16384, 'u') + '\0',
       SocksParse::kGood, 8 + 16385, 2, 80, "1.2.3.4", nullptr},
  };
  for (const Case& c : cases) {
    Socks4Request r;
    SocksParseResult result = ParseSocks4Request(c.bytes, r);
    EXPECT_EQ(result.status, c.status) << c.name;
    // Consumed is checked only for a good parse and for a wrong version, which consumes just the
    // version byte (1). The fields are checked only after a good parse.
    if (result.status != SocksParse::kGood && result.status != SocksParse::kWrongVersion) continue;
    EXPECT_EQ(result.consumed, c.consumed) << c.name;
    if (result.status != SocksParse::kGood) continue;
    EXPECT_EQ(r.command, c.command) << c.name;
    EXPECT_EQ(r.port, c.port) << c.name;
    EXPECT_EQ(r.host, c.host) << c.name;
    // A null user skips this check; the 16384-byte row uses that, and its consumed count is the
    // 8-byte header plus 16384 id bytes plus the NUL.
    if (c.user) {
      EXPECT_EQ(r.user_id, c.user) << c.name;
    }
  }
}

TEST(Socks4Reply, Bytes) {
  struct Case {
    std::uint8_t code;
    const char* address;
    std::uint16_t port;
    std::string bytes;
  } cases[] = {
      {90, "127.0.0.1", 8080, Bytes({0, 90, 0x1F, 0x90, 127, 0, 0, 1})},
      {91, "", 0, Bytes({0, 91, 0, 0, 0, 0, 0, 0})},
      {93, "0.0.0.0", 443, Bytes({0, 93, 1, 0xBB, 0, 0, 0, 0})},
      {90, "example.test", 1, Bytes({0, 90, 0, 1, 0, 0, 0, 0})},
      {90, "256.1.1.1", 1, Bytes({0, 90, 0, 1, 0, 0, 0, 0})},
      {90, "1.2.3", 1, Bytes({0, 90, 0, 1, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    auto reply = BuildSocks4Reply(c.code, c.address, c.port);
    // Exactly the reply's first eight bytes are compared, as a string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()), 8), c.bytes) << c.address;
  }
}

}  // namespace
}  // namespace cacheproxy
