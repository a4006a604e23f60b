// Kept browser connections: hits, misses and every response framing on one
// connection, pipelined requests, the fall-back to plain relay, the rule
// that only the resource servers' files are cached, and the sweep of the
// cache folders. Real sockets on loopback, a test origin that counts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "test_support.h"

namespace cacheproxy {
namespace {

constexpr const char* kKey = "FC5CE137";  // /ui/main.swf

std::string Crc(const std::string& bytes) {
  return FormatChecksum(
      std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))));
}

void Send(os::Socket& s, const std::string& bytes) { s.SendAll(bytes.data(), bytes.size()); }

std::string Get(const std::string& path, const std::string& host = "cdn.game") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// The origin's answers by request path.
std::string Answer(const std::string& head) {
  std::string path = head.substr(4, head.find(' ', 4) - 4);
  if (path == "/chunked.js")
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
           "chunked\r\n\r\n4\r\nchun\r\n3\r\nked\r\n0\r\n\r\n";
  if (path == "/res/123/ui/main.swf")
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfresh\r\n0\r\n\r\n";
  if (path == "/until-close.js")
    return std::string("HTTP/1.1 200 OK\r\n\r\nto-the-end") + test::Origin::kCloseAfter;
  if (path == "/unframeable.js")
    return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab";
  return test::HttpResponse("origin:" + path);
}

class KeepAliveTest : public ::testing::Test {
 protected:
  void SetUp() override { Cache("cached-bytes"); }
  void Cache(const std::string& content, std::optional<std::string> value = std::nullopt) {
    dir.Write(std::string("Main") + os::kPathSeparator + kKey, content);
    dir.Write("filesversion.dat", test::VersionMapBytes(std::string(kKey) + "=" +
                                                        value.value_or(Crc(content)) + "\r\n"));
    dir.Write("filesversion_map.dat", "");
  }
  std::string CacheFile() const {
    return dir.File(std::string("Main") + os::kPathSeparator + kKey);
  }
  void Start(const std::string& fragment = "127.0.0.1/res/") {
    server = std::make_unique<TIdSocks4CacheServer>(dir.path(), fragment);
    server->ClientFirstPorts = {origin.port()};
    server->Activate("127.0.0.1", 0);
  }
  os::Socket Browser() { return test::SocksConnect(server->BoundPort(), origin.port()); }
  std::string Authority() const { return "127.0.0.1:" + std::to_string(origin.port()); }
  std::string Hit() const { return Get("/res/123/ui/main.swf", Authority()); }

  test::TempDir dir;
  test::Origin origin{Answer};
  std::unique_ptr<TIdSocks4CacheServer> server;
};

TEST_F(KeepAliveTest, OneConnectionCarriesHitsMissesAndEveryFraming) {
  Start();
  os::Socket s = Browser();
  Send(s, Hit());
  EXPECT_EQ(test::ReadResponse(s).body, "cached-bytes");
  Send(s, Get("/other.js"));
  EXPECT_EQ(test::ReadResponse(s).body, "origin:/other.js");
  Send(s, Hit());
  EXPECT_EQ(test::ReadResponse(s).body, "cached-bytes");
  std::string chunked = Answer("GET /chunked.js ");
  Send(s, Get("/chunked.js"));
  EXPECT_EQ(test::ReadExactly(s, chunked.size()), chunked);
  Send(s, Hit());
  EXPECT_EQ(test::ReadResponse(s).body, "cached-bytes");
  // A body that ends with the origin's close ends the connection after it.
  Send(s, Get("/until-close.js"));
  EXPECT_EQ(test::ReadUntilClosed(s, 5000), "HTTP/1.1 200 OK\r\n\r\nto-the-end");
  EXPECT_EQ(origin.connections(), 1);
  EXPECT_EQ(origin.requests(), 3);
}

TEST_F(KeepAliveTest, ChunkedMissIsStoredAsItsContent) {
  Cache("stale", Crc("fresh"));
  Start();
  os::Socket s = Browser();
  std::string chunked = Answer("GET /res/123/ui/main.swf ");
  Send(s, Hit());
  EXPECT_EQ(test::ReadExactly(s, chunked.size()), chunked);
  Send(s, Hit());
  test::Response hit = test::ReadResponse(s);
  EXPECT_EQ(hit.body, "fresh");
  EXPECT_NE(hit.head.find("Corvane Cache Server"), std::string::npos);
  EXPECT_EQ(origin.requests(), 1);
}

