// WinHTTP rather than WinInet: the game hand-off sets a process-wide WinInet
// proxy that must not reach the updater.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "com_handles.h"
#include "seam/http_client.h"

namespace seam {
namespace {

using InternetHandle = win32::Handle<HINTERNET, &WinHttpCloseHandle>;

[[noreturn]] void Fail(const std::string& url, const std::string& what) {
  throw HttpError("GET " + url + ": " + what + " (error " + std::to_string(GetLastError()) + ")");
}

struct UrlParts {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
  bool secure = false;
};

UrlParts Crack(const std::string& url) {
  std::wstring wide = win32::Widen(url);
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwHostNameLength = DWORD(-1);
  c.dwUrlPathLength = DWORD(-1);
  c.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(wide.c_str(), DWORD(wide.size()), 0, &c)) Fail(url, "bad address");
  UrlParts parts;
  parts.host.assign(c.lpszHostName, c.dwHostNameLength);
  parts.port = c.nPort;
  parts.path.assign(c.lpszUrlPath, c.dwUrlPathLength);
  parts.path.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (parts.path.empty()) parts.path = L"/";
  parts.secure = c.nScheme == INTERNET_SCHEME_HTTPS;
  return parts;
}

DWORD StatusOf(HINTERNET request) {
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return status;
}

// WinHTTP has a time-out per read but no limit for a whole request and no
// lowest speed. Both rules are judged after every read and, for a request
// that receives nothing at all, by a timer thread that ends it by closing
// its handle, which is what cancels WinHTTP's synchronous calls.
class RequestWatch {
 public:
  RequestWatch(HINTERNET request, const HttpSettings& settings)
      : request_(request), settings_(settings), start_(Clock::now()) {
    thread_ = std::thread([this] { Watch(); });
  }
  ~RequestWatch() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  RequestWatch(const RequestWatch&) = delete;
  RequestWatch& operator=(const RequestWatch&) = delete;

  void Received(DWORD bytes) { received_ += bytes; }

  // Why the request must end now; null while it may go on.
  const char* Verdict() {
    std::lock_guard<std::mutex> lock(mu_);
    const auto elapsed = Clock::now() - start_;
    if (settings_.total_timeout_ms > 0 &&
        elapsed >= std::chrono::milliseconds(settings_.total_timeout_ms))
      return "past the time limit";
    // The bytes received by each whole second so far.
    const auto seconds =
        std::size_t(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    while (at_second_.size() <= seconds) at_second_.push_back(received_.load());
    const std::size_t window = std::size_t(std::max(settings_.low_speed_seconds, 1));
    if (settings_.low_speed_bytes > 0 && seconds >= window &&
        at_second_[seconds] - at_second_[seconds - window] <
            std::uint64_t(settings_.low_speed_bytes) * window)
      return "slower than the lowest speed";
    return nullptr;
  }

  // Why the timer ended the request (its handle is then closed); null while
  // it has not.
  const char* closed_because() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_because_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Watch() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) return;
      }
      if (const char* why = Verdict()) {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
        closed_because_ = why;
        WinHttpCloseHandle(request_);
        return;
      }
    }
  }

  HINTERNET request_;
  HttpSettings settings_;
  const Clock::time_point start_;
  std::atomic<std::uint64_t> received_{0};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<std::uint64_t> at_second_;
  const char* closed_because_ = nullptr;
  std::thread thread_;
};

class WinHttpClient : public HttpClient {
 public:
  explicit WinHttpClient(const HttpSettings& settings) : settings_(settings) {}

  void Get(const std::string& url, const Sink& sink, const LengthFn& on_length) override {
    UrlParts parts = Crack(url);
    // No agent: the request carries no header of ours.
    InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) Fail(url, "no session");
    WinHttpSetTimeouts(session.get(), 0, settings_.connect_timeout_ms, settings_.read_timeout_ms,
                       settings_.read_timeout_ms);
    InternetHandle connection(WinHttpConnect(session.get(), parts.host.c_str(), parts.port, 0));
    if (!connection) Fail(url, "no connection");
    InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", parts.path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              parts.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) Fail(url, "no request");
    SetRedirects(request.get());
    // The wait for the response headers has a time-out of its own (90 s by
    // default) besides the one for each read; it is kept within the
    // request's own limit.
    DWORD read_timeout = DWORD(settings_.read_timeout_ms);
    if (settings_.total_timeout_ms > 0)
      read_timeout = std::min(read_timeout, DWORD(settings_.total_timeout_ms));
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &read_timeout,
                     sizeof read_timeout);
    std::exception_ptr error;
    {
      RequestWatch watch(request.get(), settings_);
      try {
        Exchange(url, request.get(), sink, on_length, watch);
      } catch (...) {
        error = std::current_exception();
      }
      // The watch has stopped: it closed the handle or never will.
      if (const char* why = watch.closed_because()) {
        request.release();
        throw HttpError("GET " + url + ": " + why);
      }
    }
    if (error) std::rethrow_exception(error);
  }

 private:
  void SetRedirects(HINTERNET request) const {
    // Followed like curl does, except from https to http.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD max = DWORD(settings_.max_redirects);
    WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max, sizeof max);
  }

  static void TellLength(HINTERNET request, const LengthFn& on_length) {
    wchar_t text[32];
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                             text, &size, WINHTTP_NO_HEADER_INDEX))
      return;
    std::uint64_t length = 0;
    for (const wchar_t* p = text; *p; ++p) {
      if (*p < L'0' || *p > L'9' || length > (~std::uint64_t(0) - 9) / 10) return;
      length = length * 10 + std::uint64_t(*p - L'0');
    }
    on_length(length);
  }

  static void Exchange(const std::string& url, HINTERNET request, const Sink& sink,
                       const LengthFn& on_length, RequestWatch& watch) {
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0))
      Fail(url, "send");
    if (!WinHttpReceiveResponse(request, nullptr)) Fail(url, "receive");
    DWORD status = StatusOf(request);
    if (status < 200 || status >= 300)
      throw HttpError("GET " + url + ": status " + std::to_string(status));
    if (on_length) TellLength(request, on_length);
    char buf[64 * 1024];
    for (;;) {
      // Asked for what has arrived, a read returns at once: a full buffer
      // could wait for the whole of a slow body.
      DWORD available = 0, got = 0;
      if (!WinHttpQueryDataAvailable(request, &available)) Fail(url, "read");
      if (available == 0) return;
      if (!WinHttpReadData(request, buf, std::min<DWORD>(available, sizeof buf), &got))
        Fail(url, "read");
      if (got == 0) return;
      watch.Received(got);
      if (const char* why = watch.Verdict()) throw HttpError("GET " + url + ": " + why);
      sink(buf, got);
    }
  }

  HttpSettings settings_;
};

}  // namespace

std::unique_ptr<HttpClient> CreateHttpClient(const HttpSettings& settings) {
  return std::make_unique<WinHttpClient>(settings);
}

}  // namespace seam
