// One relayed connection after the SOCKS grant: it holds the browser side,
// the far side and the HTTP interception state, and runs the request loop
// from the first request to the end of the relay.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cache_store.h"
#include "http_framing.h"
#include "http_message.h"
#include "os/files.h"
#include "os/socket.h"
#include "relay_side.h"
#include "request_authority.h"

namespace cacheproxy {

class TIdCustomSocksServer;

// State the relay keeps for HTTP on one connection. Requests are taken one
// at a time: a request, its body, the response's head, its body, then the
// next request, so answers go back in the order the requests came.
struct InterceptionState {
  enum class Mode { kRequest, kRequestBody, kResponseHead, kResponseBody, kPassThrough };
  Mode mode = Mode::kRequest;
  // Where the connection really goes; none when no request on it can be
  // a resource server's (a BIND's peer).
  std::optional<Authority> destination;
  std::uint64_t body_remaining = 0;  // of the request body being forwarded
  HeaderBlock RequestHeaders;
  HeaderBlock ResponseHeaders;
  // The request being answered by the origin.
  bool head_request = false;
  bool request_keeps_alive = false;
  // Responses the current origin connection has carried whole: a kept
  // connection the server may close just as a request goes out on it.
  int origin_responses = 0;
  // The request may be sent once more on a new origin connection (a GET or
  // HEAD without a body, on a kept connection, not yet retried).
  bool may_retry = false;
  bool retried = false;
  // The response being relayed.
  ResponseFraming framing;
  ChunkedDecoder chunked;
  std::uint64_t response_remaining = 0;
  // A miss the cache would store, once the origin answers 200.
  std::optional<CacheLookup> capture;
  // The capture: written under a temporary name, renamed when complete.
  os::File CaptureFile;
  std::string capture_temp;
  std::uint64_t captured = 0;  // bytes written to it
  std::uint32_t capture_crc = 0;  // CRC-32 of the bytes written
  std::string CaptureLastModified;
  // Until a first request is recognised, the browser's bytes are held only
  // until this time (set when the first of them arrives).
  bool request_seen = false;
  std::optional<std::chrono::steady_clock::time_point> first_bytes_deadline;
  // While waiting for a request: when the idle connection is closed.
  std::chrono::steady_clock::time_point idle_deadline;
  // The proxy answered with "Connection: close": the relay ends.
  bool answered = false;
  // The relay has ended (a response that closes, a side that went away).
  bool ended = false;
};

class ProxyConnection {
 public:
  // destination: where far really goes (none for a BIND's peer, whose
  // requests are never the resource servers').
  ProxyConnection(TIdCustomSocksServer& server, RelaySide& browser, RelaySide& far,
                  std::optional<Authority> destination);
  ProxyConnection(const ProxyConnection&) = delete;
  ProxyConnection& operator=(const ProxyConnection&) = delete;

  // The relay loop: returns when either side is closed, the proxy's own
  // answer ended the connection, or it stayed idle too long.
  void RelayConnection();

 private:
  // Works through what both sides have sent until more is needed; false
  // when the relay ends.
  bool Advance();
  bool WaitAndRead();
  // The request: parsed, looked up once, answered or forwarded.
  bool TakeRequest();
  bool HoldFirstBytes();
  void InterceptRequest();
  bool ServeFromCache(const CacheLookup& entry);
  void Forward();
  void Retry();
  // The origin's response: its head, its body, its end.
  bool TakeResponseHead();
  bool TakeResponseBody();
  void ResponseDone();
  // The capture of a response body into its cache file.
  void StartCapture();
  void Capture(std::string_view bytes);
  void DropCapture();
  void FinishCapture();
  void EndAfterOwnAnswer();
  void PassUpstreamBytes();
  std::size_t ReadUpstreamChunk();

  TIdCustomSocksServer& server_;
  RelaySide& browser_;
  RelaySide& far_;
  InterceptionState state_;
  os::BulkRelay bulk_;
};

}  // namespace cacheproxy
