// The relay between the browser side and the far side, and the HTTP
// interception it runs on what the browser sends.
#include <algorithm>
#include <chrono>

#include "IdSocks4CacheServer.h"
#include "http_date.h"

namespace cacheproxy {
namespace {

using Clock = std::chrono::steady_clock;

// Most bytes one pass moves from socket to socket when nothing is stored.
constexpr std::size_t kZeroCopyChunk = 1 << 20;

std::int64_t EvenSeconds(std::int64_t t) { return t - (t % 2 + 2) % 2; }

}  // namespace

void TIdCustomSocksServer::RelayConnection(RelaySide& browser, RelaySide& far,
                                           const std::optional<Authority>& destination) {
  InterceptionState state;
  state.destination = destination;
  state.idle_deadline = Clock::now() + std::chrono::milliseconds(KeepAliveIdleMs);
  os::ZeroCopyRelay zero_copy;
  while (Advance(browser, far, state) && WaitAndRead(browser, far, state, zero_copy)) {
  }
  // A capture still open here did not see its response's end.
  DropCapture(state);
  if (state.answered) EndAfterOwnAnswer(browser, far);
}

std::size_t TIdCustomSocksServer::ReadUpstreamChunk(RelaySide& far) {
  return far.ReceiveChunk(RelayChunkSize);
}

// Works through what both sides have sent until more is needed; false when
// the relay ends.
bool TIdCustomSocksServer::Advance(RelaySide& browser, RelaySide& far, InterceptionState& state) {
  using Mode = InterceptionState::Mode;
  for (;;) {
    bool progressed = false;
    switch (state.mode) {
      case Mode::kRequest:
        progressed = TakeRequest(browser, far, state);
        break;
      case Mode::kRequestBody: {
        std::string_view data = browser.Buffered();
        if (data.empty()) {
          state.ended = browser.PeerClosed();
          break;
        }
        std::size_t n = std::size_t(std::min<std::uint64_t>(data.size(), state.body_remaining));
        far.Write(data.substr(0, n));
        browser.Consume(n);
        state.body_remaining -= n;
        if (state.body_remaining == 0) state.mode = Mode::kResponseHead;
        progressed = true;
        break;
      }
      case Mode::kResponseHead:
        progressed = TakeResponseHead(browser, far, state);
        break;
      case Mode::kResponseBody:
        progressed = TakeResponseBody(browser, far, state);
        break;
      case Mode::kPassThrough:
        // What cannot be followed as HTTP passes as it is, both ways, to the end.
        DropCapture(state);
        if (!browser.Buffered().empty()) {
          // With no far side to pass to, the relay ends.
          if (!far.Reach()) return false;
          browser.MoveBufferedTo(far);
        }
        PassUpstreamBytes(far, browser);
        return browser.Open() && far.Open();
    }
    if (state.ended || state.answered) return false;
    if (!progressed) return true;
  }
}

// A request, when one has arrived whole. True when something was done.
bool TIdCustomSocksServer::TakeRequest(RelaySide& browser, RelaySide& far,
                                       InterceptionState& state) {
  using Mode = InterceptionState::Mode;
  // No request is out: an origin that sends anyway speaks first (not HTTP),
  // and one that closes is connected again for the next miss.
  if (!far.Buffered().empty()) {
    state.mode = Mode::kPassThrough;
    return true;
  }
  if (far.PeerClosed()) {
    if (!far.Forget()) {
      state.ended = true;
      return false;
    }
    state.origin_responses = 0;
  }
  if (browser.Buffered().empty()) {
    state.ended = browser.PeerClosed();
    return false;
  }
  if (!state.request_seen) {
    if (HoldFirstBytes(browser, state)) return false;
    if (state.mode != Mode::kRequest) return true;
  }
  switch (CheckRequestStart(browser.Buffered())) {
    case RequestStart::kHttp:
      break;
    case RequestStart::kNeedMore:
      if (!browser.PeerClosed()) return false;
      [[fallthrough]];
    case RequestStart::kNotHttp:
      // Not HTTP (TLS, for one): the rest of the connection passes as it is.
      state.mode = Mode::kPassThrough;
      return true;
  }
  BlockParse parsed = ParseHeaderBlock(browser.Buffered(), state.RequestHeaders);
  if (parsed.result == Parse::kBad) throw ConnectionEnded("bad request header block");
  if (parsed.result == Parse::kNeedMore) {
    if (browser.PeerClosed()) throw ConnectionEnded("connection closed inside a header block");
    return false;
  }
  browser.Consume(parsed.consumed);
  InterceptRequest(browser, far, state);
  return true;
}

// The head of the origin's response goes to the browser as it came; its
// framing says where the body ends. What cannot be framed is relayed as it
// is for the rest of the connection.
bool TIdCustomSocksServer::TakeResponseHead(RelaySide& browser, RelaySide& far,
                                            InterceptionState& state) {
  using Mode = InterceptionState::Mode;
  if (far.Buffered().empty()) {
    if (!far.PeerClosed()) return false;
    // A kept connection the server closed as the request went out: the
    // request goes once more on a new one, and the browser gets one answer.
    if (state.may_retry) {
      Retry(browser, far, state);
      return true;
    }
    if (state.retried) {
      browser.Write(BadGatewayResponse(NowUnixSeconds()));
      state.answered = true;
      return true;
    }
  }
  state.may_retry = state.retried = false;
  BlockParse parsed = ParseHeaderBlock(far.Buffered(), state.ResponseHeaders);
  if (parsed.result == Parse::kNeedMore && !far.PeerClosed() && !far.Full()) return false;
  if (parsed.result != Parse::kGood) {
    state.mode = Mode::kPassThrough;
    return true;
  }
  state.framing = FrameResponse(state.ResponseHeaders, state.head_request);
  if (state.framing.kind == ResponseFraming::kUnframeable) {
    state.mode = Mode::kPassThrough;
    return true;
  }
  browser.Write(far.Buffered().substr(0, parsed.consumed));
  far.Consume(parsed.consumed);
  if (state.framing.interim) return true;  // the real response follows
  state.CaptureLastModified = HeaderValue(state.ResponseHeaders, "Last-Modified");
  // Only a complete 200 is ever stored, none announced as too large, and
  // none encoded (a server may compress what nobody asked it to).
  bool too_large =
      state.framing.kind == ResponseFraming::kLength && state.framing.length > MaxCaptureBytes;
  if (state.framing.status == 200 && state.capture && !too_large &&
      !HasHeader(state.ResponseHeaders, "Content-Encoding"))
    StartCapture(state);
  state.mode = Mode::kResponseBody;
  state.response_remaining = state.framing.length;
  state.chunked = ChunkedDecoder();
  if (state.framing.kind == ResponseFraming::kNoBody ||
      (state.framing.kind == ResponseFraming::kLength && state.framing.length == 0))
    ResponseDone(state);
  return true;
}

bool TIdCustomSocksServer::TakeResponseBody(RelaySide& browser, RelaySide& far,
                                            InterceptionState& state) {
  std::string_view data = far.Buffered();
  switch (state.framing.kind) {
    case ResponseFraming::kLength: {
      if (state.response_remaining == 0) {
        ResponseDone(state);
        return true;
      }
      std::size_t n = std::size_t(std::min<std::uint64_t>(data.size(), state.response_remaining));
      if (n == 0) break;
      Capture(state, data.substr(0, n));
      browser.Write(data.substr(0, n));
      far.Consume(n);
      state.response_remaining -= n;
      if (state.response_remaining == 0) ResponseDone(state);
      return true;
    }
    case ResponseFraming::kChunked: {
      if (data.empty()) break;
      ChunkedDecoder::Step step = state.chunked.Feed(data);
      if (step.result == Parse::kBad) {
        state.mode = InterceptionState::Mode::kPassThrough;
        return true;
      }
      // The chunked bytes pass on unchanged; the cache keeps the content.
      Capture(state, data.substr(step.data_begin, step.data_size));
      browser.Write(data.substr(0, step.consumed));
      far.Consume(step.consumed);
      if (step.result == Parse::kGood) ResponseDone(state);
      return true;
    }
    default:  // until the origin closes
      if (!data.empty()) {
        Capture(state, data);
        browser.Write(data);
        far.Consume(data.size());
        return true;
      }
      if (far.PeerClosed()) {
        ResponseDone(state);
        return true;
      }
      return false;
  }
  // An origin that closes before the body's end ends the connection; the
  // browser sees the response cut short, and nothing is stored.
  state.ended = far.PeerClosed();
  return false;
}

// After a whole response the connection waits for the next request, unless
// either end asked to close.
void TIdCustomSocksServer::ResponseDone(InterceptionState& state) {
  if (state.CaptureFile) FinishCapture(state);
  ++state.origin_responses;
  if (!state.framing.keep_alive || !state.request_keeps_alive) {
    state.answered = true;
    return;
  }
  state.mode = InterceptionState::Mode::kRequest;
  state.idle_deadline = Clock::now() + std::chrono::milliseconds(KeepAliveIdleMs);
}

// Waits for what the current step needs and reads it; false when the relay
// ends (an idle connection's time is up).
bool TIdCustomSocksServer::WaitAndRead(RelaySide& browser, RelaySide& far, InterceptionState& state,
                                       os::ZeroCopyRelay& zero_copy) {
  using Mode = InterceptionState::Mode;
  const os::Socket* b = &browser.socket();
  const os::Socket* f = &far.socket();
  switch (state.mode) {
    case Mode::kRequest: {
      Clock::time_point deadline = state.idle_deadline;
      if (state.first_bytes_deadline) deadline = std::min(deadline, *state.first_bytes_deadline);
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      int timeout_ms = int(std::max<std::int64_t>(left.count(), 0));
      // An idle origin connection is watched for its close.
      bool far_idle = f->valid() && !far.PeerClosed() && !far.Connecting();
      unsigned ready =
          far_idle ? os::WaitReadable({b, f}, timeout_ms) : os::WaitReadable({b}, timeout_ms);
      if (ready == 0) return Clock::now() < state.idle_deadline;
      if (ready & 1) browser.Fill();
      if (ready & 2) ReadUpstreamChunk(far);
      return true;
    }
    case Mode::kRequestBody:
      os::WaitReadable({b}, -1);
      browser.Fill();
      return true;
    case Mode::kResponseHead:
      os::WaitReadable({f}, -1);
      ReadUpstreamChunk(far);
      return true;
    case Mode::kResponseBody:
      os::WaitReadable({f}, -1);
      // A body that is not stored and not parsed goes from socket to socket
      // without a copy, never past its end.
      if (!state.CaptureFile && far.Buffered().empty() &&
          state.framing.kind != ResponseFraming::kChunked && zero_copy.Prepare()) {
        std::uint64_t limit = kZeroCopyChunk;
        if (state.framing.kind == ResponseFraming::kLength)
          limit = std::min(limit, state.response_remaining);
        std::ptrdiff_t moved = zero_copy.Move(far.socket(), browser.socket(), std::size_t(limit));
        if (moved == 0) far.MarkClosed();
        if (moved > 0 && state.framing.kind == ResponseFraming::kLength)
          state.response_remaining -= std::uint64_t(moved);
      } else {
        ReadUpstreamChunk(far);
      }
      return true;
    case Mode::kPassThrough: {
      unsigned ready = far.Connecting() ? os::WaitReadable({b}, -1) : os::WaitReadable({b, f}, -1);
      if (ready & 1) browser.Fill();
      if (!(ready & 2)) return true;
      if (zero_copy.Prepare()) {
        if (zero_copy.Move(far.socket(), browser.socket(), kZeroCopyChunk) == 0) far.MarkClosed();
      } else {
        ReadUpstreamChunk(far);
      }
      return true;
    }
  }
  return false;
}

// The first bytes on a connection are held only while they may still become
// a request line, and not for long: a protocol where the client speaks first
// but not HTTP must get its bytes through at once. True while they are held.
bool TIdCustomSocksServer::HoldFirstBytes(RelaySide& browser, InterceptionState& state) {
  RequestStart start = CheckFirstRequestLine(browser.Buffered());
  if (start == RequestStart::kNeedMore && !browser.PeerClosed()) {
    if (!state.first_bytes_deadline)
      state.first_bytes_deadline = Clock::now() + std::chrono::milliseconds(kFirstLineWaitMs);
    if (Clock::now() < *state.first_bytes_deadline) return true;
  }
  state.first_bytes_deadline.reset();
  if (start == RequestStart::kHttp)
    state.request_seen = true;
  else
    state.mode = InterceptionState::Mode::kPassThrough;
  return false;
}

// After an answer that ends the connection both sides end at once: the far
// side is closed and the browser reads the end of the stream right after
// the answer. What the browser still sends is read and dropped for a
// moment, so that closing does not reset the connection before the browser
// has the answer.
void TIdCustomSocksServer::EndAfterOwnAnswer(RelaySide& browser, RelaySide& far) {
  if (far.socket().valid()) far.socket().Shutdown();
  browser.socket().ShutdownSend();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLingerMs);
  browser.Consume(browser.Buffered().size());
  while (!browser.PeerClosed()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || os::WaitReadable({&browser.socket()}, int(left)) == 0) break;
    if (!browser.Fill()) break;
    browser.Consume(browser.Buffered().size());
  }
}