TEST_F(KeepAliveTest, PipelinedRequestsAreAnsweredInOrder) {
  Start();
  os::Socket s = Browser();
  Send(s, Hit() + Get("/a.js") + Hit() + Get("/b.js"));
  EXPECT_EQ(test::ReadResponse(s).body, "cached-bytes");
  EXPECT_EQ(test::ReadResponse(s).body, "origin:/a.js");
  EXPECT_EQ(test::ReadResponse(s).body, "cached-bytes");
  EXPECT_EQ(test::ReadResponse(s).body, "origin:/b.js");
}

TEST_F(KeepAliveTest, WhatCannotBeFramedIsRelayedAsItIs) {
  Start();
  os::Socket s = Browser();
  Send(s, Get("/unframeable.js"));
  std::string answer = Answer("GET /unframeable.js ");
  EXPECT_EQ(test::ReadExactly(s, answer.size()), answer);
  // From here on the connection is plain relay: even a hit goes to the origin.
  Send(s, Hit());
  std::string relayed = Answer("GET /res/123/ui/main.swf ");
  EXPECT_EQ(test::ReadExactly(s, relayed.size()), relayed);
  EXPECT_EQ(origin.requests(), 2);
}

// The request must name a resource server (by the fragment, part by part)
// and be sent there: what it says about itself alone proves nothing.
TEST_F(KeepAliveTest, OnlyRequestsForTheResourceServersAreCached) {
  const std::string at = Authority(), path = "/res/123/ui/main.swf";
  struct Case {
    std::string request;
    bool from_cache;
  } cases[] = {
      {Get(path, at), true},
      {"GET " + path + " HTTP/1.1\r\n\r\n", true},  // no Host: where it is sent
      {"GET http://" + at + path + " HTTP/1.1\r\n\r\n", true},
      {"GET http://" + at + path + " HTTP/1.1\r\nHost: " + at + "\r\n\r\n", true},
      {"GET http://" + at + path + " HTTP/1.1\r\nHost: elsewhere\r\n\r\n", false},
      {Get(path, "evil.example"), false},
      {Get(path, "127.0.0.1"), false},  // port 80, not where it is sent
      {"GET http://evil.example" + path + " HTTP/1.1\r\nHost: " + at + "\r\n\r\n", false},
      {Get("/other/123/ui/main.swf", at), false},
      {Get("/" + at + path, "evil.example"), false},
  };
  Start(at + "/res/");
  for (const Case& c : cases) {
    os::Socket s = Browser();
    Send(s, c.request);
    test::Response r = test::ReadResponse(s);
    EXPECT_EQ(r.head.find("Corvane") != std::string::npos, c.from_cache) << c.request;
  }
  // The answers from elsewhere were never stored.
  EXPECT_EQ(test::ReadFile(CacheFile()), "cached-bytes");
  EXPECT_FALSE(os::FileExists(CacheFile() + kCaptureSuffix));
}

TEST_F(KeepAliveTest, IdleConnectionIsClosed) {
  Start();
  server->KeepAliveIdleMs = 500;
  os::Socket s = Browser();
  // The wait starts after the answer, so the close comes no sooner than
  // that after the request went out.
  auto sent = std::chrono::steady_clock::now();
  Send(s, Hit());
  EXPECT_EQ(test::ReadResponse(s).body, "cached-bytes");
  EXPECT_TRUE(test::ClosedWithoutData(s, 5000));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(500));
}

// A large body framed by its length goes through whole and byte for byte,
// and the relay stops at its end: the next response on the connection
// follows it exactly.
TEST_F(KeepAliveTest, LargeFramedBodyIsRelayedWhole) {
  std::string big(50 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 131) >> 9);
  test::Origin large([&big](const std::string& head) {
    return head.starts_with("GET /big.js") ? test::HttpResponse(big) : test::HttpResponse("next");
  });
  Start();
  os::Socket s = test::SocksConnect(server->BoundPort(), large.port());
  Send(s, Get("/big.js") + Get("/after.js"));
  test::Response r = test::ReadResponse(s);
  EXPECT_EQ(r.body.size(), big.size());
  EXPECT_TRUE(r.body == big);
  EXPECT_EQ(test::ReadResponse(s).body, "next");
  EXPECT_EQ(large.connections(), 1);
}

