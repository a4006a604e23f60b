// HTTP GET into a caller's sink: libcurl on Linux, WinHTTP on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace seam {

struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HttpSettings {
  int connect_timeout_ms = 5000;
  // Longest wait for the next bytes of the response, headers included.
  int read_timeout_ms = 20000;
  // Redirects are followed up to this many times.
  int max_redirects = 10;
  // A transfer that moves fewer than low_speed_bytes per second over
  // low_speed_seconds fails as a time-out does.
  int low_speed_bytes = 1024;
  int low_speed_seconds = 30;
  // The whole request, redirects included, fails past this; 0: no limit.
  int total_timeout_ms = 0;
};

class HttpClient {
 public:
  using Sink = std::function<void(const char* data, std::size_t size)>;
  // The length the final response announces for its body.
  using LengthFn = std::function<void(std::uint64_t length)>;
  virtual ~HttpClient() = default;
  // GETs url (http or https) with no proxy and no header of our own. The
  // body of the final response goes to sink as it arrives, and only when that
  // response's status is 2xx; before it, on_length (when given) learns the
  // announced length, if there is one. A redirect from https to http is
  // never followed. Throws HttpError on a connection failure, a time-out, a
  // refused redirect or any other final status; an exception from sink or
  // on_length ends the request and is passed on unchanged.
  virtual void Get(const std::string& url, const Sink& sink, const LengthFn& on_length = {}) = 0;
};

std::unique_ptr<HttpClient> CreateHttpClient(const HttpSettings& settings);

}  // namespace seam
