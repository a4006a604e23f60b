/*
 * Checks how the proxy reads client bytes and builds its own replies. It covers when first bytes
 * count as an HTTP request, taking lines across reads under a length limit, and splitting a target
 * into path and document. It also covers header lookup, removal, serialization and request body
 * framing, HTTP date text both ways, and the exact bytes of the 304 and cached 200 heads.
 */
#include "cacheproxy/http_message.h"

#include <gtest/gtest.h>

#include "cacheproxy/http_date.h"

namespace cacheproxy {
namespace {

// The decision rests on the method word alone. A space after uppercase letters means HTTP, a
// shorter prefix needs more bytes, and a leading space, CR, a TLS byte or an over-long word means
// not HTTP.
TEST(RequestStart, DecidesFromTheFirstBytes) {
  struct Case {
    std::string bytes;
    RequestStart expected;
  } cases[] = {
      {"GET / HTTP/1.1\r\n", RequestStart::kHttp},
      {"GET ", RequestStart::kHttp},
      {"M-SEARCH * HTTP/1.1", RequestStart::kHttp},
      {"", RequestStart::kNeedMore},
      {"GE", RequestStart::kNeedMore},
      {"\x16\x03\x01\x02\x00", RequestStart::kNotHttp},  // TLS ClientHello
      {"SSH-2.0-client\r\n", RequestStart::kNotHttp},
      {" GET / HTTP/1.1", RequestStart::kNotHttp},
      {"\r\nGET / HTTP/1.1", RequestStart::kNotHttp},
      {std::string(40, 'A') + " /", RequestStart::kNotHttp},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckRequestStart(c.bytes), c.expected) << c.bytes;
}

// This is stricter than the start check. The target must begin with "/" or a scheme followed by
// "://", "*" and CONNECT are refused, and a line end is needed. An over-long line still counts as
// HTTP so that request parsing refuses it; "ping" waits so the time limit can decide.
TEST(RequestStart, FirstBytesAreHeldOnlyWhileTheyCanBecomeARequestLine) {
  struct Case {
    std::string bytes;
    RequestStart expected;
  } cases[] = {
      {"GET /res/1/a.swf HTTP/1.1\r\n", RequestStart::kHttp},
      {"GET http://cdn.game/res/1/a.swf HTTP/1.1\n", RequestStart::kHttp},
      {"GET /res/1/a.swf HTTP/1.1", RequestStart::kNeedMore},  // no line end yet
      {"GET ", RequestStart::kNeedMore},
      {"GET htt", RequestStart::kNeedMore},
      {"GET http:/", RequestStart::kNeedMore},
      {"hello there friend", RequestStart::kNotHttp},
      {"GET * HTTP/1.1\r\n", RequestStart::kNotHttp},
      {"CONNECT cdn.game:443 HTTP/1.1\r\n", RequestStart::kNotHttp},
      {"GET http:x HTTP/1.1\r\n", RequestStart::kNotHttp},
      {"GET 1http://a/ HTTP/1.1\r\n", RequestStart::kNotHttp},
      {"ping", RequestStart::kNeedMore},  // left to the time limit
      {"\x16\x03\x01\x02\x00", RequestStart::kNotHttp},
      {"GET /" + std::string(kMaxHeaderLine, 'a'), RequestStart::kHttp},  // refused as a request
  };
  for (const Case& c : cases) EXPECT_EQ(CheckFirstRequestLine(c.bytes), c.expected) << c.bytes;
}

// With the limit at kMaxHeaderLine, 16384 characters fit and 16385 do not, even when the excess
// arrives in a later chunk. A CR at the end of one chunk still pairs with an LF at the start of
// the next.
TEST(TakeLine, LinesAcrossChunksAndTheLimit) {
  struct Case {
    std::vector<std::string> chunks;
    LineStatus status;
    std::string line;
  } cases[] = {
      {{"GET / HTTP/1.1\r\nHost"}, LineStatus::kLine, "GET / HTTP/1.1"},
      {{"a\n"}, LineStatus::kLine, "a"},
      {{"a\r", "\n"}, LineStatus::kLine, "a"},
      {{"ab", "c\r\n"}, LineStatus::kLine, "abc"},
      {{"\r\n"}, LineStatus::kLine, ""},
      {{"a\rb\n"}, LineStatus::kLine, "a\rb"},  // a lone CR is no line end
      {{"abc"}, LineStatus::kNeedMore, "abc"},
      {{std::string(16384, 'x') + "\r\n"}, LineStatus::kLine, std::string(16384, 'x')},
      {{std::string(16385, 'x') + "\n"}, LineStatus::kTooLong, ""},
      {{std::string(16384, 'x'), "xx"}, LineStatus::kTooLong, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    LineStatus status = LineStatus::kNeedMore;
    for (const std::string& chunk : c.chunks) {
      std::string_view data = chunk;
      // The view is fresh for each chunk, while line keeps the partial text between calls.
      status = TakeLine(data, line, kMaxHeaderLine);
      if (status != LineStatus::kNeedMore) break;
    }
    EXPECT_EQ(status, c.status) << c.chunks[0].substr(0, 20);
    if (status == LineStatus::kLine) {
      EXPECT_EQ(line, c.line);
    }
  }
}

// The scheme, authority, query and fragment are dropped, and backslashes become slashes. The path
// runs to the last slash and the document is what follows, so a slash inside the query ("/?a/b")
// does not count.
TEST(SplitTarget, PathAndDocument) {
  struct Case {
    const char* target;
    const char* path;
    const char* document;
  } cases[] = {
      {"/res/123/ui/main.swf?v=7", "/res/123/ui/", "main.swf"},
      {"/res/123/ui/main.swf#frag", "/res/123/ui/", "main.swf"},
      {"http://cdn.example:8080/res/123/ui/main.swf?v=7", "/res/123/ui/", "main.swf"},
      {"http://cdn.example", "", ""},
      {"\\res\\123\\ui\\main.swf", "/res/123/ui/", "main.swf"},
      {"/res/123/ui/", "/res/123/ui/", ""},
      {"/a%20b/1/x.swf", "/a%20b/1/", "x.swf"},  // nothing is decoded
      {"main.swf", "", "main.swf"},
      {"/?a/b", "/", ""},
  };
  for (const Case& c : cases) {
    TargetParts p = SplitTarget(c.target);
    EXPECT_EQ(p.path, c.path) << c.target;
    EXPECT_EQ(p.document, c.document) << c.target;
  }
}

// Names match regardless of case and values are trimmed. The first line is never taken as a
// header. RemoveHeader drops every line with that name, even with a space before the colon, but
// not a name that only ends with it. HeaderBlockText passes bytes through unchanged and ends with
// a blank line.
TEST(HeaderBlock, LookupAndFraming) {
  HeaderBlock block = {"POST /x HTTP/1.1", "Host: a", "content-length:  12 ", "X-Empty:"};
  EXPECT_EQ(HeaderValue(block, "Content-Length"), "12");
  EXPECT_EQ(HeaderValue(block, "host"), "a");
  EXPECT_EQ(HeaderValue(block, "X-Empty"), "");
  EXPECT_EQ(HeaderValue(block, "Missing"), "");
  EXPECT_EQ(HeaderValue(block, "POST /x HTTP/1.1"), "");  // the request line is no header
  EXPECT_EQ(HeaderBlockText({"GET / HTTP/1.1", "A: \xE9"}), "GET / HTTP/1.1\r\nA: \xE9\r\n\r\n");
  HeaderBlock encoded = {"GET / HTTP/1.1", "accept-encoding: gzip", "Host: a",
                         "Accept-Encoding : br", "X-Accept-Encoding: gzip"};
  RemoveHeader(encoded, "Accept-Encoding");
  EXPECT_EQ(encoded, (HeaderBlock{"GET / HTTP/1.1", "Host: a", "X-Accept-Encoding: gzip"}));

  struct Case {
    HeaderBlock block;
    BodyFraming::Kind kind;
    std::uint64_t length;
  } cases[] = {
      {{"GET / HTTP/1.1"}, BodyFraming::kNone, 0},
      {{"POST / HTTP/1.1", "Content-Length: 5"}, BodyFraming::kLength, 5},
      {{"POST / HTTP/1.1", "Content-Length: 0"}, BodyFraming::kNone, 0},
      {{"POST / HTTP/1.1", "Content-Length: 5", "Content-Length: 5"}, BodyFraming::kLength, 5},
      {{"POST / HTTP/1.1", "Content-Length: 5", "Content-Length: 6"}, BodyFraming::kUndelimited, 0},
      {{"POST / HTTP/1.1", "Content-Length: -1"}, BodyFraming::kUndelimited, 0},
      {{"POST / HTTP/1.1", "Transfer-Encoding: chunked"}, BodyFraming::kUndelimited, 0},
      {{"POST / HTTP/1.1", "Transfer-Encoding: chunked", "Content-Length: 5"},
       BodyFraming::kUndelimited,
       0},
  };
  // A length of 0 means no body, and repeated equal lengths are accepted. Differing or negative
  // lengths, or any chunked coding, leave the body undelimited with length 0.
  for (const Case& c : cases) {
    BodyFraming f = RequestBodyFraming(c.block);
    EXPECT_EQ(f.kind, c.kind) << c.block.back();
    EXPECT_EQ(f.length, c.length) << c.block.back();
  }
}

// Parsing accepts the three date forms without regard to case and applies numeric offsets:
// 10:49:37 +0200 gives 08:49:37 GMT, the same value as the first case. Unknown months, hour 25 and
// unknown zones yield nothing.
TEST(HttpDate, FormatsAndParses) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(4354819199), "Sat, 31 Dec 2107 23:59:59 GMT");
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun, 06 Nov 1994 10:49:37 +0200", 784111777},
      {"sun, 06 nov 1994 08:49:37 gmt", 784111777},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 XYZ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHttpDate(c.text), c.value) << c.text;
  EXPECT_EQ(YearOf(784111777), 1994);
}

