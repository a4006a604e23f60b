/*
 * Reads and builds the HTTP text the proxy handles: it classifies a connection's first bytes,
 * takes lines as bytes arrive, splits request lines and targets, finds and removes headers,
 * decides how a request body is delimited, and writes the proxy's own responses. A HeaderBlock's
 * element 0 is the request or status line, so every header lookup and removal starts at index 1
 * and never matches it. TakeLine can be called again and again on the same line string until the
 * line is complete.
 */
#include "http_message.h"

#include <algorithm>
#include <cstring>

#include "http_date.h"

namespace cacheproxy {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds ASCII capitals onto lower case, so one range covers both.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // The c != 0 test is needed because strchr also finds the string's terminating NUL, which would
  // make a zero byte count as a token character.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Compares ASCII letters without regard to case, with no locale involved; other bytes must match
// exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Longest method we take for HTTP; longer tokens are some other protocol.
constexpr std::size_t kMaxMethod = 32;

}  // namespace

RequestStart CheckRequestStart(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The method ends at the first blank. A blank at index 0 means there is no method. For
    // example, "GET " returns kHttp at i = 3, while a TLS record's first byte fails the token test
    // at i = 0.
    if (c == ' ') return i > 0 ? RequestStart::kHttp : RequestStart::kNotHttp;
    // A method may be up to kMaxMethod bytes long; a 33rd non-blank byte ends the test.
    if (!IsTokenChar(c) || i >= kMaxMethod) return RequestStart::kNotHttp;
  }
  return RequestStart::kNeedMore;
}

RequestStart CheckFirstRequestLine(std::string_view bytes) {
  RequestStart start = CheckRequestStart(bytes);
  if (start != RequestStart::kHttp) return start;
  // find(' ') cannot fail here, because kHttp is returned only after a blank was seen.
  std::string_view target = bytes.substr(bytes.find(' ') + 1);
  if (target.empty()) return RequestStart::kNeedMore;
  if (target[0] != '/') {
    // Absolute form: a scheme (a letter, then letters, digits, "+", "-",
    // ".") and "://".
    auto in_scheme = [](unsigned char c) {
      return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
             c == '-' || c == '.';
    };
    if (((target[0] | 0x20) < 'a' || (target[0] | 0x20) > 'z')) return RequestStart::kNotHttp;
    std::size_t i = 1;
    while (i < target.size() && in_scheme(static_cast<unsigned char>(target[i]))) ++i;
    std::string_view rest = target.substr(i, 3);
    // Compares against the same-length prefix of "://", so partial input can still wait. For
    // example, "http:/" gives rest ":/", which matches with size 2 and returns kNeedMore.
    if (std::string_view("://").substr(0, rest.size()) != rest) return RequestStart::kNotHttp;
    if (rest.size() < 3) return RequestStart::kNeedMore;
  }
  // An overlong line is taken for a request, to be refused as one.
  if (target.find('\n') != std::string_view::npos || bytes.size() > kMaxHeaderLine)
    return RequestStart::kHttp;
  return RequestStart::kNeedMore;
}

LineStatus TakeLine(std::string_view& data, std::string& line, std::size_t max_line) {
  std::size_t lf = data.find('\n');
  std::size_t take = lf == std::string_view::npos ? data.size() : lf;
  // One byte of slack for a CR that the LF has yet to show as a line end.
  if (line.size() + take > max_line + 1) return LineStatus::kTooLong;
  line.append(data.substr(0, take));
  if (lf == std::string_view::npos) {
    data.remove_prefix(take);
    // When no LF is present, every byte of data moves into line, and the next call continues the
    // same line.
    return LineStatus::kNeedMore;
  }
  data.remove_prefix(lf + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.size() > max_line ? LineStatus::kTooLong : LineStatus::kLine;
}

// Runs of blanks collapse and tabs are not separators, so the result may hold fewer or more than
// three parts.
std::vector<std::string> SplitRequestLine(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) parts.push_back(line.substr(start, i - start));
  }
  return parts;
}

TargetParts SplitTarget(std::string_view target) {
  // The query and fragment are cut before backslashes become "/", so a backslash after "?" never
  // becomes a path separator.
  std::string t(target.substr(0, target.find_first_of("?#")));
  for (char& c : t)
    if (c == '\\') c = '/';
  // Absolute form: skip scheme and authority.
  std::size_t scheme_end = t.find("://");
  if (scheme_end != std::string::npos && scheme_end < t.find('/')) {
    std::size_t path_start = t.find('/', scheme_end + 3);
    t = path_start == std::string::npos ? std::string() : t.substr(path_start);
  }
  TargetParts parts;
  std::size_t first = t.find('/');
  if (first == std::string::npos) {
    parts.document = t;
    return parts;
  }
  std::size_t last = t.rfind('/');
  parts.path = t.substr(first, last - first + 1);
  parts.document = t.substr(last + 1);
  return parts;
}