void TIdCustomSocksServer::PassUpstreamBytes(RelaySide& far, RelaySide& browser) {
  std::string_view data = far.Buffered();
  if (data.empty()) return;
  browser.Write(data);
  far.Consume(data.size());
}

bool TIdCustomSocksServer::IsResourceRequest(const HeaderBlock& request, const std::string& target,
                                             const std::optional<Authority>& destination) {
  if (!cdn_fragment_ || !destination) return false;
  std::optional<Authority> authority = RequestAuthority(request, target, *destination);
  if (!authority) return false;
  // The path as the cache key reads it (a backslash counting as "/").
  TargetParts parts = SplitTarget(target);
  return MatchesFragment(*cdn_fragment_, *authority, parts.path + parts.document) &&
         IsDestination(*authority, *destination);
}

// A 4a name must be the very name the request gives; an address must be one
// that name resolves to. The ports are always the same.
bool TIdCustomSocksServer::IsDestination(const Authority& authority, const Authority& destination) {
  if (authority.port != destination.port) return false;
  std::optional<std::uint32_t> address = ParseIPv4(destination.host);
  if (!address) return authority.host == destination.host;
  return host_addresses_.Resolves(authority.host, *address);
}

void TIdCustomSocksServer::InterceptRequest(RelaySide& browser, RelaySide& far,
                                            InterceptionState& state) {
  const HeaderBlock& request = state.RequestHeaders;
  std::vector<std::string> parts = SplitRequestLine(request[0]);
  state.head_request = !parts.empty() && parts[0] == "HEAD";
  state.request_keeps_alive = RequestKeepsAlive(request);
  state.capture.reset();
  // Only a plain GET for a resource server's file is answered from or
  // stored in the cache; a request that carries a body goes on with it.
  if (parts.empty() || parts[0] != "GET" ||
      RequestBodyFraming(request).kind != BodyFraming::kNone) {
    Forward(browser, far, state);
    return;
  }
  if (parts.size() < 2) throw ConnectionEnded("GET without a target");
  TargetParts target = SplitTarget(parts[1]);
  // A request that is not for a resource server, or not sent where it says,
  // is relayed like any other: never answered from the cache, never stored.
  std::optional<CacheLookup> entry;
  if (IsResourceRequest(request, parts[1], state.destination))
    entry = LookUp(target.path, target.document);
  if (!entry) {
    Forward(browser, far, state);
    return;
  }
  if (ServeFromCache(browser, request, *entry, state.request_keeps_alive)) {
    if (!state.request_keeps_alive) state.answered = true;
    state.idle_deadline = Clock::now() + std::chrono::milliseconds(KeepAliveIdleMs);
    return;
  }
  // Miss: the response goes back unchanged, and a 200's body is stored
  // while the relay carries it. The server is asked for the content as it
  // is, since the index's checksums are of that.
  RemoveHeader(state.RequestHeaders, "Accept-Encoding");
  state.capture = std::move(entry);
  Forward(browser, far, state);
}

