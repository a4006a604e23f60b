// The HTTP text the proxy reads and writes: request lines, header blocks,
// request targets, body framing and the two responses it answers itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cacheproxy {

// A header block as read: the first line is the request or status line, the
// rest are header lines; line ends are not kept, bytes are kept as they came.
using HeaderBlock = std::vector<std::string>;

inline constexpr std::size_t kMaxHeaderLine = 16384;
inline constexpr const char* kServerBanner = "Corvane Cache Server";

// Whether the first bytes a client sent begin an HTTP request line (a method
// token followed by a blank). Decided from as few bytes as possible, so a
// protocol that waits for the server (TLS, for one) is never kept waiting.
enum class RequestStart { kHttp, kNotHttp, kNeedMore };
RequestStart CheckRequestStart(std::string_view bytes);
// The stricter test for a connection's first bytes, which are held only
// while they can still become a request line: a method, a blank, a target
// in origin form ("/...") or absolute form ("scheme://..."), and the line's
// end. kNotHttp as soon as they cannot; kNeedMore while they may.
RequestStart CheckFirstRequestLine(std::string_view bytes);

// Moves the next line out of data into line (appending to what a previous
// call left there): up to LF, a CR before it dropped. kNeedMore when data
// ran out first; kTooLong when the line holds more than max_line bytes.
enum class LineStatus { kLine, kNeedMore, kTooLong };
LineStatus TakeLine(std::string_view& data, std::string& line, std::size_t max_line);

// The request line split at blanks: method, target, version.
std::vector<std::string> SplitRequestLine(const std::string& line);

// Path (first "/" through last "/") and document (after the last "/") of a
// request target in origin or absolute form, without query and fragment; a
// backslash counts as "/". Nothing is decoded.
struct TargetParts {
  std::string path;
  std::string document;
};
TargetParts SplitTarget(std::string_view target);

// Value of the first header with this name (case ignored), blanks around it
// removed; empty when absent.
std::string HeaderValue(const HeaderBlock& block, std::string_view name);
bool HasHeader(const HeaderBlock& block, std::string_view name);
// Removes every header line with this name; the first line stays.
void RemoveHeader(HeaderBlock& block, std::string_view name);

// How the body that follows a request header block is delimited.
struct BodyFraming {
  enum Kind { kNone, kLength, kUndelimited } kind = kNone;
  std::uint64_t length = 0;
};
BodyFraming RequestBodyFraming(const HeaderBlock& block);

// Every line followed by CR LF, then one empty line.
std::string HeaderBlockText(const HeaderBlock& block);

// The proxy's own answers (status line, header lines, empty line).
// keep_alive: the connection stays open for the next request, and the
// answer says so; otherwise it says "close".
std::string NotModifiedResponse(std::int64_t if_modified_since, const std::string& if_none_match,
                                std::int64_t now, bool keep_alive = false);
std::string CachedResponseHead(std::int64_t last_modified, std::uint64_t size, std::int64_t now,
                               bool keep_alive = false);
// The answer to a request that needs the origin when it cannot be reached.
std::string BadGatewayResponse(std::int64_t now);

}  // namespace cacheproxy