namespace {

// The header line's name is this one (case ignored); the value follows the colon.
bool IsHeader(std::string_view line, std::string_view name, std::string_view* value = nullptr) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !EqualNoCase(Trim(line.substr(0, colon)), name))
    return false;
  if (value) *value = Trim(line.substr(colon + 1));
  return true;
}

}  // namespace

std::string HeaderValue(const HeaderBlock& block, std::string_view name) {
  std::string_view value;
  for (std::size_t i = 1; i < block.size(); ++i)
    if (IsHeader(block[i], name, &value)) return std::string(value);
  return std::string();
}

bool HasHeader(const HeaderBlock& block, std::string_view name) {
  for (std::size_t i = 1; i < block.size(); ++i)
    if (IsHeader(block[i], name)) return true;
  return false;
}

void RemoveHeader(HeaderBlock& block, std::string_view name) {
  // This guard keeps begin() + 1 from going past end() on an empty block.
  if (block.empty()) return;
  auto kept = std::remove_if(block.begin() + 1, block.end(),
                             [&](const std::string& line) { return IsHeader(line, name); });
  block.erase(kept, block.end());
}

BodyFraming RequestBodyFraming(const HeaderBlock& block) {
  // Any Transfer-Encoding header makes the body undelimited, whatever Content-Length says.
  if (HasHeader(block, "Transfer-Encoding")) return {BodyFraming::kUndelimited, 0};
  bool seen = false;
  std::uint64_t length = 0;
  for (std::size_t i = 1; i < block.size(); ++i) {
    std::string_view line = block[i];
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !EqualNoCase(Trim(line.substr(0, colon)), "Content-Length"))
      continue;
    std::string_view v = Trim(line.substr(colon + 1));
    std::uint64_t n = 0;
    // At most 18 digits keeps n below 10^18, so the uint64 arithmetic cannot overflow.
    if (v.empty() || v.size() > 18) return {BodyFraming::kUndelimited, 0};
    for (char c : v) {
      if (c < '0' || c > '9') return {BodyFraming::kUndelimited, 0};
      n = n * 10 + std::uint64_t(c - '0');
    }
    // Differing lengths leave the body's end unknown.
    if (seen && n != length) return {BodyFraming::kUndelimited, 0};
    seen = true;
    length = n;
  }
  // A zero Content-Length is treated the same as an absent one.
  if (!seen || length == 0) return {};
  return {BodyFraming::kLength, length};
}

std::string HeaderBlockText(const HeaderBlock& block) {
  std::string out;
  for (const std::string& line : block) {
    out += line;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

std::string NotModifiedResponse(std::int64_t if_modified_since, const std::string& if_none_match,
                                std::int64_t now, bool keep_alive) {
  std::string out = "HTTP/1.1 304 Not Modified\r\n";
  // Last-Modified repeats the browser's own If-Modified-Since date, and ETag repeats its
  // If-None-Match value unchanged.
  out += "Last-Modified: " + FormatHttpDate(if_modified_since) + "\r\n";
  out += "Accept-Ranges: bytes\r\n";
  if (!if_none_match.empty()) out += "ETag: " + if_none_match + "\r\n";
  out += std::string("Server: ") + kServerBanner + "\r\n";
  out += "Date: " + FormatHttpDate(now) + "\r\n";
  out += std::string("Connection: ") + (keep_alive ? "keep-alive" : "close") + "\r\n\r\n";
  return out;
}

std::string CachedResponseHead(std::int64_t last_modified, std::uint64_t size, std::int64_t now,
                               bool keep_alive) {
  std::string out = "HTTP/1.1 200 OK\r\n";
  out += "Content-Type: application/octet-stream\r\n";
  out += "Last-Modified: " + FormatHttpDate(last_modified) + "\r\n";
  out += "Accept-Ranges: bytes\r\n";
  out += "ETag: *\r\n";
  out += std::string("Server: ") + kServerBanner + "\r\n";
  out += "Date: " + FormatHttpDate(now) + "\r\n";
  out += std::string("Connection: ") + (keep_alive ? "keep-alive" : "close") + "\r\n";
  // The caller must send exactly size body bytes after this head.
  out += "Content-Length: " + std::to_string(size) + "\r\n\r\n";
  return out;
}

std::string BadGatewayResponse(std::int64_t now) {
  std::string out = "HTTP/1.1 502 Bad Gateway\r\n";
  out += std::string("Server: ") + kServerBanner + "\r\n";
  out += "Date: " + FormatHttpDate(now) + "\r\n";
  // This answer always closes the connection and has an empty body.
  out += "Connection: close\r\n";
  out += "Content-Length: 0\r\n\r\n";
  return out;
}

}  // namespace cacheproxy