// Sends the request to the origin, connecting first when no connection is
// open. An origin that cannot be reached gets the request a short answer of
// the proxy's own, and the connection ends.
void TIdCustomSocksServer::Forward(RelaySide& browser, RelaySide& far, InterceptionState& state) {
  using Mode = InterceptionState::Mode;
  if (!far.Reach()) {
    browser.Write(BadGatewayResponse(NowUnixSeconds()));
    state.answered = true;
    return;
  }
  BodyFraming body = RequestBodyFraming(state.RequestHeaders);
  std::vector<std::string> parts = SplitRequestLine(state.RequestHeaders[0]);
  // Only what can be sent twice without harm is retried, as web caches do.
  bool idempotent = !parts.empty() && (parts[0] == "GET" || parts[0] == "HEAD");
  state.may_retry = idempotent && body.kind == BodyFraming::kNone && far.Reconnects() &&
                    state.origin_responses > 0;
  state.retried = false;
  try {
    far.Write(HeaderBlockText(state.RequestHeaders));
  } catch (const os::SocketError&) {
    if (!state.may_retry) throw;
    Retry(browser, far, state);
  }
  if (body.kind == BodyFraming::kUndelimited || (!parts.empty() && parts[0] == "CONNECT")) {
    // A body whose end cannot be known, or a tunnel: plain relay from here.
    state.mode = Mode::kPassThrough;
  } else if (body.kind == BodyFraming::kLength) {
    state.mode = Mode::kRequestBody;
    state.body_remaining = body.length;
  } else {
    state.mode = Mode::kResponseHead;
  }
}

