// Only the resource servers fill the cache. Attacks as a page in the game
// window could make them, through the real proxy, against the resource
// server and two other servers on loopback, each answering a body forged to
// the checksum the version map gives; the legitimate path on new and kept
// connections; the size limit of captures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <thread>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "test_support.h"

namespace cacheproxy {
namespace {

constexpr const char* kPath = "/res/123/ui/main.swf";
constexpr const char* kKey = "FC5CE137";  // /ui/main.swf

std::uint32_t Crc32(const std::string& bytes) {
  return std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// The text with four bytes appended so that its CRC-32 is target: anyone
// can make any content match a version map.
std::string ForgeCrc(std::string text, std::uint32_t target) {
  std::array<std::uint32_t, 256> table;
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[n] = c;
  }
  // Backwards from the wanted register, the table entry each step must use
  // (its top byte is unique), then forwards the bytes that pick them.
  std::array<std::uint8_t, 4> index{};
  std::uint32_t s = ~target;
  for (int i = 3; i >= 0; --i) {
    std::uint32_t k = 0;
    while (table[k] >> 24 != s >> 24) ++k;
    index[std::size_t(i)] = std::uint8_t(k);
    s = (s ^ table[k]) << 8;
  }
  std::uint32_t c = ~Crc32(text);
  for (std::uint8_t k : index) {
    std::uint8_t b = std::uint8_t((c ^ k) & 0xFF);
    text += char(b);
    c = (c >> 8) ^ table[(c ^ b) & 0xFF];
  }
  return text;
}

std::string HostOf(const std::string& head) {
  std::size_t at = head.find("\r\nHost: ");
  if (at == std::string::npos) return "";
  at += 8;
  return head.substr(at, head.find("\r\n", at) - at);
}

void Send(os::Socket& s, const std::string& bytes) { s.SendAll(bytes.data(), bytes.size()); }

std::string Get(const std::string& target, const std::string& headers) {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

class TrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("filesversion.dat", test::VersionMapBytes(std::string(kKey) + "=" +
                                                        FormatChecksum(Crc32(real)) + "\r\n"));
    dir.Write("filesversion_map.dat", "");
    ASSERT_EQ(Crc32(forged), Crc32(real));
  }
  void Start(const std::string& fragment, std::uint64_t max_capture = 256u << 20) {
    server = std::make_unique<TIdSocks4CacheServer>(dir.path(), fragment);
    server->MaxCaptureBytes = max_capture;
    server->Activate("127.0.0.1", 0);
  }
  // A SOCKS4 CONNECT to an address, or SOCKS4a with a name.
  os::Socket Open(const std::string& address, std::uint16_t port, const char* name = nullptr) {
    os::Socket s = test::Connect(server->BoundPort());
    std::string host = name ? name : "";
    Send(s, test::Socks4Request(1, port, name ? "0.0.0.1" : address, "", name ? &host : nullptr));
    EXPECT_EQ(test::ReadSocksReply(s).code, 90);
    return s;
  }
  std::string CacheFile() const {
    return dir.File(std::string("Main") + os::kPathSeparator + kKey);
  }
  bool Stored() const {
    return os::FileExists(CacheFile()) || os::FileExists(CacheFile() + kCaptureSuffix);
  }
  void WaitUntilIdle() {
    for (int i = 0; i < 500 && server->ConnectionCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string Resource() const { return "127.0.0.1:" + std::to_string(resource.port()); }
  // The legitimate request: to the resource server, naming it.
  test::Response Legitimate() {
    os::Socket s = Open("127.0.0.1", resource.port());
    Send(s, Get(kPath, "Host: " + Resource() + "\r\n"));
    return test::ReadResponse(s);
  }

  const std::string real = "the resource server's own bytes";
  const std::string forged = ForgeCrc("forged bytes, <script>steal()</script>", Crc32(real));
  test::TempDir dir;
  // The resource server hosts other sites too: a request whose Host names
  // another one than its own (by address or by name) gets that site's
  // (forged) answer.
  test::Origin resource{[this](const std::string& head) {
    std::string host = HostOf(head), port = ":" + std::to_string(resource.port());
    return test::HttpResponse(host == "127.0.0.1" + port || host == "localhost" + port ? real
                                                                                       : forged);
  }};
  // Other servers: one on the same address, one on another loopback
  // address with the resource server's port.
  test::Origin other_port{[this](const std::string&) { return test::HttpResponse(forged); }};
  test::Origin other_address{[this](const std::string&) { return test::HttpResponse(forged); },
                             "127.0.0.2", resource.port()};
  std::unique_ptr<TIdSocks4CacheServer> server;
};

// For each attack: nothing is stored; the next legitimate request reaches
// the resource server and gets its bytes (and stores them); the attack made
// again is still relayed to where it went, never answered from the cache.
// The fragment names 127.0.0.1 on every port, so that it stops no request
// that names the resource server: the connection's destination must.
TEST_F(TrustTest, AttacksNeverFillTheCache) {
  Start("127.0.0.1/res/");
  const std::string rs = Resource(), rp = std::to_string(resource.port());
  struct Attack {
    const char* name;
    std::string address;  // SOCKS4 destination, or the 4a name
    bool named;
    std::uint16_t port;
    std::string request;
  } attacks[] = {
      {"the fragment in the path", "127.0.0.2", false, resource.port(),
       Get("/127.0.0.1" + std::string(kPath), "Host: 127.0.0.2:" + rp + "\r\n")},
      {"a forged Host", "127.0.0.2", false, resource.port(), Get(kPath, "Host: " + rs + "\r\n")},
      {"an absolute URI naming the resource server", "127.0.0.2", false, resource.port(),
       Get("http://" + rs + kPath, "Host: " + rs + "\r\n")},
      {"an absolute URI without Host", "127.0.0.2", false, resource.port(),
       Get("http://" + rs + kPath, "")},
      {"an absolute URI that Host contradicts", "127.0.0.1", false, resource.port(),
       Get("http://" + rs + kPath, "Host: other.example:" + rp + "\r\n")},
      {"two Host headers", "127.0.0.2", false, resource.port(),
       Get(kPath, "Host: 127.0.0.2:" + rp + "\r\nHost: " + rs + "\r\n")},
      {"a SOCKS4a name that differs from Host", "127.0.0.2", true, resource.port(),
       Get(kPath, "Host: " + rs + "\r\n")},
      {"a port mismatch", "127.0.0.1", false, other_port.port(),
       Get(kPath, "Host: " + rs + "\r\n")},
  };
  for (const Attack& a : attacks) {
    auto attack = [&] {
      os::Socket s = Open(a.address, a.port, a.named ? a.address.c_str() : nullptr);
      Send(s, a.request);
      return test::ReadResponse(s);
    };
    test::Response r = attack();
    EXPECT_EQ(r.body, forged) << a.name;
    WaitUntilIdle();
    EXPECT_FALSE(Stored()) << a.name;

    int before = resource.requests();
    test::Response legitimate = Legitimate();
    EXPECT_EQ(legitimate.body, real) << a.name;
    EXPECT_EQ(resource.requests(), before + 1) << a.name;
    WaitUntilIdle();
    EXPECT_EQ(test::ReadFile(CacheFile()), real) << a.name;

    r = attack();
    EXPECT_EQ(r.head.find("Corvane"), std::string::npos) << a.name;
    EXPECT_EQ(r.body, forged) << a.name;
    WaitUntilIdle();
    EXPECT_EQ(test::ReadFile(CacheFile()), real) << a.name;
    os::RemoveFile(CacheFile());
  }
}

// The resource server reached by address (SOCKS4) and by name (SOCKS4a):
// a miss is stored, then hits come from the cache on the same kept
// connection and on a new one. Each request is checked on its own: one on
// the kept connection that names another site goes to the server.
TEST_F(TrustTest, ResourceServerFillsTheCacheByAddressAndByName) {
  struct Route {
    const char* host;  // the request's and the fragment's host
    bool named;
  } routes[] = {{"127.0.0.1", false}, {"localhost", true}};
  for (const Route& route : routes) {
    std::string authority = std::string(route.host) + ":" + std::to_string(resource.port());
    Start(authority + "/res/");
    std::string request = Get(kPath, "Host: " + authority + "\r\n");
    auto open = [&] {
      return route.named ? Open("", resource.port(), route.host)
                         : Open(route.host, resource.port());
    };
    int before = resource.requests();
    os::Socket kept = open();
    Send(kept, request);
    test::Response miss = test::ReadResponse(kept);
    EXPECT_EQ(miss.head.find("Corvane"), std::string::npos) << route.host;
    EXPECT_EQ(miss.body, real) << route.host;
    Send(kept, request);
    test::Response hit = test::ReadResponse(kept);
    EXPECT_NE(hit.head.find("Corvane"), std::string::npos) << route.host;
    EXPECT_EQ(hit.body, real) << route.host;
    os::Socket fresh = open();
    Send(fresh, request);
    test::Response hit2 = test::ReadResponse(fresh);
    EXPECT_NE(hit2.head.find("Corvane"), std::string::npos) << route.host;
    EXPECT_EQ(hit2.body, real) << route.host;
    EXPECT_EQ(resource.requests(), before + 1) << route.host;
    // Another site of the same server, asked on the kept connection.
    Send(kept, Get("http://" + authority + kPath, "Host: other.example\r\n"));
    EXPECT_EQ(test::ReadResponse(kept).head.find("Corvane"), std::string::npos) << route.host;
    EXPECT_EQ(resource.requests(), before + 2) << route.host;
    kept.Close();
    fresh.Close();
    WaitUntilIdle();
    EXPECT_EQ(test::ReadFile(CacheFile()), real) << route.host;
    server.reset();
    os::RemoveFile(CacheFile());
  }
}

// A request that names its host must be sent there: by that name (4a) or
// to an address it resolves to ("localhost" is 127.0.0.1, never 127.0.0.2),
// and to its port. The fragment names localhost on every port.
TEST_F(TrustTest, NamedHostMustBeTheDestination) {
  Start("localhost/res/");
  const std::string host = "Host: localhost:" + std::to_string(resource.port()) + "\r\n";
  struct Case {
    const char* name;
    const char* address;  // or the 4a name
    bool named;
    std::uint16_t port;
    bool stored;
  } cases[] = {
      {"an address the name does not resolve to", "127.0.0.2", false, resource.port(), false},
      {"another port by name", "localhost", true, other_port.port(), false},
      {"another port by address", "127.0.0.1", false, other_port.port(), false},
      {"the address the name resolves to", "127.0.0.1", false, resource.port(), true},
  };
  for (const Case& c : cases) {
    os::Socket s = Open(c.address, c.port, c.named ? c.address : nullptr);
    Send(s, Get(kPath, host));
    EXPECT_EQ(test::ReadResponse(s).body, c.stored ? real : forged) << c.name;
    s.Close();
    WaitUntilIdle();
    EXPECT_EQ(os::FileExists(CacheFile()), c.stored) << c.name;
  }
}

// A response larger than the limit, announced or found while it comes, is
// relayed whole and not stored; one of the limit's size is stored.
TEST_F(TrustTest, CapturesStopAtTheLimit) {
  Start("127.0.0.1/res/", real.size());
  std::string longer = real + "!";
  auto chunked = [](const std::string& body) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + size + "\r\n" +
           body + "\r\n0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string response;
    std::string body;
    bool stored;
  } cases[] = {
      {"announced larger", test::HttpResponse(longer), longer, false},
      {"found larger", chunked(longer), longer, false},
      {"the limit's size", test::HttpResponse(real), real, true},
      {"the limit's size, chunked", chunked(real), real, true},
  };
  for (const Case& c : cases) {
    std::string response = c.response;
    test::Origin origin([response](const std::string&) { return response; });
    os::Socket s = Open("127.0.0.1", origin.port());
    Send(s, Get(kPath, "Connection: close\r\n"));
    std::string got = test::ReadUntilClosed(s, 5000);
    EXPECT_EQ(got, response) << c.name;  // relayed whole
    s.Close();
    WaitUntilIdle();
    EXPECT_EQ(os::FileExists(CacheFile()), c.stored) << c.name;
    if (c.stored) {
      EXPECT_EQ(test::ReadFile(CacheFile()), c.body) << c.name;
    }
    EXPECT_FALSE(os::FileExists(CacheFile() + kCaptureSuffix)) << c.name;
    os::RemoveFile(CacheFile());
  }
}

}  // namespace
}  // namespace cacheproxy
