// The request header block reader, as the relay runs it on what a browser
// sends: request start, lines, request line, target split, framing.
#include <cstdint>
#include <string_view>

#include "cacheproxy/cache_index.h"
#include "cacheproxy/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cacheproxy;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A connection's first bytes: the strict test never takes for a request
  // what the plain one does not, and a prefix it refuses stays refused.
  RequestStart first = CheckFirstRequestLine(bytes);
  if (first == RequestStart::kHttp && CheckRequestStart(bytes) != RequestStart::kHttp) __builtin_trap();
  if (CheckFirstRequestLine(bytes.substr(0, size / 2)) == RequestStart::kNotHttp &&
      first != RequestStart::kNotHttp)
    __builtin_trap();
  if (CheckRequestStart(bytes) != RequestStart::kHttp) return 0;
  // Feed the bytes in small chunks, as they may arrive.
  HeaderBlock block;
  std::string line;
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::string_view chunk = bytes.substr(pos, 7);
    std::size_t before = chunk.size();
    LineStatus s = TakeLine(chunk, line, kMaxHeaderLine);
    pos += before - chunk.size();
    if (s == LineStatus::kTooLong) return 0;
    if (s == LineStatus::kNeedMore) continue;
    if (line.size() > kMaxHeaderLine) __builtin_trap();
    if (line.empty()) break;
    block.push_back(line);
    line.clear();
  }
  if (block.empty()) return 0;
  std::vector<std::string> parts = SplitRequestLine(block[0]);
  RequestBodyFraming(block);
  HeaderValue(block, "If-Modified-Since");
  HeaderBlockText(block);
  if (parts.size() < 2) return 0;
  TargetParts t = SplitTarget(parts[1]);
  if (!t.path.empty() && (t.path.front() != '/' || t.path.back() != '/')) __builtin_trap();
  if (t.document.find('/') != std::string::npos) __builtin_trap();
  VersionRelativePath(t.path);
  DocumentExtension(t.document);
  return 0;
}