// Sends the request out once more on a new origin connection; when that
// cannot be made or taken, the browser gets a 502 and the connection ends.
void TIdCustomSocksServer::Retry(RelaySide& browser, RelaySide& far, InterceptionState& state) {
  state.may_retry = false;
  state.retried = true;
  far.Forget();
  state.origin_responses = 0;
  try {
    if (far.Reach()) {
      far.Write(HeaderBlockText(state.RequestHeaders));
      return;
    }
  } catch (const os::SocketError&) {
  }
  browser.Write(BadGatewayResponse(NowUnixSeconds()));
  state.answered = true;
}

void TIdCustomSocksServer::StartCapture(InterceptionState& state) {
  const CacheLookup& entry = *state.capture;
  if (!os::CreateDirectories(CacheFolderPath(entry.folder)) || IsFileInUse(entry.file)) return;
  // Written aside and renamed when whole, so that no half file ever lies
  // under a key. The open is exclusive, so two connections never write it;
  // the name is made new, never opened through a link planted under it. A
  // capture is not flushed to the disk: its checksum tells a torn one.
  std::string temp = entry.file + kCaptureSuffix;
  state.CaptureFile = os::CreateTemporaryFile(temp, os::Share::None);
  if (!state.CaptureFile) return;
  state.capture_temp = temp;
  state.captured = 0;
}

