// One relayed connection after its SOCKS grant: the browser side, the far
// side and the HTTP interception between them. A request is parsed, looked
// up in the cache once, and answered from the cache file or forwarded, its
// response relayed (and stored when the cache may keep it) before the next
// request is taken.
#include "proxy_connection.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "IdSocks4CacheServer.h"
#include "http_date.h"

namespace cacheproxy {
namespace {

using Clock = std::chrono::steady_clock;

// Most bytes one pass moves from socket to socket when nothing is stored.
constexpr std::size_t kBulkChunk = 1 << 20;
// A body rest smaller than this is copied through the relay's own buffer:
// one read and one write cost less than the pipe (Linux) or the large buffer
// (Windows) of the bulk path.
constexpr std::uint64_t kBulkLeast = 64 * 1024;

std::int64_t EvenSeconds(std::int64_t t) { return t - (t % 2 + 2) % 2; }

}  // namespace

ProxyConnection::ProxyConnection(TIdCustomSocksServer& server, RelaySide& browser, RelaySide& far,
                                 std::optional<Authority> destination)
    : server_(server), browser_(browser), far_(far) {
  state_.destination = std::move(destination);
  state_.idle_deadline = Clock::now() + std::chrono::milliseconds(server_.KeepAliveIdleMs);
}

void ProxyConnection::RelayConnection() {
  while (Advance() && WaitAndRead()) {
  }
  // A capture still open here did not see its response's end.
  DropCapture();
  if (state_.answered) EndAfterOwnAnswer();
}

// Works through what both sides have sent until more is needed; false when
// the relay ends.
bool ProxyConnection::Advance() {
  using Mode = InterceptionState::Mode;
  for (;;) {
    bool progressed = false;
    switch (state_.mode) {
      case Mode::kRequest:
        progressed = TakeRequest();
        break;
      case Mode::kRequestBody: {
        std::string_view data = browser_.Buffered();
        if (data.empty()) {
          state_.ended = browser_.PeerClosed();
          break;
        }
        std::size_t n = std::size_t(std::min<std::uint64_t>(data.size(), state_.body_remaining));
        far_.Write(data.substr(0, n));
        browser_.Consume(n);
        state_.body_remaining -= n;
        if (state_.body_remaining == 0) state_.mode = Mode::kResponseHead;
        progressed = true;
        break;
      }
      case Mode::kResponseHead:
        progressed = TakeResponseHead();
        break;
      case Mode::kResponseBody:
        progressed = TakeResponseBody();
        break;
      case Mode::kPassThrough:
        // What cannot be followed as HTTP passes as it is, both ways, to the end.
        DropCapture();
        if (!browser_.Buffered().empty()) {
          // With no far_ side to pass to, the relay ends.
          if (!far_.Reach()) return false;
          browser_.MoveBufferedTo(far_);
        }
        PassUpstreamBytes();
        return browser_.Open() && far_.Open();
    }
    if (state_.ended || state_.answered) return false;
    if (!progressed) return true;
  }
}

// Waits for what the current step needs and reads it; false when the relay
// ends (an idle connection's time is up).
bool ProxyConnection::WaitAndRead() {
  using Mode = InterceptionState::Mode;
  const os::Socket* b = &browser_.socket();
  const os::Socket* f = &far_.socket();
  switch (state_.mode) {
    case Mode::kRequest: {
      Clock::time_point deadline = state_.idle_deadline;
      if (state_.first_bytes_deadline) deadline = std::min(deadline, *state_.first_bytes_deadline);
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      int timeout_ms = int(std::max<std::int64_t>(left.count(), 0));
      // An idle origin connection is watched for its close.
      bool far_idle = f->valid() && !far_.PeerClosed() && !far_.Connecting();
      unsigned ready =
          far_idle ? os::WaitReadable({b, f}, timeout_ms) : os::WaitReadable({b}, timeout_ms);
      if (ready == 0) return Clock::now() < state_.idle_deadline;
      if (ready & 1) browser_.Fill();
      if (ready & 2) ReadUpstreamChunk();
      return true;
    }
    case Mode::kRequestBody:
      os::WaitReadable({b}, -1);
      browser_.Fill();
      return true;
    // An origin that goes silent inside a response holds the browser no
    // longer than an idle connection is kept: the relay ends, and what was
    // being stored is dropped.
    case Mode::kResponseHead:
      if (os::WaitReadable({f}, server_.KeepAliveIdleMs) == 0) return false;
      ReadUpstreamChunk();
      return true;
    case Mode::kResponseBody:
      if (os::WaitReadable({f}, server_.KeepAliveIdleMs) == 0) return false;
      // A body that is not stored and not parsed goes from socket to socket
      // in large steps (without a copy on Linux), never past its end.
      if (!state_.CaptureFile && far_.Buffered().empty() &&
          state_.framing.kind != ResponseFraming::kChunked &&
          (state_.framing.kind != ResponseFraming::kLength ||
           state_.response_remaining >= kBulkLeast) &&
          bulk_.Prepare()) {
        std::uint64_t limit = kBulkChunk;
        if (state_.framing.kind == ResponseFraming::kLength)
          limit = std::min(limit, state_.response_remaining);
        std::ptrdiff_t moved = bulk_.Move(far_.socket(), browser_.socket(), std::size_t(limit));
        if (moved == 0) far_.MarkClosed();
        if (moved > 0 && state_.framing.kind == ResponseFraming::kLength)
          state_.response_remaining -= std::uint64_t(moved);
      } else {
        ReadUpstreamChunk();
      }
      return true;
    case Mode::kPassThrough: {
      unsigned ready = far_.Connecting() ? os::WaitReadable({b}, -1) : os::WaitReadable({b, f}, -1);
      if (ready & 1) browser_.Fill();
      if (!(ready & 2)) return true;
      if (bulk_.Prepare()) {
        if (bulk_.Move(far_.socket(), browser_.socket(), kBulkChunk) == 0) far_.MarkClosed();
      } else {
        ReadUpstreamChunk();
      }
      return true;
    }
  }
  return false;
}

// A request, when one has arrived whole. True when something was done.
bool ProxyConnection::TakeRequest() {
  using Mode = InterceptionState::Mode;
  // No request is out: an origin that sends anyway speaks first (not HTTP),
  // and one that closes is connected again for the next miss.
  if (!far_.Buffered().empty()) {
    state_.mode = Mode::kPassThrough;
    return true;
  }
  if (far_.PeerClosed()) {
    if (!far_.Forget()) {
      state_.ended = true;
      return false;
    }
    state_.origin_responses = 0;
  }
  if (browser_.Buffered().empty()) {
    state_.ended = browser_.PeerClosed();
    return false;
  }
  if (!state_.request_seen) {
    if (HoldFirstBytes()) return false;
    if (state_.mode != Mode::kRequest) return true;
  }
  switch (CheckRequestStart(browser_.Buffered())) {
    case RequestStart::kHttp:
      break;
    case RequestStart::kNeedMore:
      if (!browser_.PeerClosed()) return false;
      [[fallthrough]];
    case RequestStart::kNotHttp:
      // Not HTTP (TLS, for one): the rest of the connection passes as it is.
      state_.mode = Mode::kPassThrough;
      return true;
  }
  BlockParse parsed = ParseHeaderBlock(browser_.Buffered(), state_.RequestHeaders);
  if (parsed.result == Parse::kBad) throw ConnectionEnded("bad request header block");
  if (parsed.result == Parse::kNeedMore) {
    if (browser_.PeerClosed()) throw ConnectionEnded("connection closed inside a header block");
    return false;
  }
  browser_.Consume(parsed.consumed);
  InterceptRequest();
  return true;
}

// The first bytes on a connection are held only while they may still become
// a request line, and not for long: a protocol where the client speaks first
// but not HTTP must get its bytes through at once. True while they are held.
bool ProxyConnection::HoldFirstBytes() {
  RequestStart start = CheckFirstRequestLine(browser_.Buffered());
  if (start == RequestStart::kNeedMore && !browser_.PeerClosed()) {
    if (!state_.first_bytes_deadline)
      state_.first_bytes_deadline =
          Clock::now() + std::chrono::milliseconds(server_.kFirstLineWaitMs);
    if (Clock::now() < *state_.first_bytes_deadline) return true;
  }
  state_.first_bytes_deadline.reset();
  if (start == RequestStart::kHttp)
    state_.request_seen = true;
  else
    state_.mode = InterceptionState::Mode::kPassThrough;
  return false;
}

void ProxyConnection::InterceptRequest() {
  const HeaderBlock& request = state_.RequestHeaders;
  std::vector<std::string> parts = SplitRequestLine(request[0]);
  state_.head_request = !parts.empty() && parts[0] == "HEAD";
  state_.request_keeps_alive = RequestKeepsAlive(request);
  state_.capture.reset();
  // Only a plain GET for a resource server's file is answered from or
  // stored in the cache; a request that carries a body goes on with it.
  if (parts.empty() || parts[0] != "GET" ||
      RequestBodyFraming(request).kind != BodyFraming::kNone) {
    Forward();
    return;
  }
  if (parts.size() < 2) throw ConnectionEnded("GET without a target");
  std::optional<CacheLookup> entry = server_.LookUpRequest(request, parts[1], state_.destination);
  if (!entry) {
    Forward();
    return;
  }
  if (ServeFromCache(*entry)) {
    if (!state_.request_keeps_alive) state_.answered = true;
    state_.idle_deadline = Clock::now() + std::chrono::milliseconds(server_.KeepAliveIdleMs);
    return;
  }
  // Miss: the response goes back unchanged, and a 200's body is stored
  // while the relay carries it. The server is asked for the content as it
  // is, since the index's checksums are of that.
  RemoveHeader(state_.RequestHeaders, "Accept-Encoding");
  state_.capture = std::move(entry);
  Forward();
}

bool ProxyConnection::ServeFromCache(const CacheLookup& entry) {
  const HeaderBlock& request = state_.RequestHeaders;
  const bool keep_alive = state_.request_keeps_alive;
  const std::string& file = entry.file;
  // A date the browser has is checked against the file's by its name alone,
  // also while the file is in use; without one, the date comes with the
  // open file's other facts.
  std::optional<std::int64_t> ims = ParseHttpDate(HeaderValue(request, "If-Modified-Since"));
  if (ims) {
    std::optional<std::int64_t> written = os::LastWriteTime(file);
    if (!written) return false;  // no cache file
    std::int64_t t = EvenSeconds(*written);
    if (*ims - t < 2 && t - *ims < 2) {
      browser_.Write(NotModifiedResponse(*ims, HeaderValue(request, "If-None-Match"),
                                         NowUnixSeconds(), keep_alive));
      return true;
    }
  }
  // The bytes sent are the bytes checked: one handle, writing denied to
  // everyone from the check to the end of the transfer. Other readers share
  // the file; a capture holds it alone, so a file being written fails this
  // open and is not served.
  os::File f =
      os::File::Open(file, os::Access::Read, os::Share::Read, os::Disposition::OpenExisting);
  if (!f) return false;
  std::uint32_t crc;
  std::uint64_t size;
  std::int64_t t;
  try {
    os::File::Info info = f.Describe();
    // A file that may not be written counts as in use: it is never served.
    if (info.read_only) return false;
    const os::FileStamp& stamp = info.stamp;
    size = stamp.size;
    t = EvenSeconds(info.last_write);
    std::optional<std::uint32_t> known = server_.verified_.Find(file, stamp);
    if (known) {
      crc = *known;
    } else {
      std::int64_t started = WallClockNs();
      crc = Crc32OfOpenFile(f);
      server_.verified_.Remember(file, stamp, crc, started);
    }
  } catch (const os::FileError&) {
    return false;
  }
  if (!entry.expected.value_valid || entry.expected.value != crc) return false;
  browser_.socket().SendFile(CachedResponseHead(t, size, NowUnixSeconds(), keep_alive), f, size);
  return true;
}

// Sends the request to the origin, connecting first when no connection is
// open. An origin that cannot be reached gets the request a short answer of
// the proxy's own, and the connection ends.
void ProxyConnection::Forward() {
  using Mode = InterceptionState::Mode;
  if (!far_.Reach()) {
    browser_.Write(BadGatewayResponse(NowUnixSeconds()));
    state_.answered = true;
    return;
  }
  BodyFraming body = RequestBodyFraming(state_.RequestHeaders);
  std::vector<std::string> parts = SplitRequestLine(state_.RequestHeaders[0]);
  // Only what can be sent twice without harm is retried, as web caches do.
  bool idempotent = !parts.empty() && (parts[0] == "GET" || parts[0] == "HEAD");
  state_.may_retry = idempotent && body.kind == BodyFraming::kNone && far_.Reconnects() &&
                     state_.origin_responses > 0;
  state_.retried = false;
  try {
    far_.Write(HeaderBlockText(state_.RequestHeaders));
  } catch (const os::SocketError&) {
    if (!state_.may_retry) throw;
    Retry();
  }
  if (body.kind == BodyFraming::kUndelimited || (!parts.empty() && parts[0] == "CONNECT")) {
    // A body whose end cannot be known, or a tunnel: plain relay from here.
    state_.mode = Mode::kPassThrough;
  } else if (body.kind == BodyFraming::kLength) {
    state_.mode = Mode::kRequestBody;
    state_.body_remaining = body.length;
  } else {
    state_.mode = Mode::kResponseHead;
  }
}

// Sends the request out once more on a new origin connection; when that
// cannot be made or taken, the browser_ gets a 502 and the connection ends.
void ProxyConnection::Retry() {
  state_.may_retry = false;
  state_.retried = true;
  far_.Forget();
  state_.origin_responses = 0;
  try {
    if (far_.Reach()) {
      far_.Write(HeaderBlockText(state_.RequestHeaders));
      return;
    }
  } catch (const os::SocketError&) {
  }
  browser_.Write(BadGatewayResponse(NowUnixSeconds()));
  state_.answered = true;
}

// The head of the origin's response goes to the browser_ as it came; its
// framing says where the body ends. What cannot be framed is relayed as it
// is for the rest of the connection.
bool ProxyConnection::TakeResponseHead() {
  using Mode = InterceptionState::Mode;
  if (far_.Buffered().empty()) {
    if (!far_.PeerClosed()) return false;
    // A kept connection the server closed as the request went out: the
    // request goes once more on a new one, and the browser_ gets one answer.
    if (state_.may_retry) {
      Retry();
      return true;
    }
    if (state_.retried) {
      browser_.Write(BadGatewayResponse(NowUnixSeconds()));
      state_.answered = true;
      return true;
    }
  }
  state_.may_retry = state_.retried = false;
  BlockParse parsed = ParseHeaderBlock(far_.Buffered(), state_.ResponseHeaders);
  if (parsed.result == Parse::kNeedMore && !far_.PeerClosed() && !far_.Full()) return false;
  if (parsed.result != Parse::kGood) {
    state_.mode = Mode::kPassThrough;
    return true;
  }
  state_.framing = FrameResponse(state_.ResponseHeaders, state_.head_request);
  if (state_.framing.kind == ResponseFraming::kUnframeable) {
    state_.mode = Mode::kPassThrough;
    return true;
  }
  // Body bytes that came with the head are written by the next step at
  // once: the head waits for them, and both leave in one segment.
  bool body_follows = !state_.framing.interim && state_.framing.kind == ResponseFraming::kLength &&
                      state_.framing.length > 0 && far_.Buffered().size() > parsed.consumed;
  std::string_view head = far_.Buffered().substr(0, parsed.consumed);
  if (body_follows)
    browser_.socket().SendBeforeMore(head.data(), head.size());
  else
    browser_.Write(head);
  far_.Consume(parsed.consumed);
  if (state_.framing.interim) return true;  // the real response follows
  state_.CaptureLastModified = HeaderValue(state_.ResponseHeaders, "Last-Modified");
  // Only a complete 200 is ever stored, none announced as too large, and
  // none encoded (a server may compress what nobody asked it to).
  bool too_large = state_.framing.kind == ResponseFraming::kLength &&
                   state_.framing.length > server_.MaxCaptureBytes;
  if (state_.framing.status == 200 && state_.capture && !too_large &&
      !HasHeader(state_.ResponseHeaders, "Content-Encoding"))
    StartCapture();
  state_.mode = Mode::kResponseBody;
  state_.response_remaining = state_.framing.length;
  state_.chunked = ChunkedDecoder();
  if (state_.framing.kind == ResponseFraming::kNoBody ||
      (state_.framing.kind == ResponseFraming::kLength && state_.framing.length == 0))
    ResponseDone();
  return true;
}

bool ProxyConnection::TakeResponseBody() {
  std::string_view data = far_.Buffered();
  switch (state_.framing.kind) {
    case ResponseFraming::kLength: {
      if (state_.response_remaining == 0) {
        ResponseDone();
        return true;
      }
      std::size_t n = std::size_t(std::min<std::uint64_t>(data.size(), state_.response_remaining));
      if (n == 0) break;
      Capture(data.substr(0, n));
      browser_.Write(data.substr(0, n));
      far_.Consume(n);
      state_.response_remaining -= n;
      if (state_.response_remaining == 0) ResponseDone();
      return true;
    }
    case ResponseFraming::kChunked: {
      if (data.empty()) break;
      ChunkedDecoder::Step step = state_.chunked.Feed(data);
      if (step.result == Parse::kBad) {
        state_.mode = InterceptionState::Mode::kPassThrough;
        return true;
      }
      // The chunked bytes pass on unchanged; the cache keeps the content.
      Capture(data.substr(step.data_begin, step.data_size));
      browser_.Write(data.substr(0, step.consumed));
      far_.Consume(step.consumed);
      if (step.result == Parse::kGood) ResponseDone();
      return true;
    }
    default:  // until the origin closes
      if (!data.empty()) {
        Capture(data);
        browser_.Write(data);
        far_.Consume(data.size());
        return true;
      }
      if (far_.PeerClosed()) {
        ResponseDone();
        return true;
      }
      return false;
  }
  // An origin that closes before the body's end ends the connection; the
  // browser_ sees the response cut short, and nothing is stored.
  state_.ended = far_.PeerClosed();
  return false;
}

// After a whole response the connection waits for the next request, unless
// either end asked to close.
void ProxyConnection::ResponseDone() {
  if (state_.CaptureFile) FinishCapture();
  ++state_.origin_responses;
  if (!state_.framing.keep_alive || !state_.request_keeps_alive) {
    state_.answered = true;
    return;
  }
  state_.mode = InterceptionState::Mode::kRequest;
  state_.idle_deadline = Clock::now() + std::chrono::milliseconds(server_.KeepAliveIdleMs);
}

void ProxyConnection::StartCapture() {
  const CacheLookup& entry = *state_.capture;
  if (!os::CreateDirectories(server_.CacheFolderPath(entry.folder)) || IsFileInUse(entry.file))
    return;
  // Written aside and renamed when whole, so that no half file ever lies
  // under a key. The open is exclusive, so two connections never write it;
  // the name is made new, never opened through a link planted under it. A
  // capture is not flushed to the disk: its checksum tells a torn one.
  std::string temp = entry.file + kCaptureSuffix;
  state_.CaptureFile = os::CreateTemporaryFile(temp, os::Share::None);
  if (!state_.CaptureFile) return;
  state_.capture_temp = temp;
  state_.captured = 0;
  state_.capture_crc = std::uint32_t(crc32(0L, Z_NULL, 0));
}

void ProxyConnection::Capture(std::string_view bytes) {
  if (!state_.CaptureFile || bytes.empty()) return;
  // A body found larger than the limit is relayed on, and not stored.
  if (bytes.size() > server_.MaxCaptureBytes - state_.captured) {
    DropCapture();
    return;
  }
  state_.captured += bytes.size();
  state_.capture_crc = std::uint32_t(
      crc32(state_.capture_crc, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
  try {
    state_.CaptureFile.WriteAll(bytes.data(), bytes.size());
  } catch (const os::FileError&) {
    DropCapture();
  }
}

void ProxyConnection::DropCapture() {
  if (state_.capture_temp.empty()) return;
  state_.CaptureFile.Close();
  os::RemoveFile(state_.capture_temp);
  state_.capture_temp.clear();
}

void ProxyConnection::FinishCapture() {
  // Only the resource the maps describe is kept: a body that differs (the
  // wrong length, an error page sent as 200) could never be served, and
  // would only take the place of the next good copy's capture.
  const VersionTable::Entry& expected = state_.capture->expected;
  if (!expected.value_valid || expected.value != state_.capture_crc) {
    DropCapture();
    return;
  }
  std::optional<std::int64_t> d = ParseHttpDate(state_.CaptureLastModified);
  if (d) {
    int year = YearOf(*d);
    // File dates keep two-second steps between 1980 and 2107.
    if (year >= 1980 && year <= 2107) state_.CaptureFile.SetTimes(EvenSeconds(*d));
  }
  state_.CaptureFile.Close();
  // An empty folder left under the key's name gives way to the file; one
  // that holds anything is not ours to remove, and the capture is dropped.
  const std::string& file = state_.capture->file;
  if (!os::RenameFile(state_.capture_temp, file) &&
      !(os::RemoveEmptyFolder(file) && os::RenameFile(state_.capture_temp, file)))
    os::RemoveFile(state_.capture_temp);
  state_.capture_temp.clear();
}

// After an answer that ends the connection both sides end at once: the far_
// side is closed and the browser_ reads the end of the stream right after
// the answer. What the browser_ still sends is read and dropped for a
// moment, so that closing does not reset the connection before the browser_
// has the answer.
void ProxyConnection::EndAfterOwnAnswer() {
  if (far_.socket().valid()) far_.socket().Shutdown();
  browser_.socket().ShutdownSend();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(server_.kLingerMs);
  browser_.Consume(browser_.Buffered().size());
  while (!browser_.PeerClosed()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || os::WaitReadable({&browser_.socket()}, int(left)) == 0) break;
    if (!browser_.Fill()) break;
    browser_.Consume(browser_.Buffered().size());
  }
}

void ProxyConnection::PassUpstreamBytes() {
  std::string_view data = far_.Buffered();
  if (data.empty()) return;
  browser_.Write(data);
  far_.Consume(data.size());
}

std::size_t ProxyConnection::ReadUpstreamChunk() {
  return far_.ReceiveChunk(server_.RelayChunkSize);
}

}  // namespace cacheproxy
