// The origin's response as the proxy frames it on a kept connection: the
// header block, its framing, then a chunked body fed in pieces whose sizes
// the input chooses. Every step must stay inside what it was given.
#include <cstdint>
#include <string_view>

#include "cacheproxy/http_framing.h"

using namespace cacheproxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t piece = std::size_t(data[0] % 16) + 1;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  HeaderBlock block;
  BlockParse head = ParseHeaderBlock(in, block);
  if (head.consumed > in.size()) __builtin_trap();
  if (head.result == Parse::kGood) {
    ResponseFraming f = FrameResponse(block, false);
    if (f.kind != ResponseFraming::kLength && f.length != 0) __builtin_trap();
    RequestKeepsAlive(block);
    in.remove_prefix(head.consumed);
  }
  ChunkedDecoder decoder;
  while (!in.empty()) {
    std::string_view part = in.substr(0, piece);
    ChunkedDecoder::Step step = decoder.Feed(part);
    if (step.consumed > part.size() || step.data_begin + step.data_size > step.consumed)
      __builtin_trap();
    if (step.result != Parse::kNeedMore) break;
    if (step.consumed == 0) __builtin_trap();  // a decoder that needs more takes what it gets
    in.remove_prefix(step.consumed);
  }
  return 0;
}