void TIdCustomSocksServer::Capture(InterceptionState& state, std::string_view bytes) {
  if (!state.CaptureFile || bytes.empty()) return;
  // A body found larger than the limit is relayed on, and not stored.
  if (bytes.size() > MaxCaptureBytes - state.captured) {
    DropCapture(state);
    return;
  }
  state.captured += bytes.size();
  try {
    state.CaptureFile.WriteAll(bytes.data(), bytes.size());
  } catch (const os::FileError&) {
    DropCapture(state);
  }
}

void TIdCustomSocksServer::DropCapture(InterceptionState& state) {
  if (state.capture_temp.empty()) return;
  state.CaptureFile.Close();
  os::RemoveFile(state.capture_temp);
  state.capture_temp.clear();
}

void TIdCustomSocksServer::FinishCapture(InterceptionState& state) {
  std::optional<std::int64_t> d = ParseHttpDate(state.CaptureLastModified);
  if (d) {
    int year = YearOf(*d);
    // File dates keep two-second steps between 1980 and 2107.
    if (year >= 1980 && year <= 2107) state.CaptureFile.SetTimes(EvenSeconds(*d));
  }
  state.CaptureFile.Close();
  if (!os::RenameFile(state.capture_temp, state.capture->file)) os::RemoveFile(state.capture_temp);
  state.capture_temp.clear();
}

bool TIdCustomSocksServer::ServeFromCache(RelaySide& browser, const HeaderBlock& request,
                                          const CacheLookup& entry, bool keep_alive) {
  const std::string& file = entry.file;
  std::optional<std::int64_t> written = os::LastWriteTime(file);
  if (!written) return false;  // no cache file
  std::int64_t t = EvenSeconds(*written);
  std::optional<std::int64_t> ims = ParseHttpDate(HeaderValue(request, "If-Modified-Since"));
  if (ims && *ims - t < 2 && t - *ims < 2) {
    browser.Write(NotModifiedResponse(*ims, HeaderValue(request, "If-None-Match"), NowUnixSeconds(),
                                      keep_alive));
    return true;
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
  try {
    // A file that may not be written counts as in use: it is never served.
    if (f.ReadOnly()) return false;
    os::FileStamp stamp = f.Stamp();
    size = stamp.size;
    std::optional<std::uint32_t> known = verified_.Find(file, stamp);
    if (known) {
      crc = *known;
    } else {
      std::int64_t started = WallClockNs();
      crc = Crc32OfOpenFile(f);
      verified_.Remember(file, stamp, crc, started);
    }
  } catch (const os::FileError&) {
    return false;
  }
  if (!entry.expected.value_valid || entry.expected.value != crc) return false;
  browser.Write(CachedResponseHead(t, size, NowUnixSeconds(), keep_alive));
  browser.socket().SendFile(f, size);
  return true;
}

}  // namespace cacheproxy
