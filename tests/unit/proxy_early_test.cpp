// Answers that never wait for the origin on client-first ports, the close
// after the proxy's own answers, readers sharing a cache file, and first
// bytes that only look like a request. Real sockets on loopback.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "cacheproxy/http_date.h"
#include "test_support.h"

namespace cacheproxy {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kResource = "/res/123/ui/main.swf";
constexpr const char* kKey = "FC5CE137";  // /ui/main.swf

std::string Crc(const std::string& bytes) {
  return FormatChecksum(
      std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))));
}

void Send(os::Socket& s, const std::string& bytes) { s.SendAll(bytes.data(), bytes.size()); }

// Everything up to the peer's close; none when it does not close in time.
std::optional<std::string> ReadToClose(os::Socket& s, int timeout_ms) {
  std::string out;
  char buf[65536];
  for (;;) {
    if (os::WaitReadable({&s}, timeout_ms) == 0) return std::nullopt;
    std::ptrdiff_t n = s.Recv(buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, std::size_t(n));
  }
}

std::uint16_t ClosedPort() {
  os::Socket unused = os::Socket::Listen("127.0.0.1", 0, 1);
  return unused.LocalEndpoint().port;  // nothing listens once it is closed
}

class EarlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write(std::string("Main") + os::kPathSeparator + kKey, cached);
    dir.Write("filesversion.dat",
              test::VersionMapBytes(std::string(kKey) + "=" + Crc(cached) + "\r\n"));
    dir.Write("filesversion_map.dat", "");
  }
  // A server that takes the given ports for client-first ones.
  void Start(std::vector<std::uint16_t> client_first) {
    server = std::make_unique<TIdSocks4CacheServer>(dir.path(), "127.0.0.1/res/");
    server->ClientFirstPorts = std::move(client_first);
    server->Activate("127.0.0.1", 0);
  }
  os::Socket Open(std::uint16_t dest_port) {
    os::Socket s = test::Connect(server->BoundPort());
    Send(s, test::Socks4Request(1, dest_port, "127.0.0.1"));
    test::SocksReply reply = test::ReadSocksReply(s);
    EXPECT_EQ(reply.code, 90);
    return s;
  }
  bool WaitUntilIdle() {
    for (int i = 0; i < 300 && server->ConnectionCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server->ConnectionCount() == 0;
  }

  test::TempDir dir;
  std::string cached = "cached-bytes";
  test::Origin origin{[](const std::string&) { return test::HttpResponse("from-origin"); }};
  std::unique_ptr<TIdSocks4CacheServer> server;
};

TEST_F(EarlyTest, HitIsAnsweredWhenTheOriginCannotBeReached) {
  std::uint16_t gone = ClosedPort();
  Start({gone});
  os::Socket s = Open(gone);  // granted although nothing listens there
  Send(s, std::string("GET ") + kResource + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gone) +
              "\r\nConnection: close\r\n\r\n");
  std::optional<std::string> answer = ReadToClose(s, 5000);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(answer->ends_with("\r\n\r\ncached-bytes"));
}

