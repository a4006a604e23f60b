// Where HTTP messages end on a persistent connection: header blocks taken
// from buffered bytes, the framing of a response body, chunked bodies, and
// whether either end lets the connection carry another message. Every
// parser works on plain bytes and says good, bad or that it needs more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http_message.h"

namespace cacheproxy {

enum class Parse { kGood, kBad, kNeedMore };

// Takes one header block (lines up to the first empty line) from the front
// of data. consumed counts the block's bytes with the empty line. kBad for
// a line over kMaxHeaderLine bytes or a block without any line.
struct BlockParse {
  Parse result = Parse::kNeedMore;
  std::size_t consumed = 0;
};
BlockParse ParseHeaderBlock(std::string_view data, HeaderBlock& block);

// How a response's body ends, from its header block and the request's method.
struct ResponseFraming {
  enum Kind {
    kNoBody,       // HEAD, 1xx, 204, 304
    kLength,       // Content-Length bytes
    kChunked,      // chunked transfer coding
    kUntilClose,   // the body ends when the server closes
    kUnframeable,  // nothing the proxy can follow (101, broken lengths, no status line)
  } kind = kUnframeable;
  std::uint64_t length = 0;
  int status = 0;
  bool interim = false;     // a 1xx other than 101: the real response follows
  bool keep_alive = false;  // the server lets the connection carry another request
};
ResponseFraming FrameResponse(const HeaderBlock& response, bool head_request);

// Whether a request lets the connection stay open after its response:
// HTTP/1.1 without "Connection: close", HTTP/1.0 with "keep-alive".
bool RequestKeepsAlive(const HeaderBlock& request);

// Follows a chunked body byte by byte. Feed reads from the front of input
// and stops after one run of body bytes, at the body's end, when input runs
// out, or at a fault; the bytes it consumed pass on unchanged, and
// [data_begin, data_begin + data_size) among them are body content.
class ChunkedDecoder {
 public:
  struct Step {
    Parse result = Parse::kNeedMore;  // kGood: the body (trailers included) has ended
    std::size_t consumed = 0;
    std::size_t data_begin = 0;
    std::size_t data_size = 0;
  };
  Step Feed(std::string_view input);
  bool done() const { return state_ == State::kDone; }

 private:
  enum class State { kSize, kExtension, kSizeLf, kData, kDataCr, kDataLf, kTrailer, kDone, kBad };
  static constexpr std::size_t kMaxLineBytes = 4096;
  static constexpr std::size_t kMaxTrailerBytes = 16384;

  bool SizeLineEnded();
  State state_ = State::kSize;
  std::uint64_t size_ = 0;
  std::size_t digits_ = 0;
  std::size_t line_bytes_ = 0;
  std::size_t trailer_bytes_ = 0;
};

}  // namespace cacheproxy
