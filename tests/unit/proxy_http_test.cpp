// HTTP interception on the relay: hits, 304s, captures and everything that
// must pass unchanged. Real sockets on loopback.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "cacheproxy/http_date.h"
#include "test_support.h"

namespace cacheproxy {
namespace {

constexpr const char* kResource = "/res/123/ui/main.swf?v=7";
constexpr const char* kKey = "FC5CE137";  // /ui/main.swf

std::string Crc(const std::string& bytes) {
  return FormatChecksum(
      std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))));
}

using test::ReadResponse;
using test::Response;

class HttpTest : public ::testing::Test {
 protected:
  // Puts content in the cache file of /ui/main.swf and an index value.
  void Cache(const std::string& content, std::optional<std::string> value = std::nullopt) {
    dir.Write(std::string("Main") + os::kPathSeparator + kKey, content);
    Index(value.value_or(Crc(content)));
  }
  void Index(const std::string& value) {
    dir.Write("filesversion.dat", test::VersionMapBytes(std::string(kKey) + "=" + value + "\r\n"));
    dir.Write("filesversion_map.dat", "");
  }
  std::string CacheFile() const {
    return dir.File(std::string("Main") + os::kPathSeparator + kKey);
  }
  void Start() {
    server = std::make_unique<TIdSocks4CacheServer>(dir.path(), "127.0.0.1/res/");
    server->Activate("127.0.0.1", 0);
  }
  os::Socket Browser() { return test::SocksConnect(server->BoundPort(), origin.port()); }
  // Connections end on their own threads; wait (bounded) until all have.
  void WaitUntilIdle() {
    for (int i = 0; i < 500 && server->ConnectionCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  static void Send(os::Socket& s, const std::string& bytes) {
    s.SendAll(bytes.data(), bytes.size());
  }
  Response Get(const std::string& target, const std::string& headers = "") {
    os::Socket s = Browser();
    Send(s, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin.port()) +
                "\r\n" + headers + "\r\n");
    return ReadResponse(s);
  }

  test::TempDir dir;
  std::string origin_body = "fresh-from-origin";
  std::string origin_headers = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  test::Origin origin{
      [this](const std::string&) { return test::HttpResponse(origin_body, origin_headers); }};
  std::unique_ptr<TIdSocks4CacheServer> server;
};

TEST_F(HttpTest, HitIsAnsweredFromTheCacheFile) {
  Cache("cached-bytes");
  Start();
  std::int64_t t = *os::LastWriteTime(CacheFile());
  t -= t % 2;
  Response r = Get(kResource, "Range: bytes=0-3\r\n");  // a range gets the whole file
  EXPECT_EQ(r.head.substr(0, r.head.find("Date: ")),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Last-Modified: " +
                FormatHttpDate(t) +
                "\r\n"
                "Accept-Ranges: bytes\r\n"
                "ETag: *\r\n"
                "Server: Corvane Cache Server\r\n");
  EXPECT_NE(r.head.find("\r\nConnection: keep-alive\r\nContent-Length: 12\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(r.body, "cached-bytes");
  EXPECT_EQ(origin.received(), "");  // the far side got nothing
}

// The proxy's own answer keeps the connection when the request lets it,
// says which, and closes it otherwise.
TEST_F(HttpTest, OwnAnswerKeepsTheConnectionWhenTheRequestAllows) {
  Cache("cached-bytes");
  Start();
  struct Case {
    const char* version;
    const char* headers;
    bool keep;
  } cases[] = {
      {"HTTP/1.1", "", true},
      {"HTTP/1.1", "Connection: close\r\n", false},
      {"HTTP/1.1", "Connection: TE, Close\r\n", false},
      {"HTTP/1.0", "", false},
      {"HTTP/1.0", "Connection: keep-alive\r\n", true},
  };
  for (const Case& c : cases) {
    os::Socket s = Browser();
    Send(s, std::string("GET ") + kResource + " " + c.version + "\r\n" + c.headers + "\r\n");
    Response r = ReadResponse(s);
    EXPECT_EQ(r.body, "cached-bytes") << c.version << c.headers;
    std::string connection = c.keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    EXPECT_NE(r.head.find(connection), std::string::npos) << c.version << c.headers;
    if (c.keep) {
      Send(s, std::string("GET ") + kResource + " HTTP/1.1\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(ReadResponse(s).body, "cached-bytes");
    }
    EXPECT_TRUE(test::ClosedWithoutData(s, 5000)) << c.version << c.headers;
  }
  EXPECT_EQ(origin.requests(), 0);
}

TEST_F(HttpTest, ChangedFileIsCheckedAgain) {
  Cache("cached-bytes");
  Start();
  EXPECT_EQ(Get(kResource).body, "cached-bytes");
  test::WriteFile(CacheFile(), "CACHED-BYTES");  // same size, other content
  EXPECT_EQ(Get(kResource).body, "fresh-from-origin");
  EXPECT_EQ(origin.requests(), 1);
}

TEST_F(HttpTest, IfModifiedSinceWithinTwoSecondsGets304) {
  Cache("cached-bytes");
  {
    os::File f = os::File::Open(CacheFile(), os::Access::ReadWrite, os::Share::None,
                                os::Disposition::OpenExisting);
    f.SetTimes(784111776);
  }
  Start();
  struct Case {
    int offset;
    std::string if_none_match;
    bool not_modified;
  } cases[] = {
      {0, "", true}, {1, "\"v1\"", true}, {-1, "", true}, {2, "", false}, {-2, "\"v1\"", false}};
  for (const Case& c : cases) {
    std::string ims = FormatHttpDate(784111776 + c.offset);
    std::string inm = c.if_none_match.empty() ? "" : "If-None-Match: " + c.if_none_match + "\r\n";
    Response r = Get(kResource, "If-Modified-Since: " + ims + "\r\n" + inm);
    if (!c.not_modified) {
      EXPECT_EQ(r.head.substr(0, 17), "HTTP/1.1 200 OK\r\n") << c.offset;
      continue;
    }
    std::string expected = "HTTP/1.1 304 Not Modified\r\nLast-Modified: " + ims +
                           "\r\nAccept-Ranges: bytes\r\n" +
                           (c.if_none_match.empty() ? "" : "ETag: " + c.if_none_match + "\r\n") +
                           "Server: Corvane Cache Server\r\nDate: ";
    EXPECT_EQ(r.head.substr(0, expected.size()), expected) << c.offset;
    EXPECT_TRUE(r.head.ends_with("\r\nConnection: keep-alive\r\n\r\n")) << c.offset;
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(origin.requests(), 0);
}

TEST_F(HttpTest, StaleFileIsForwardedAndReplacedWithFileTimesFromTheResponse) {
  Cache("old-content", Crc("fresh-from-origin"));
  origin_headers = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nX-Raw: caf\xE9\r\n";
  Start();
  os::Socket s = Browser();
  Send(s, std::string("GET ") + kResource + " HTTP/1.1\r\nX-Req: \xE9\xFF\r\n\r\n");
  Response r = ReadResponse(s);
  // The response header block reaches the browser unchanged.
  EXPECT_EQ(r.head, "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n" + origin_headers + "\r\n");
  EXPECT_EQ(r.body, "fresh-from-origin");
  EXPECT_NE(origin.received().find("X-Req: \xE9\xFF\r\n"), std::string::npos);
  // The next request on the connection ends the capture: times from
  // Last-Modified, seconds cut to an even number. It is now a hit.
  Send(s, std::string("GET ") + kResource + " HTTP/1.1\r\n\r\n");
  Response hit = ReadResponse(s);
  EXPECT_EQ(hit.body, "fresh-from-origin");
  EXPECT_NE(hit.head.find("Server: Corvane Cache Server"), std::string::npos);
  EXPECT_EQ(os::LastWriteTime(CacheFile()), 784111776);
  EXPECT_EQ(origin.requests(), 1);
}

TEST_F(HttpTest, CaptureIsStoredWhenItsResponseEnds) {
  Cache("old", Crc("fresh-from-origin"));
  Start();
  os::Socket s = Browser();
  Send(s, std::string("GET ") + kResource + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadResponse(s).body, "fresh-from-origin");
  // Stored with the response's time before the connection does anything else.
  for (int i = 0; i < 300 && os::LastWriteTime(CacheFile()) != 784111776; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::ReadFile(CacheFile()), "fresh-from-origin");
  EXPECT_EQ(os::LastWriteTime(CacheFile()), 784111776);
}

// Only a whole 200 is stored: other statuses and bodies cut short leave the
// cache file as it was, and no half file behind.
TEST_F(HttpTest, OnlyWholeOkResponsesAreStored) {
  struct Case {
    const char* name;
    std::string response;
  } cases[] = {
      {"304", "HTTP/1.1 304 Not Modified\r\n\r\n"},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 17\r\n\r\nfresh-from-origin"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\nfresh-from-origin"},
  };
  Cache("old", Crc("old") == "00000000" ? "11111111" : "00000000");
  Start();
  for (const Case& c : cases) {
    std::string response = c.response;
    // The origin closes after its answer, cutting the last one short.
    test::Origin other(
        [response](const std::string&) { return response + test::Origin::kCloseAfter; });
    os::Socket s = test::SocksConnect(server->BoundPort(), other.port());
    Send(s, std::string("GET ") + kResource + " HTTP/1.1\r\n\r\n");
    test::ReadUntilClosed(s, 5000);
    WaitUntilIdle();
    EXPECT_EQ(test::ReadFile(CacheFile()), "old") << c.name;
    EXPECT_FALSE(os::FileExists(CacheFile() + kCaptureSuffix)) << c.name;
  }
}

TEST_F(HttpTest, OtherRequestsPassUnchangedAndAreNotCaptured) {
  Index(Crc("fresh-from-origin"));
  Start();
  struct Case {
    const char* request;
  } cases[] = {
      {"HEAD /res/123/ui/main.swf HTTP/1.1\r\nHost: cdn.game\r\n\r\n"},
      {"get /res/123/ui/main.swf HTTP/1.1\r\n\r\n"},
      {"GET /res/123/ui/main.js HTTP/1.1\r\n\r\n"},
      {"GET /res/beta/ui/main.swf HTTP/1.1\r\n\r\n"},
      {"GET /res/123/ui/other.swf HTTP/1.1\r\n\r\n"},  // not in the index
      {"POST /res/123/ui/main.swf HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    std::string before = origin.received();
    os::Socket s = Browser();
    Send(s, c.request);
    EXPECT_EQ(ReadResponse(s).body, "fresh-from-origin") << c.request;
    EXPECT_EQ(origin.received().substr(before.size()), c.request);
  }
  EXPECT_FALSE(os::FileExists(CacheFile()));
}

// A request the cache may store asks for the content as it is; a server
// that encodes it anyway has its answer relayed, never stored.
TEST_F(HttpTest, EncodedResponseIsRelayedNotStored) {
  Index(Crc("fresh-from-origin"));
  origin_headers = "Content-Encoding: gzip\r\n";
  Start();
  struct Case {
    std::string target;
    bool asks_encoding;  // the origin still sees Accept-Encoding
  } cases[] = {{kResource, false}, {"/res/123/ui/main.js", true}};
  for (const Case& c : cases) {
    std::string before = origin.received();
    Response r = Get(c.target, "Accept-Encoding: gzip, deflate\r\nX-After: 1\r\n");
    EXPECT_EQ(r.head, "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n" + origin_headers + "\r\n");
    EXPECT_EQ(r.body, "fresh-from-origin");
    std::string sent = origin.received().substr(before.size());
    std::string expected = "GET " + c.target +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin.port()) +
                           "\r\n" + (c.asks_encoding ? "Accept-Encoding: gzip, deflate\r\n" : "") +
                           "X-After: 1\r\n\r\n";
    EXPECT_EQ(sent, expected) << c.target;
  }
  WaitUntilIdle();
  EXPECT_FALSE(os::FileExists(CacheFile()));
  EXPECT_FALSE(os::FileExists(CacheFile() + kCaptureSuffix));
}

TEST_F(HttpTest, RequestBodyPassesByItsLength) {
  Cache("cached-bytes");
  Start();
  os::Socket s = Browser();
  // A body that reads like a request must not be taken for one.
  std::string body = "GET /res/123/ui/main.swf HTTP/1.1\r\n\r\n";
  std::string post =
      "POST /save HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  Send(s, post);
  EXPECT_EQ(ReadResponse(s).body, "fresh-from-origin");
  Send(s, std::string("GET ") + kResource + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadResponse(s).body, "cached-bytes");
  EXPECT_EQ(origin.received(), post);
}

TEST_F(HttpTest, UndelimitedBodyTurnsTheConnectionIntoPassThrough) {
  Cache("cached-bytes");
  Start();
  auto echo = test::Origin::Echo();
  os::Socket s = test::SocksConnect(server->BoundPort(), echo->port());
  std::string chunked =
      "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  std::string then = std::string("GET ") + kResource + " HTTP/1.1\r\n\r\n";
  Send(s, chunked);
  EXPECT_EQ(test::ReadExactly(s, chunked.size()), chunked);
  Send(s, then);
  EXPECT_EQ(test::ReadExactly(s, then.size()), then);  // forwarded, not answered
}

TEST_F(HttpTest, ConcurrentMissCapturesOnce) {
  Index(Crc("fresh-from-origin"));
  Start();
  // An origin that sends half its answer and waits.
  os::Socket listener = os::Socket::Listen("127.0.0.1", 0, 1);
  os::Socket first = test::SocksConnect(server->BoundPort(), listener.LocalEndpoint().port);
  Send(first, std::string("GET ") + kResource + " HTTP/1.1\r\n\r\n");
  os::Socket slow = listener.Accept();
  test::ReadExactly(slow, 10);
  std::string half = "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\nfresh-";
  Send(slow, half);
  EXPECT_EQ(test::ReadExactly(first, half.size()), half);
  // Meanwhile another connection asks for the same file: relayed, not stored.
  origin_body = "second-response!!";
  EXPECT_EQ(Get(kResource).body, "second-response!!");
  Send(slow, "from-origin");
  EXPECT_EQ(test::ReadExactly(first, 11), "from-origin");
  // The file appears with the rename, whose handle Wine still holds for a
  // moment: read it once nobody has it open.
  for (int i = 0; i < 300 && (!os::FileExists(CacheFile()) || IsFileInUse(CacheFile())); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::ReadFile(CacheFile()), "fresh-from-origin");
}

// A link planted under the temporary name is removed, never written
// through: its target stays as it was and the capture goes on.
TEST_F(HttpTest, CaptureNeverWritesThroughALinkAtItsTemporaryName) {
  Index(Crc("fresh-from-origin"));
  dir.Write("elsewhere", "keep");
  std::error_code ec;
  std::filesystem::create_directories(dir.File("Main"), ec);
  std::filesystem::create_symlink(dir.File("elsewhere"), CacheFile() + kCaptureSuffix, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  Start();
  EXPECT_EQ(Get(kResource).body, "fresh-from-origin");
  for (int i = 0; i < 300 && (!os::FileExists(CacheFile()) || IsFileInUse(CacheFile())); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::ReadFile(CacheFile()), "fresh-from-origin");
  EXPECT_EQ(dir.Read("elsewhere"), "keep");
}

TEST_F(HttpTest, ReadOnlyCacheFileIsNeverServedNorReplaced) {
  Cache("cached-bytes");
  test::SetReadOnly(CacheFile(), true);
  Start();
  EXPECT_EQ(Get(kResource).body, "fresh-from-origin");
  EXPECT_EQ(test::ReadFile(CacheFile()), "cached-bytes");
  EXPECT_EQ(origin.requests(), 1);
}

TEST_F(HttpTest, HitDeniesWritingUntilTheTransferEnds) {
  std::string big(16 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = char(i / 4096);
  Cache(big);
  Start();
  os::Socket s = Browser();
  Send(s, std::string("GET ") + kResource + " HTTP/1.1\r\n\r\n");
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) head += test::ReadExactly(s, 1);
  // The browser reads nothing more for now: the transfer is stuck, and the
  // file it comes from cannot be written meanwhile.
  EXPECT_TRUE(IsFileInUse(CacheFile()));
  EXPECT_FALSE(os::File::Open(CacheFile(), os::Access::ReadWrite, os::Share::ReadWrite,
                              os::Disposition::OpenExisting));
  EXPECT_EQ(test::ReadExactly(s, big.size()), big);
  s.Shutdown();
  test::ReadUntilClosed(s);
  WaitUntilIdle();
  EXPECT_FALSE(IsFileInUse(CacheFile()));
}

}  // namespace
}  // namespace cacheproxy
