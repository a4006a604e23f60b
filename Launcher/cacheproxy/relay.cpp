// The relay between the browser side and the far side, and the HTTP
// interception it runs on what the browser sends.
#include <algorithm>
#include <chrono>

#include "http_date.h"
#include "IdSocks4CacheServer.h"

namespace cacheproxy {
namespace {

using Clock = std::chrono::steady_clock;

// Most bytes one pass moves from socket to socket when nothing is stored.
constexpr std::size_t kZeroCopyChunk = 1 << 20;

std::int64_t EvenSeconds(std::int64_t t) { return t - (t % 2 + 2) % 2; }

HeaderBlock ReadHeaderBlock(RelaySide& side) {
  HeaderBlock block;
  for (std::string line; !(line = side.ReadLine(kMaxHeaderLine)).empty();) block.push_back(std::move(line));
  return block;
}

}  // namespace

void TIdCustomSocksServer::RelayConnection(RelaySide& browser, RelaySide& far) {
  InterceptionState state;
  os::ZeroCopyRelay zero_copy;
  for (;;) {
    HandleBrowserBytes(browser, far, state);
    if (state.answered) break;
    PassUpstreamBytes(far, browser, state);
    if (!browser.Open() || !far.Open()) break;
    unsigned ready = WaitForData(browser, far, state);
    if (ready & 1) browser.Fill();
    if (!(ready & 2)) continue;
    // What is not being stored goes from socket to socket without a copy.
    if (!state.CaptureFile && zero_copy.Prepare()) {
      if (zero_copy.Move(far.socket(), browser.socket(), kZeroCopyChunk) == 0) far.MarkClosed();
    } else {
      ReadUpstreamChunk(far);
    }
  }
  // A capture still open keeps the time of its writing.
  state.CaptureFile.Close();
  if (state.answered) EndAfterOwnAnswer(browser, far);
}

std::size_t TIdCustomSocksServer::ReadUpstreamChunk(RelaySide& far) { return far.ReceiveChunk(RelayChunkSize); }

// Both sides at once, so that a pass starts as soon as either has data. A far
// side still being connected is not waited on: nothing is due from it before
// a request has gone to it.
unsigned TIdCustomSocksServer::WaitForData(RelaySide& browser, RelaySide& far, const InterceptionState& state) {
  int timeout_ms = -1;
  if (state.first_bytes_deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*state.first_bytes_deadline - Clock::now());
    timeout_ms = int(std::max<std::int64_t>(left.count(), 0));
  }
  if (far.Connecting()) return os::WaitReadable({&browser.socket()}, timeout_ms);
  return os::WaitReadable({&browser.socket(), &far.socket()}, timeout_ms);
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

void TIdCustomSocksServer::HandleBrowserBytes(RelaySide& browser, RelaySide& far, InterceptionState& state) {
  using Mode = InterceptionState::Mode;
  while (!browser.Buffered().empty() && !state.answered) {
    switch (state.mode) {
      case Mode::kPassThrough:
        // With no far side to pass to, the relay ends.
        if (!far.Reach()) return;
        browser.MoveBufferedTo(far);
        break;
      case Mode::kBody: {
        std::string_view data = browser.Buffered();
        std::size_t n = std::size_t(std::min<std::uint64_t>(data.size(), state.body_remaining));
        far.Write(data.substr(0, n));
        browser.Consume(n);
        state.body_remaining -= n;
        if (state.body_remaining == 0) state.mode = Mode::kHttp;
        break;
      }
      case Mode::kHttp:
        if (!state.request_seen) {
          if (HoldFirstBytes(browser, state)) return;
          if (state.mode != Mode::kHttp) break;
        }
        switch (CheckRequestStart(browser.Buffered())) {
          case RequestStart::kHttp:
            InterceptRequest(browser, far, state);
            break;
          case RequestStart::kNeedMore:
            if (!browser.PeerClosed()) return;
            [[fallthrough]];
          case RequestStart::kNotHttp:
            // Not HTTP (TLS, for one): the rest of the connection passes as it is.
            state.mode = Mode::kPassThrough;
            break;
        }
        break;
    }
  }
}

// After an answer of the proxy's own, which says "Connection: close", both
// sides end at once: the far side is closed and the browser reads the end
// of the stream right after the answer. What the browser still sends is
// read and dropped for a moment, so that closing does not reset the
// connection before the browser has the answer.
void TIdCustomSocksServer::EndAfterOwnAnswer(RelaySide& browser, RelaySide& far) {
  far.socket().Shutdown();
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

void TIdCustomSocksServer::PassUpstreamBytes(RelaySide& far, RelaySide& browser, InterceptionState& state) {
  std::string_view data = far.Buffered();
  if (data.empty()) return;
  if (state.CaptureFile) {
    try {
      state.CaptureFile.WriteAll(data.data(), data.size());
    } catch (const os::FileError&) {
      // A capture that cannot be completed is dropped; what was written
      // cannot match the index, so it is never served.
      state.CaptureFile.Close();
    }
  }
  browser.Write(data);
  far.Consume(data.size());
}

void TIdCustomSocksServer::InterceptRequest(RelaySide& browser, RelaySide& far, InterceptionState& state) {
  if (state.CaptureFile) FinishCapture(state);
  state.RequestHeaders = ReadHeaderBlock(browser);
  HeaderBlock& request = state.RequestHeaders;
  if (request.empty()) throw ConnectionEnded("empty request header block");
  std::vector<std::string> parts = SplitRequestLine(request[0]);
  BodyFraming body = RequestBodyFraming(request);

  // False when the origin cannot be reached: the request then gets a short
  // answer of the proxy's own, and the connection ends.
  auto forward = [&] {
    if (!far.Reach()) {
      browser.Write(BadGatewayResponse(NowUnixSeconds()));
      state.answered = true;
      return false;
    }
    far.Write(HeaderBlockText(request));
    // A body goes on unchanged; one whose end cannot be known turns the
    // connection into plain pass-through.
    if (body.kind == BodyFraming::kLength) {
      state.mode = InterceptionState::Mode::kBody;
      state.body_remaining = body.length;
    } else if (body.kind == BodyFraming::kUndelimited) {
      state.mode = InterceptionState::Mode::kPassThrough;
    }
    return true;
  };

  // Only a plain GET is answered from or stored in the cache; a request
  // that carries a body goes to the server with it.
  if (parts.empty() || parts[0] != "GET" || body.kind != BodyFraming::kNone) {
    forward();
    return;
  }
  if (parts.size() < 2) throw ConnectionEnded("GET without a target");
  TargetParts target = SplitTarget(parts[1]);
  std::string key = CacheKeyFor(target.path, target.document);
  if (key.empty()) {
    forward();
    return;
  }
  std::string file = cache_root_ + CacheExt.FolderFor(DocumentExtension(target.document)) + os::kPathSeparator + key;
  if (ServeFromCache(browser, request, file, *ParseKey(key))) {
    state.answered = true;
    return;
  }

  // Miss: the response header block goes back unchanged, and the body is
  // stored while the relay carries it.
  if (!forward()) return;
  state.ResponseHeaders = ReadHeaderBlock(far);
  browser.Write(HeaderBlockText(state.ResponseHeaders));
  state.CaptureLastModified = HeaderValue(state.ResponseHeaders, "Last-Modified");
  if (IsFileInUse(file)) return;
  std::string capture = PrepareCacheFile(target.path, target.document);
  if (capture.empty()) return;
  state.CaptureFile = os::File::Open(capture, os::Access::ReadWrite, os::Share::None, os::Disposition::CreateAlways);
}

void TIdCustomSocksServer::FinishCapture(InterceptionState& state) {
  std::optional<std::int64_t> d = ParseHttpDate(state.CaptureLastModified);
  if (d) {
    int year = YearOf(*d);
    // File dates keep two-second steps between 1980 and 2107.
    if (year >= 1980 && year <= 2107) state.CaptureFile.SetTimes(EvenSeconds(*d));
  }
  state.CaptureFile.Close();
}

bool TIdCustomSocksServer::ServeFromCache(RelaySide& browser, const HeaderBlock& request, const std::string& file,
                                          std::uint32_t key) {
  std::optional<std::int64_t> written = os::LastWriteTime(file);
  if (!written) return false;  // no cache file
  std::int64_t t = EvenSeconds(*written);
  std::optional<std::int64_t> ims = ParseHttpDate(HeaderValue(request, "If-Modified-Since"));
  if (ims && *ims - t < 2 && t - *ims < 2) {
    browser.Write(NotModifiedResponse(*ims, HeaderValue(request, "If-None-Match"), NowUnixSeconds()));
    return true;
  }
  // The bytes sent are the bytes checked: one handle, writing denied to
  // everyone from the check to the end of the transfer. Other readers share
  // the file; a capture holds it alone, so a file being written fails this
  // open and is not served.
  os::File f = os::File::Open(file, os::Access::Read, os::Share::Read, os::Disposition::OpenExisting);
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
  std::optional<VersionTable::Entry> expected = CacheList.Find(key);
  if (!expected || !expected->value_valid || expected->value != crc) return false;
  browser.Write(CachedResponseHead(t, size, NowUnixSeconds()));
  browser.socket().SendFile(f, size);
  return true;
}

}  // namespace cacheproxy