// Header order is fixed. The first argument gives Last-Modified and the last gives Date. A
// non-empty ETag goes between Accept-Ranges and the Server line, and the cached head always
// carries "ETag: *" and ends with Content-Length.
TEST(OwnResponses, BytesInOrder) {
  EXPECT_EQ(NotModifiedResponse(784111777, "", 784111778),
            "HTTP/1.1 304 Not Modified\r\n"
            "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Accept-Ranges: bytes\r\n"
            "Server: Corvane Cache Server\r\n"
            "Date: Sun, 06 Nov 1994 08:49:38 GMT\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_NE(
      NotModifiedResponse(0, "\"abc\"", 0).find("Accept-Ranges: bytes\r\nETag: \"abc\"\r\nServer:"),
      std::string::npos);
  EXPECT_EQ(CachedResponseHead(784111776, 3, 784111778),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Last-Modified: Sun, 06 Nov 1994 08:49:36 GMT\r\n"
            "Accept-Ranges: bytes\r\n"
            "ETag: *\r\n"
            "Server: Corvane Cache Server\r\n"
            "Date: Sun, 06 Nov 1994 08:49:38 GMT\r\n"
            "Connection: close\r\n"
            "Content-Length: 3\r\n\r\n");
}

}  // namespace
}  // namespace cacheproxy
