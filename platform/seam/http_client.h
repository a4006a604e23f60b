// HTTP GET into a caller's sink: libcurl on Linux, WinHTTP on Windows.
#pragma once

#include <cstddef>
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
};

class HttpClient {
 public:
  using Sink = std::function<void(const char* data, std::size_t size)>;
  virtual ~HttpClient() = default;
  // GETs url (http or https) with no proxy and no header of our own. The
  // body of the final response goes to sink as it arrives, and only when that
  // response's status is 2xx. Throws HttpError on a connection failure, a
  // time-out or any other final status; an exception from sink ends the
  // request and is passed on unchanged.
  virtual void Get(const std::string& url, const Sink& sink) = 0;
};

std::unique_ptr<HttpClient> CreateHttpClient(const HttpSettings& settings);

}  // namespace seam
