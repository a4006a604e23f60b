// The SOCKS4 front end and the relay, with real sockets on loopback.
#include <gtest/gtest.h>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "test_support.h"

namespace cacheproxy {
namespace {

class SocksTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free loopback port; the tests reach the server only through
  // BoundPort, so SetUp must run before Open.
  void SetUp() override { server.Activate("127.0.0.1", 0); }
  os::Socket Open() { return test::Connect(server.BoundPort()); }
  void Send(os::Socket& s, const std::string& bytes) { s.SendAll(bytes.data(), bytes.size()); }

  test::TempDir dir;
  // Members are built in declaration order, so dir exists before the server is handed dir.path().
  TIdSocks4CacheServer server{dir.path(), "127.0.0.1/res/"};
};

TEST_F(SocksTest, RefusedRequests) {
  test::Origin origin([](const std::string&) { return test::HttpResponse("x"); });
  // Listening on port 0 and closing at once yields a port on which nothing listens, used for the
  // rejected CONNECT case.
  os::Socket unused = os::Socket::Listen("127.0.0.1", 0, 1);
  std::uint16_t closed_port = unused.LocalEndpoint().port;
  unused.Close();
  struct Case {
    const char* name;
    std::string request;
    bool replies;
    std::uint8_t code;
  } cases[] = {
      {"SOCKS5 greeting: no reply", std::string("\x05\x01\x00", 3), false, 0},
      {"command 3: refused", test::Socks4Request(3, origin.port(), "127.0.0.1"), true, 93},
      {"nothing listens: rejected", test::Socks4Request(1, closed_port, "127.0.0.1"), true, 91},
  };
  for (const Case& c : cases) {
    os::Socket s = Open();
    Send(s, c.request);
    // The SOCKS5 case expects no reply at all; every case ends with the same check that the socket
    // closes and no further bytes arrive.
    if (c.replies) {
      test::SocksReply reply = test::ReadSocksReply(s);
      ASSERT_TRUE(reply.complete) << c.name;
      EXPECT_EQ(reply.version, 0) << c.name;
      EXPECT_EQ(reply.code, c.code) << c.name;
    }
    EXPECT_TRUE(test::ClosedWithoutData(s)) << c.name;  // exactly one reply, then closed
  }
}

TEST_F(SocksTest, AccessEventsCanRefuse) {
  test::Origin origin([](const std::string&) { return test::HttpResponse("x"); });
  // The handler refuses every CONNECT, so the proxy must answer 91 and never open a connection,
  // which origin.requests() staying 0 proves.
  server.OnBeforeSocksConnect = [](TIdSocks4CacheServerContext&, std::string&, std::uint16_t&,
                                   bool& allowed) { allowed = false; };
  os::Socket s = Open();
  Send(s, test::Socks4Request(1, origin.port(), "127.0.0.1", "me"));
  EXPECT_EQ(test::ReadSocksReply(s).code, 91);
  EXPECT_TRUE(test::ClosedWithoutData(s));
  EXPECT_EQ(origin.requests(), 0);
}

TEST_F(SocksTest, ConnectGrantsWithTheOutboundEndpointAndRelays) {
  std::string peer;
  test::Origin origin([](const std::string&) { return test::HttpResponse("hello"); });
  os::Socket s = Open();
  Send(s, test::Socks4Request(1, origin.port(), "127.0.0.1", "user"));
  test::SocksReply reply = test::ReadSocksReply(s);
  EXPECT_EQ(reply.version, 0);
  EXPECT_EQ(reply.code, 90);
  EXPECT_EQ(reply.address, "127.0.0.1");
  // The granted reply reports the proxy's own outbound socket, so its port is nonzero and differs
  // from the origin's listening port.
  EXPECT_NE(reply.port, 0);
  EXPECT_NE(reply.port, origin.port());
  Send(s, "GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(test::ReadExactly(s, test::HttpResponse("hello").size()), test::HttpResponse("hello"));
}

TEST_F(SocksTest, NamedHostForm) {
  test::Origin origin([](const std::string&) { return test::HttpResponse("named"); });
  std::string host = "localhost";
  os::Socket s = Open();
  // An address of the form 0.0.0.x with x nonzero is the SOCKS4a signal that a host name follows
  // the user id; the proxy must resolve "localhost" itself.
  Send(s, test::Socks4Request(1, origin.port(), "0.0.0.7", "", &host));
  EXPECT_EQ(test::ReadSocksReply(s).code, 90);
  Send(s, "GET /x HTTP/1.1\r\n\r\n");
  EXPECT_EQ(test::ReadExactly(s, test::HttpResponse("named").size()), test::HttpResponse("named"));
}

TEST_F(SocksTest, FarSideLastBytesArriveBeforeClose) {
  // The far side answers and closes at once; a large answer arrives whole.
  std::string big(1000000, '\0');
  // Each byte depends on its position, so a lost, repeated or reordered block in the million-byte
  // answer changes the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 251);
  // A four-byte body and a one-million-byte body run the same check against a fresh origin each
  // time.
  for (const std::string& body : {std::string("tail"), big}) {
    std::string response = test::HttpResponse(body, "Connection: close\r\n");
    test::Origin origin([&](const std::string&) { return response; });
    os::Socket s = test::SocksConnect(server.BoundPort(), origin.port());
    Send(s, "GET /x HTTP/1.1\r\n\r\n");
    // The origin keeps its side open; it is the proxy's relay that must hand
    // over every byte before the end.
    EXPECT_EQ(test::ReadExactly(s, response.size()), response) << body.size();
  }
}

TEST_F(SocksTest, BrowserBytesSentJustBeforeCloseReachTheFarSide) {
  auto echo = test::Origin::Echo();
  os::Socket s = test::SocksConnect(server.BoundPort(), echo->port());
  Send(s, "\x16\x03 bytes then close");
  // Only the sending side is shut, so the bytes already sent must still be relayed before the
  // relay ends.
  s.Shutdown();
  test::ReadUntilClosed(s);  // the relay ends with the browser side
  // Polls for up to 500 × 10 ms = 5 s, because the echo may receive the bytes after the browser
  // side has already seen the close.
  for (int i = 0; i < 500 && echo->received().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(echo->received(), "\x16\x03 bytes then close");
}

TEST_F(SocksTest, BindGivesTwoRepliesAndRelays) {
  os::Socket s = Open();
  // Command 2 is BIND; the first reply gives the port the proxy listens on for the peer.
  Send(s, test::Socks4Request(2, 1234, "127.0.0.1"));
  test::SocksReply first = test::ReadSocksReply(s);
  EXPECT_EQ(first.code, 90);
  EXPECT_EQ(first.address, "0.0.0.0");
  ASSERT_NE(first.port, 0);
  // The proxy listens on loopback alone, and so does the BIND: another
  // address of the machine finds nothing there.
  EXPECT_THROW(os::Socket::Connect("127.0.0.2", first.port, 5000), os::SocketError);
  os::Socket peer = test::Connect(first.port);
  test::SocksReply second = test::ReadSocksReply(s);
  EXPECT_EQ(second.code, 90);
  EXPECT_EQ(second.address, "127.0.0.1");
  // The second reply carries the peer's address and port, which match the local end of the peer
  // socket.
  EXPECT_EQ(second.port, peer.LocalEndpoint().port);
  Send(peer, "from peer");
  EXPECT_EQ(test::ReadExactly(s, 9), "from peer");
}

TEST_F(SocksTest, BindRefusals) {
  // A 300 ms wait makes the no-peer case time out quickly; it is raised again before the second
  // case so the peer has time to connect.
  server.BindWaitMs = 300;
  {  // no peer in time
    os::Socket s = Open();
    Send(s, test::Socks4Request(2, 1234, "127.0.0.1"));
    EXPECT_EQ(test::ReadSocksReply(s).code, 90);
    EXPECT_EQ(test::ReadSocksReply(s).code, 93);
    EXPECT_TRUE(test::ClosedWithoutData(s));
  }
  server.BindWaitMs = 10000;
  {  // a peer from another address than the one named
    os::Socket s = Open();
    Send(s, test::Socks4Request(2, 1234, "127.0.0.2"));
    test::SocksReply first = test::ReadSocksReply(s);
    EXPECT_EQ(first.code, 90);
    os::Socket peer = test::Connect(first.port);
    EXPECT_EQ(test::ReadSocksReply(s).code, 91);
    EXPECT_TRUE(test::ClosedWithoutData(s));
    EXPECT_TRUE(test::ClosedWithoutData(peer));
  }
}

TEST_F(SocksTest, NonHttpTrafficPassesUnchangedBothWays) {
  auto echo = test::Origin::Echo();
  os::Socket s = test::SocksConnect(server.BoundPort(), echo->port());
  // A TLS record, then bytes that would read as header lines.
  std::string hello =
      std::string("\x16\x03\x01\x00\x05hello", 10) + "GET / HTTP/1.1\r\n\r\n\xff\x00";
  Send(s, hello);
  EXPECT_EQ(test::ReadExactly(s, hello.size()), hello);
  EXPECT_EQ(echo->received(), hello);
}

TEST_F(SocksTest, StopEndsOpenConnections) {
  auto echo = test::Origin::Echo();
  os::Socket s = test::SocksConnect(server.BoundPort(), echo->port());
  os::Socket half = Open();
  // Only two bytes of a SOCKS4 header arrive, so this connection is blocked inside the handshake
  // when Deactivate runs.
  Send(half, std::string("\x04\x01", 2));  // a request cut short waits without limit
  server.Deactivate();
  EXPECT_TRUE(test::ClosedWithoutData(s));
  EXPECT_TRUE(test::ClosedWithoutData(half));
  EXPECT_EQ(server.ConnectionCount(), 0);
}

}  // namespace
}  // namespace cacheproxy

namespace cacheproxy {
namespace {

// Beyond the cap a connection is closed at once; a slot that frees up is
// used again.
TEST(TcpServerCap, ExtraConnectionsAreClosedAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Each handler sends "hi" and then blocks until release is set, so it keeps its connection slot.
  TcpServer server([&](TcpConnection& c) {
    c.socket().SendAll("hi", 2);
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return release; });
  });
  TcpServer::Settings settings;
  settings.max_connections = 2;
  server.Start(settings);
  os::Socket a = test::Connect(server.port()), b = test::Connect(server.port());
  EXPECT_EQ(test::ReadExactly(a, 2), "hi");
  EXPECT_EQ(test::ReadExactly(b, 2), "hi");
  // With both slots held, a third connection is closed without any data.
  os::Socket extra = test::Connect(server.port());
  EXPECT_TRUE(test::ClosedWithoutData(extra));
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  // Releasing both handlers lets them return, which closes a and b and frees their slots.
  cv.notify_all();
  EXPECT_TRUE(test::ClosedWithoutData(a));
  // Polls for up to 5 s for the count to reach 0, so the next connection is not refused by the
  // cap.
  for (int i = 0; i < 500 && server.connection_count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  os::Socket again = test::Connect(server.port());
  EXPECT_EQ(test::ReadExactly(again, 2), "hi");
  server.Stop();
}

}  // namespace
}  // namespace cacheproxy
