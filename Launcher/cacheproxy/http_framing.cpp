/*
 * Parses HTTP header blocks, tells whether a connection stays open, and decides how a response
 * body is delimited. A chunked body is decoded step by step. ParseHeaderBlock gathers lines up to
 * the blank line. FrameResponse reads the status line and headers to choose the framing kind and
 * keep-alive. ChunkedDecoder::Feed is a state machine whose state lasts across calls. Each call
 * consumes part of the buffer, reports at most one span of chunk data, and gives the result once
 * the trailer ends.
 */
#include "http_framing.h"

#include <cctype>
#include <string>

namespace cacheproxy {
namespace {

// ASCII-only lowering, independent of the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool SameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comma-separated tokens of a header value, in order.
template <typename Fn>
void ForEachToken(std::string_view value, Fn fn) {
  // An empty value yields no tokens, while ",," yields empty ones.
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    fn(TrimBlanks(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

bool ConnectionHas(const HeaderBlock& block, std::string_view token) {
  bool found = false;
  ForEachToken(HeaderValue(block, "Connection"),
               [&](std::string_view t) { found = found || SameToken(t, token); });
  return found;
}

// "HTTP/1.x" at the start of a start line: the minor digit, or -1.
int MinorVersion(std::string_view version) {
  // Only exactly "HTTP/1.x" with one digit qualifies; "HTTP/2" or "HTTP/1.10" give -1.
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." ||
      !std::isdigit((unsigned char)version[7]))
    return -1;
  return version[7] - '0';
}

// HTTP/1.1 and above stay open unless "close" is listed. HTTP/1.0 stays open only with
// "keep-alive", and an unknown version (-1) never does.
bool KeepsAlive(int minor, const HeaderBlock& block) {
  if (minor >= 1) return !ConnectionHas(block, "close");
  return minor == 0 && ConnectionHas(block, "keep-alive");
}

}  // namespace

BlockParse ParseHeaderBlock(std::string_view data, HeaderBlock& block) {
  block.clear();
  std::string_view rest = data;
  for (std::string line;; line.clear()) {
    LineStatus status = TakeLine(rest, line, kMaxHeaderLine);
    // A line beyond kMaxHeaderLine makes the whole block bad. Incomplete data reports zero
    // consumed, so the caller parses again from the start with more bytes.
    if (status == LineStatus::kTooLong) return {Parse::kBad, 0};
    if (status == LineStatus::kNeedMore) return {Parse::kNeedMore, 0};
    // A blank first line is bad. Otherwise the consumed count runs through the blank line,
    // measured by how far rest has advanced.
    if (line.empty())
      return {block.empty() ? Parse::kBad : Parse::kGood, data.size() - rest.size()};
    block.push_back(std::move(line));
  }
}

bool RequestKeepsAlive(const HeaderBlock& request) {
  if (request.empty()) return false;
  std::vector<std::string> parts = SplitRequestLine(request[0]);
  // The request line must split into exactly three parts, so a malformed one never keeps alive.
  return parts.size() == 3 && KeepsAlive(MinorVersion(parts[2]), request);
}

ResponseFraming FrameResponse(const HeaderBlock& response, bool head_request) {
  ResponseFraming f;
  if (response.empty()) return f;
  std::string_view line = response[0];
  // "HTTP/1.x SSS", then a blank and the reason (which may be empty).
  int minor = MinorVersion(line.substr(0, 8));
  // Needs at least "HTTP/1.x SSS", with a blank at index 8.
  if (minor < 0 || line.size() < 12 || line[8] != ' ') return f;
  for (std::size_t i = 9; i < 12; ++i)
    if (!std::isdigit((unsigned char)line[i])) return f;
  // After the three digits comes either the end of the line or a blank before the reason.
  if (line.size() > 12 && line[12] != ' ') return f;
  // "HTTP/1.1 404 Not Found" gives 4*100 + 0*10 + 4 = 404.
  f.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  f.keep_alive = KeepsAlive(minor, response);
  // After a 101 the connection carries another protocol.
  if (f.status == 101) return f;
  // A 1xx response is interim: a final response follows it on the same connection.
  if (f.status < 200) {
    f.kind = ResponseFraming::kNoBody;
    f.interim = true;
    return f;
  }
  // These never carry a body, whatever their headers say.
  if (head_request || f.status == 204 || f.status == 304) {
    f.kind = ResponseFraming::kNoBody;
    return f;
  }
  std::string coding = HeaderValue(response, "Transfer-Encoding");
  // A Transfer-Encoding header that is present but empty also counts. Its last token is then
  // empty, so the body runs until close.
  if (!coding.empty() || HasHeader(response, "Transfer-Encoding")) {
    std::string_view last;
    ForEachToken(coding, [&](std::string_view t) { last = t; });
    // Any other final coding leaves the end to the server's close.
    f.kind = SameToken(last, "chunked") ? ResponseFraming::kChunked : ResponseFraming::kUntilClose;
  } else if (HasHeader(response, "Content-Length")) {
    // Content-Length is checked by RequestBodyFraming, and a value it cannot use leaves the
    // response unframeable.
    BodyFraming body = RequestBodyFraming(response);
    if (body.kind == BodyFraming::kUndelimited) {
      f.kind = ResponseFraming::kUnframeable;
      return f;
    }
    f.kind = ResponseFraming::kLength;
    f.length = body.length;
  } else {
    f.kind = ResponseFraming::kUntilClose;
  }
  // A body that ends at close cannot leave the connection open.
  if (f.kind == ResponseFraming::kUntilClose) f.keep_alive = false;
  return f;
}

bool ChunkedDecoder::SizeLineEnded() {
  // A size line without a hex digit is bad.
  if (digits_ == 0) return false;
  // A zero-size chunk is the last one, and the trailer follows it.
  state_ = size_ == 0 ? State::kTrailer : State::kData;
  line_bytes_ = 0;
  return true;
}

ChunkedDecoder::Step ChunkedDecoder::Feed(std::string_view in) {
  Step step;
  std::size_t i = 0;
  // Sets the state to kBad, so every later Feed fails as well. The consumed count stops at the
  // offending byte.
  auto bad = [&] {
    state_ = State::kBad;
    step.result = Parse::kBad;
    step.consumed = i;
    return step;
  };
  while (i < in.size()) {
    char c = in[i];
    switch (state_) {
      case State::kSize: {
        int v = std::isxdigit((unsigned char)c)
                    ? (std::isdigit((unsigned char)c) ? c - '0' : Lower(c) - 'a' + 10)
                    : -1;
        if (v >= 0) {
          // Sixteen hex digits would overflow the count.
          if (++digits_ > 15) return bad();
          size_ = size_ * 16 + std::uint64_t(v);
        } else if (c == ';' || c == ' ' || c == '\t') {
          if (digits_ == 0) return bad();
          state_ = State::kExtension;
        } else if (c == '\r') {
          state_ = State::kSizeLf;
        } else if (c == '\n') {
          if (!SizeLineEnded()) return bad();
        } else {
          return bad();
        }
        ++i;
        break;
      }
      case State::kExtension:
        // Extension bytes are capped, so an endless size line cannot hold the decoder.
        if (++line_bytes_ > kMaxLineBytes) return bad();
        if (c == '\n' && !SizeLineEnded()) return bad();
        ++i;
        break;
      case State::kSizeLf:
        if (c != '\n' || !SizeLineEnded()) return bad();
        ++i;
        break;
      case State::kData: {
        // Returns as soon as chunk data is found, at most what this buffer holds. The caller feeds
        // the remaining bytes again and the rest of the chunk follows in later calls.
        std::size_t n = std::size_t(std::min<std::uint64_t>(size_, in.size() - i));
        step.data_begin = i;
        step.data_size = n;
        size_ -= n;
        i += n;
        if (size_ == 0) state_ = State::kDataCr;
        step.consumed = i;
        return step;
      }
      // Chunk data must be followed by CR LF or a bare LF.
      case State::kDataCr:
        if (c == '\r') {
          state_ = State::kDataLf;
        } else if (c == '\n') {
          state_ = State::kSize;
          digits_ = 0;
        } else {
          return bad();
        }
        ++i;
        break;
      case State::kDataLf:
        if (c != '\n') return bad();
        state_ = State::kSize;
        digits_ = 0;
        ++i;
        break;
      // Counts every trailer byte against kMaxTrailerBytes. An empty line, or one of a lone CR,
      // ends the message.
      case State::kTrailer:
        ++i;
        if (++trailer_bytes_ > kMaxTrailerBytes) return bad();
        if (c == '\n') {
          if (line_bytes_ == 0) {
            state_ = State::kDone;
            step.result = Parse::kGood;
            step.consumed = i;
            return step;
          }
          line_bytes_ = 0;
        } else if (c != '\r') {
          ++line_bytes_;
        }
        break;
      // Once done, no further byte is consumed.
      case State::kDone:
        step.result = Parse::kGood;
        step.consumed = i;
        return step;
      case State::kBad:
        return bad();
    }
  }
  // The input ran out mid-message, so neither result is set and more bytes are needed.
  step.consumed = i;
  if (state_ == State::kDone) step.result = Parse::kGood;
  if (state_ == State::kBad) step.result = Parse::kBad;
  return step;
}

}  // namespace cacheproxy