TEST_F(EarlyTest, RequestThatNeedsAnUnreachableOriginGets502AndTheClose) {
  std::uint16_t gone = ClosedPort();
  Start({gone});
  struct Case {
    const char* request;
  } cases[] = {
      {"GET /res/123/ui/other.swf HTTP/1.1\r\n\r\n"},  // a miss
      {"POST /save HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"},
  };
  for (const Case& c : cases) {
    os::Socket s = Open(gone);
    Send(s, c.request);
    std::optional<std::string> answer = ReadToClose(s, 5000);
    ASSERT_TRUE(answer) << c.request;
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << *answer;
    EXPECT_NE(answer->find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(answer->ends_with("\r\nContent-Length: 0\r\n\r\n")) << *answer;
  }
}

TEST_F(EarlyTest, RequestsThatNeedTheOriginWaitForItsConnection) {
  Start({origin.port()});
  os::Socket s = Open(origin.port());
  Send(s, "GET /res/123/ui/other.swf HTTP/1.1\r\n\r\n");
  EXPECT_EQ(test::ReadResponse(s).body, "from-origin");
  // A hit after it on the same connection is still answered by the cache.
  Send(s, std::string("GET ") + kResource + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(test::ReadResponse(s).body, "cached-bytes");
  EXPECT_EQ(origin.requests(), 1);
}

// A warm load: hits on kept connections and on new ones never open a
// connection to the origin; misses open one, kept for the next miss.
TEST_F(EarlyTest, OriginIsConnectedOnlyForRequestsThatNeedIt) {
  Start({origin.port()});
  std::string hit = std::string("GET ") + kResource + " HTTP/1.1\r\n\r\n";
  for (int c = 0; c < 3; ++c) {
    os::Socket s = Open(origin.port());
    for (int i = 0; i < 4; ++i) {
      Send(s, hit);
      EXPECT_EQ(test::ReadResponse(s).body, "cached-bytes");
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(origin.connections(), 0);
  os::Socket s = Open(origin.port());
  for (int i = 0; i < 3; ++i) {
    Send(s, "GET /res/123/ui/other.swf HTTP/1.1\r\n\r\n");
    EXPECT_EQ(test::ReadResponse(s).body, "from-origin");
    Send(s, hit);
    EXPECT_EQ(test::ReadResponse(s).body, "cached-bytes");
  }
  EXPECT_EQ(origin.connections(), 1);
  EXPECT_EQ(origin.requests(), 3);
}

TEST_F(EarlyTest, OtherPortsStillConnectFirst) {
  std::uint16_t gone = ClosedPort();
  Start({});
  os::Socket s = test::Connect(server->BoundPort());
  Send(s, test::Socks4Request(1, gone, "127.0.0.1"));
  EXPECT_EQ(test::ReadSocksReply(s).code, 91);
  EXPECT_TRUE(test::ClosedWithoutData(s));
}

TEST_F(EarlyTest, OwnAnswersToAClosingRequestCloseBothSidesAtOnce) {
  // On a connect-first port and on a client-first one: after the 200 or the
  // 304 to a request that asks for the close, the browser reads the end of
  // the connection, and the relay (with its far side) is gone although the
  // browser keeps its side open.
  std::string ims = "Connection: close\r\nIf-Modified-Since: " +
                    FormatHttpDate(*os::LastWriteTime(
                        dir.File(std::string("Main") + os::kPathSeparator + kKey))) +
                    "\r\n";
  struct Case {
    bool client_first;
    std::string headers;
    const char* status;
  } cases[] = {{false, "Connection: close\r\n", "HTTP/1.1 200 OK"},
               {true, "Connection: close\r\n", "HTTP/1.1 200 OK"},
               {false, ims, "HTTP/1.1 304 Not Modified"}};
  for (const Case& c : cases) {
    Start(c.client_first ? std::vector<std::uint16_t>{origin.port()}
                         : std::vector<std::uint16_t>{});
    os::Socket s = Open(origin.port());
    Send(s, std::string("GET ") + kResource + " HTTP/1.1\r\n" + c.headers + "\r\n");
    std::optional<std::string> answer = ReadToClose(s, 3000);
    ASSERT_TRUE(answer) << c.status;
    EXPECT_TRUE(answer->starts_with(c.status)) << *answer;
    EXPECT_TRUE(WaitUntilIdle()) << c.status;
    server.reset();
  }
  EXPECT_EQ(origin.requests(), 0);
}

TEST_F(EarlyTest, ReadersOfOneFileDoNotBlockEachOther) {
  cached.assign(16 << 20, 'x');
  for (std::size_t i = 0; i < cached.size(); i += 4096) cached[i] = char(i / 4096);
  SetUp();
  Start({});
  // The first reader takes its head and stops reading: its transfer is stuck
  // with the file open.
  os::Socket first = Open(origin.port());
  Send(first, std::string("GET ") + kResource + " HTTP/1.1\r\n\r\n");
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) head += test::ReadExactly(first, 1);
  // Others get the hit all the same, while the file stays closed to writers.
  for (int i = 0; i < 2; ++i) {
    os::Socket other = Open(origin.port());
    Send(other, std::string("GET ") + kResource + " HTTP/1.1\r\n\r\n");
    test::Response r = test::ReadResponse(other);
    EXPECT_NE(r.head.find("Server: Corvane Cache Server"), std::string::npos);
    EXPECT_TRUE(r.body == cached);
  }
  EXPECT_TRUE(IsFileInUse(dir.File(std::string("Main") + os::kPathSeparator + kKey)));
  EXPECT_TRUE(test::ReadExactly(first, cached.size()) == cached);
  EXPECT_EQ(origin.requests(), 0);
}

TEST_F(EarlyTest, FirstBytesThatOnlyLookLikeARequestPassAtOnce) {
  auto echo = test::Origin::Echo();
  for (bool client_first : {false, true}) {
    Start(client_first ? std::vector<std::uint16_t>{echo->port()} : std::vector<std::uint16_t>{});
    struct Case {
      std::string words;
    } cases[] = {
        {"hello there friend"},    // a target that is neither "/..." nor "scheme://..."
        {"GET /but-no-line-end"},  // the request line does not end in time
        {"ping"},
        {"GET * HTTP/1.1\r\n"},
    };
    for (const Case& c : cases) {
      os::Socket s = Open(echo->port());
      Send(s, c.words);
      Clock::time_point sent = Clock::now();
      EXPECT_EQ(test::ReadExactly(s, c.words.size(), 3000), c.words) << c.words;
      EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2)) << c.words;
    }
    server.reset();
  }
}

}  // namespace
}  // namespace cacheproxy