// The origin closes its kept connection just as a request arrives on it,
// before answering: an idempotent request is sent once more on a new
// connection, and the browser gets exactly one response either way.
TEST(KeptOriginTest, RequestLostToAClosingOriginIsSentOnceMore) {
  struct Case {
    std::string request;
    int dropped;         // requests after the first that the origin drops unanswered
    std::string answer;  // the response's first line; empty: the connection just ends
    int origin_requests;
  } cases[] = {
      {"GET /a.js HTTP/1.1\r\nHost: x\r\n\r\n", 1, "HTTP/1.1 200 OK", 3},
      {"HEAD /a.js HTTP/1.1\r\nHost: x\r\n\r\n", 1, "HTTP/1.1 200 OK", 3},
      // The second try fails too: the proxy's own 502.
      {"GET /a.js HTTP/1.1\r\nHost: x\r\n\r\n", 2, "HTTP/1.1 502 Bad Gateway", 3},
      // A request with a body is never sent twice.
      {"POST /a.js HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", 1, "", 2},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    std::atomic<int> seen{0};
    test::Origin origin([&](const std::string& head) {
      int n = ++seen;
      if (n > 1 && n <= 1 + c.dropped) return std::string();
      return head.starts_with("HEAD") ? "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n"
                                      : test::HttpResponse("x");
    });
    TIdSocks4CacheServer server(dir.path(), "127.0.0.1/res/");
    server.ClientFirstPorts = {origin.port()};
    server.Activate("127.0.0.1", 0);
    os::Socket s = test::SocksConnect(server.BoundPort(), origin.port());
    Send(s, Get("/first.js"));
    EXPECT_EQ(test::ReadResponse(s).body, "x");
    Send(s, c.request);
    std::string rest = test::ReadUntilClosed(s, 1000);
    EXPECT_EQ(rest.substr(0, rest.find("\r\n")), c.answer) << c.request;
    EXPECT_EQ(rest.find("HTTP/1.1", 1), std::string::npos) << rest;
    EXPECT_EQ(origin.requests(), c.origin_requests) << c.request;
  }
}

// After both maps load, files under keys the maps no longer name and
// unfinished captures go; everything else stays.
TEST_F(KeepAliveTest, SweepKeepsWhatTheMapsName) {
  std::string sep(1, os::kPathSeparator);
  const std::string stale = "Main" + sep + "0BADF00D",
                    part = "Main" + sep + "0BADF00D" + kCaptureSuffix,
                    image = "Images" + sep + "12345678", odd = "Main" + sep + "0BADF00D.bak",
                    other = "Main" + sep + "notes.txt", root_file = "updater.tmp";
  for (const std::string& f : {stale, part, image, odd, other, root_file}) dir.Write(f, "x");
  Start();
  // The sweep runs beside the proxy: wait until it has removed all three
  // (a loaded machine may see the first two gone before the third).
  auto any_left = [&] {
    return os::FileExists(dir.File(stale)) || os::FileExists(dir.File(part)) ||
           os::FileExists(dir.File(image));
  };
  for (int i = 0; i < 1000 && any_left(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const std::string& gone : {stale, part, image})
    EXPECT_FALSE(os::FileExists(dir.File(gone))) << gone;
  for (const std::string& kept : {odd, other, root_file})
    EXPECT_TRUE(os::FileExists(dir.File(kept))) << kept;
  EXPECT_TRUE(os::FileExists(CacheFile()));
}

TEST_F(KeepAliveTest, NoSweepAfterAMapFailedToLoad) {
  std::string stale = std::string("Main") + os::kPathSeparator + "0BADF00D";
  dir.Write(stale, "x");
  dir.Write("filesversion_map.dat", test::VersionMapBytes("00000001=00000001\r\n", 0x7FFFFFFF));
  Start();
  os::Socket s = Browser();
  Send(s, Hit());  // the other map still serves
  EXPECT_EQ(test::ReadResponse(s).body, "cached-bytes");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(os::FileExists(dir.File(stale)));
}

}  // namespace
}  // namespace cacheproxy
