#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <mutex>

#include "seam/http_client.h"

namespace seam {
namespace {

struct CurlHandle {
  CURL* h = curl_easy_init();
  ~CurlHandle() {
    if (h) curl_easy_cleanup(h);
  }
  CurlHandle() = default;
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
};

// State shared with curl's write callback. The callback is C code's caller,
// so the sink's exception is parked here and rethrown after the transfer.
struct Transfer {
  CURL* curl = nullptr;
  const HttpClient::Sink* sink = nullptr;
  const HttpClient::LengthFn* on_length = nullptr;
  bool length_told = false;
  std::exception_ptr error;
  bool bad_status = false;
  // The read time-out: curl has none of its own, its low-speed limit holds
  // the slow-transfer rule.
  std::chrono::milliseconds read_timeout{0};
  curl_off_t last_received = -1;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  bool timed_out = false;
};

long StatusOf(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool IsSuccess(long status) { return status >= 200 && status < 300; }

extern "C" size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Only the final response's body arrives here: curl skips the bodies of
  // the redirects it follows.
  if (!IsSuccess(StatusOf(t->curl))) {
    t->bad_status = true;
    return 0;
  }
  try {
    if (!t->length_told) {
      t->length_told = true;
      curl_off_t length = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length >= 0 && *t->on_length) (*t->on_length)(std::uint64_t(length));
    }
    (*t->sink)(data, n);
    return n;
  } catch (...) {
    t->error = std::current_exception();
    return 0;
  }
}

// curl calls this about once a second also while nothing arrives.
extern "C" int Progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (received != t->last_received) {
    t->last_received = received;
    t->last_progress = now;
  } else if (now - t->last_progress >= t->read_timeout) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(const HttpSettings& settings) : settings_(settings) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  void Get(const std::string& url, const Sink& sink, const LengthFn& on_length) override {
    CurlHandle curl;
    if (!curl.h) throw HttpError("curl: no handle");
    Transfer t;
    t.curl = curl.h;
    t.sink = &sink;
    t.on_length = &on_length;
    t.read_timeout = std::chrono::milliseconds(settings_.read_timeout_ms);
    Configure(curl.h, url, t);
    CURLcode rc = curl_easy_perform(curl.h);
    if (t.error) std::rethrow_exception(t.error);
    if (t.timed_out) throw HttpError("GET " + url + ": nothing received within the read time-out");
    if (rc != CURLE_OK && !t.bad_status)
      throw HttpError(std::string("GET ") + url + ": " + curl_easy_strerror(rc));
    long status = StatusOf(curl.h);
    if (!IsSuccess(status)) throw HttpError("GET " + url + ": status " + std::to_string(status));
  }

 private:
  void Configure(CURL* c, const std::string& url, Transfer& t) const {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // What came over https never continues over plain http.
    const bool secure = url.compare(0, 8, "https://") == 0;
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(settings_.max_redirects));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(settings_.connect_timeout_ms));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, long(settings_.low_speed_bytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(settings_.low_speed_seconds));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(settings_.total_timeout_ms));
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // No proxy from the environment: the updater talks to its server directly.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  }

  HttpSettings settings_;
};

}  // namespace

std::unique_ptr<HttpClient> CreateHttpClient(const HttpSettings& settings) {
  return std::make_unique<CurlHttpClient>(settings);
}

}  // namespace seam
