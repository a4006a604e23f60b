// Where messages end on a kept connection: header blocks, response framing,
// chunked bodies and the keep-alive rules, on plain bytes.
#include "cacheproxy/http_framing.h"

#include <gtest/gtest.h>

namespace cacheproxy {
namespace {

TEST(HttpFraming, HeaderBlocks) {
  struct Case {
    std::string bytes;
    Parse result;
    std::size_t consumed;
    std::size_t lines;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", Parse::kGood, 25, 2},
      {"HTTP/1.1 200 OK\nA: b\n\n", Parse::kGood, 22, 2},
      {"HTTP/1.1 200 OK\r\nA: b\r\n", Parse::kNeedMore, 0, 0},
      {"", Parse::kNeedMore, 0, 0},
      {"\r\n", Parse::kBad, 0, 0},
      {"X: " + std::string(kMaxHeaderLine, 'a') + "\r\n\r\n", Parse::kBad, 0, 0},
  };
  for (const Case& c : cases) {
    HeaderBlock block;
    BlockParse p = ParseHeaderBlock(c.bytes, block);
    EXPECT_EQ(p.result, c.result) << c.bytes.substr(0, 40);
    // Consumed and line counts are only meaningful on kGood.
    if (c.result == Parse::kGood) {
      EXPECT_EQ(p.consumed, c.consumed) << c.bytes;
      EXPECT_EQ(block.size(), c.lines) << c.bytes;
    }
  }
}

// Chunked is found in the Transfer-Encoding list regardless of case ("gzip, Chunked") and beats
// Content-Length. Any other coding means reading until close, with no keep-alive. HEAD, 1xx, 204
// and 304 have no body whatever their length says. HTTP/1.0 keeps the connection only with
// Connection: Keep-Alive.
TEST(HttpFraming, ResponseFraming) {
  using K = ResponseFraming;
  struct Case {
    const char* name;
    HeaderBlock head;
    bool head_request;
    ResponseFraming::Kind kind;
    std::uint64_t length;
    bool keep_alive;
  } cases[] = {
      {"length", {"HTTP/1.1 200 OK", "Content-Length: 12"}, false, K::kLength, 12, true},
      {"length 0", {"HTTP/1.1 200 OK", "Content-Length: 0"}, false, K::kLength, 0, true},
      {"chunked",
       {"HTTP/1.1 200 OK", "Transfer-Encoding: gzip, Chunked"},
       false,
       K::kChunked,
       0,
       true},
      {"chunked wins over length",
       {"HTTP/1.1 200 OK", "Content-Length: 3", "Transfer-Encoding: chunked"},
       false,
       K::kChunked,
       0,
       true},
      {"other coding",
       {"HTTP/1.1 200 OK", "Transfer-Encoding: gzip"},
       false,
       K::kUntilClose,
       0,
       false},
      {"no length", {"HTTP/1.1 200 OK"}, false, K::kUntilClose, 0, false},
      {"close",
       {"HTTP/1.1 200 OK", "Content-Length: 1", "Connection: close"},
       false,
       K::kLength,
       1,
       false},
      {"1.0", {"HTTP/1.0 200 OK", "Content-Length: 1"}, false, K::kLength, 1, false},
      {"1.0 keep-alive",
       {"HTTP/1.0 200 OK", "Content-Length: 1", "Connection: Keep-Alive"},
       false,
       K::kLength,
       1,
       true},
      {"HEAD", {"HTTP/1.1 200 OK", "Content-Length: 9"}, true, K::kNoBody, 0, true},
      {"304", {"HTTP/1.1 304 Not Modified", "Content-Length: 9"}, false, K::kNoBody, 0, true},
      {"204", {"HTTP/1.1 204 No Content"}, false, K::kNoBody, 0, true},
      {"100", {"HTTP/1.1 100 Continue"}, false, K::kNoBody, 0, true},
      {"empty reason", {"HTTP/1.1 200", "Content-Length: 2"}, false, K::kLength, 2, true},
      {"101",
       {"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket"},
       false,
       K::kUnframeable,
       0,
       true},
      {"two lengths",
       {"HTTP/1.1 200 OK", "Content-Length: 1", "Content-Length: 2"},
       false,
       K::kUnframeable,
       0,
       true},
      {"bad length", {"HTTP/1.1 200 OK", "Content-Length: 1x"}, false, K::kUnframeable, 0, true},
      {"not a status line", {"ICY 200 OK"}, false, K::kUnframeable, 0, false},
      {"HTTP/2", {"HTTP/2 200 OK"}, false, K::kUnframeable, 0, false},
      {"status not digits", {"HTTP/1.1 2x0 OK"}, false, K::kUnframeable, 0, false},
  };
  for (const Case& c : cases) {
    ResponseFraming f = FrameResponse(c.head, c.head_request);
    EXPECT_EQ(f.kind, c.kind) << c.name;
    EXPECT_EQ(f.length, c.length) << c.name;
    // For unframeable heads, such as 101, two lengths, a bad length or a bad status line,
    // keep_alive is not checked.
    if (c.kind != K::kUnframeable) {
      EXPECT_EQ(f.keep_alive, c.keep_alive) << c.name;
    }
  }
  // A 100 Continue is marked interim, so the real response head still follows on the connection.
  EXPECT_TRUE(FrameResponse({"HTTP/1.1 100 Continue"}, false).interim);
}

// Connection is read as a comma list without regard to case, so "Upgrade, CLOSE" closes. Only
// HTTP/1.1 keeps alive by default and HTTP/1.0 only on request; a missing or unknown version never
// keeps alive.
TEST(HttpFraming, RequestKeepAlive) {
  struct Case {
    HeaderBlock request;
    bool keep;
  } cases[] = {
      {{"GET / HTTP/1.1"}, true},
      {{"GET / HTTP/1.1", "Connection: close"}, false},
      {{"GET / HTTP/1.1", "Connection: Upgrade, CLOSE"}, false},
      {{"GET / HTTP/1.0"}, false},
      {{"GET / HTTP/1.0", "Connection: keep-alive"}, true},
      {{"GET /"}, false},
      {{"GET / HTTP/3.0"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestKeepsAlive(c.request), c.keep) << c.request.back();
}

// Fed whole and byte by byte, the decoder finds the same end and content.
TEST(HttpFraming, ChunkedBodies) {
  // The end counts the body's bytes only. For the first case, 3 + 5 + 2 for the chunk, 3 for
  // "0\r\n" and 2 for the empty trailer make 15, leaving "NEXT" unread. For the second, 9 + 7 + 3
  // + 8 + 3 + 12 + 2 make 44.
  struct Case {
    std::string bytes;
    Parse result;
    std::string content;
    std::size_t end;  // bytes of the body, when it ends
  } cases[] = {
      {"5\r\nhello\r\n0\r\n\r\nNEXT", Parse::kGood, "hello", 15},
      {"5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n", Parse::kGood, "hello world",
       44},
      {"A\nabcdefghij\n0\n\n", Parse::kGood, "abcdefghij", 16},
      {"5\r\nhel", Parse::kNeedMore, "hel", 0},
      {"5\r\nhello\r\n0\r\n", Parse::kNeedMore, "hello", 0},
      {"x\r\n", Parse::kBad, "", 0},
      {"\r\n", Parse::kBad, "", 0},
      {"5\r\nhelloXX", Parse::kBad, "hello", 0},
      {"1000000000000000\r\n", Parse::kBad, "", 0},
  };
  // A data chunk not followed by a line end is bad, but the data before it ("hello") has already
  // been handed out.
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      ChunkedDecoder d;
      std::string content;
      std::size_t used = 0;
      Parse result = Parse::kNeedMore;
      while (used < c.bytes.size() && result == Parse::kNeedMore) {
        std::string_view in =
            std::string_view(c.bytes).substr(used, bytewise ? 1 : std::string::npos);
        ChunkedDecoder::Step s = d.Feed(in);
        // Each step names the slice of its input that is body content, and that slice never
        // extends past the bytes it reports as consumed.
        ASSERT_LE(s.data_begin + s.data_size, s.consumed == 0 ? in.size() : s.consumed);
        content.append(in.substr(s.data_begin, s.data_size));
        used += s.consumed;
        result = s.result;
        // Fed whole, a step that consumes nothing would receive the same input again and make no
        // progress, so the loop stops there.
        if (result == Parse::kNeedMore && s.consumed == 0 && !bytewise) break;
      }
      EXPECT_EQ(result, c.result) << c.bytes << bytewise;
      EXPECT_EQ(content, c.content) << c.bytes << bytewise;
      if (c.result == Parse::kGood) {
        EXPECT_EQ(used, c.end) << c.bytes << bytewise;
      }
    }
  }
}

}  // namespace
}  // namespace cacheproxy
