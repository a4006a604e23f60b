#include "update_server.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "tools/publish/manifest_xml.h"
#include "updater/local_hash.h"

namespace test {

UpdateServer::UpdateServer()
    : origin_(std::make_unique<Origin>([this](const std::string& head) { return Respond(head); })) {
}

UpdateServer::~UpdateServer() {
  // Releasing first wakes any request blocked in Respond, so resetting the origin does not wait up
  // to a minute on it.
  Release();
  origin_.reset();
}

void UpdateServer::Put(const std::string& name, const std::string& body) {
  Answer("/update/" + name, HttpResponse(body));
}

void UpdateServer::Answer(const std::string& path, const std::string& response) {
  std::lock_guard<std::mutex> lock(mu_);
  responses_[path] = response;
}

void UpdateServer::Hold(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only one path can be held at a time. Clearing released_ means a Hold after an earlier Release
  // blocks again.
  hold_path_ = path;
  released_ = false;
}

void UpdateServer::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  released_ = true;
  released_cv_.notify_all();
}

std::string UpdateServer::base() const {
  return "http://127.0.0.1:" + std::to_string(origin_->port());
}

std::vector<std::string> UpdateServer::targets() {
  std::lock_guard<std::mutex> lock(mu_);
  return targets_;
}

int UpdateServer::CountOf(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  // The query is cut off before comparing, so "/update/a?v=1" and "/update/a?v=2" both count for
  // "/update/a".
  for (const std::string& t : targets_)
    if (t.substr(0, t.find('?')) == path) ++n;
  return n;
}

int UpdateServer::held() {
  std::lock_guard<std::mutex> lock(mu_);
  return held_;
}

std::string UpdateServer::last_head() {
  std::lock_guard<std::mutex> lock(mu_);
  return last_head_;
}

std::string UpdateServer::Respond(const std::string& head) {
  std::size_t start = head.find(' ') + 1;
  // The target is the text between the request line's first two spaces: "GET /update/x?v=3
  // HTTP/1.1" gives "/update/x?v=3".
  std::string target = head.substr(start, head.find(' ', start) - start);
  std::string path = target.substr(0, target.find('?'));
  std::unique_lock<std::mutex> lock(mu_);
  targets_.push_back(target);
  last_head_ = head;
  if (!hold_path_.empty() && path == hold_path_) {
    ++held_;
    // wait_for unlocks mu_ while waiting, so Release and the accessors still run. After a minute
    // the request is answered anyway.
    released_cv_.wait_for(lock, std::chrono::minutes(1), [&] { return released_; });
    --held_;
  }
  auto it = responses_.find(path);
  std::string response =
      it != responses_.end() ? it->second : HttpResponse("not here", "", "404 Not Found");
  // One request per connection: WinHTTP (Wine's at least) otherwise keeps
  // its pooled connection open long after its handles are closed, and the
  // server's end waits for it.
  return response.insert(response.find("\r\n") + 2, "Connection: close\r\n");
}

SlowRelay::SlowRelay(UpdateServer& server, std::string slow_path, std::size_t bytes, int step_ms)
    : server_port_(server.port()),
      slow_path_(std::move(slow_path)),
      bytes_(bytes),
      step_ms_(step_ms) {
  listener_ = os::Socket::Listen("127.0.0.1", 0, 16);
  port_ = listener_.LocalEndpoint().port;
  // Each accepted socket gets its own worker thread. The loop ends when stopping_ is set or Accept
  // returns an invalid socket after InterruptAccept. workers_ only grows under mu_.
  accept_thread_ = std::thread([this] {
    for (;;) {
      os::Socket s = listener_.Accept();
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_ || !s.valid()) return;
      workers_.emplace_back(
          [this, sock = std::make_shared<os::Socket>(std::move(s))] { Serve(std::move(*sock)); });
    }
  });
}

// Setting stopping_ and shutting the open client sockets lets the workers leave their blocking
// calls. The accept thread is joined before the workers, so workers_ no longer grows while it is
// walked.
SlowRelay::~SlowRelay() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (os::Socket* s : open_) s->Shutdown();
  }
  listener_.InterruptAccept();
  accept_thread_.join();
  for (std::thread& t : workers_) t.join();
}

std::string SlowRelay::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

// One request per connection, as the server closes after each answer.
void SlowRelay::Serve(os::Socket client) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    // The socket's address is registered so the destructor can shut it down. Exceptions are caught
    // below, so every path reaches the erase before client is destroyed.
    open_.push_back(&client);
  }
  try {
    std::string head;
    char buf[65536];
    while (head.find("\r\n\r\n") == std::string::npos) {
      std::ptrdiff_t n = client.Recv(buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("request cut short");
      head.append(buf, std::size_t(n));
    }
    std::size_t start = head.find(' ') + 1;
    std::string target = head.substr(start, head.find(' ', start) - start);
    const bool slow = target.substr(0, target.find('?')) == slow_path_;
    os::Socket server = os::Socket::Connect("127.0.0.1", server_port_, 5000);
    server.SendAll(head.data(), head.size());
    // The server keeps its end open: the response ends with its body.
    std::string response;
    std::size_t whole = std::string::npos;
    // whole stays npos until a Content-Length inside the head is seen. With "\r\n\r\n" at 100 and
    // Content-Length 10, whole is 100+4+10=114.
    while (response.size() < whole) {
      std::ptrdiff_t n = server.Recv(buf, sizeof buf);
      if (n <= 0) break;
      response.append(buf, std::size_t(n));
      std::size_t end = response.find("\r\n\r\n"), length = response.find("Content-Length: ");
      if (end != std::string::npos && length < end)
        whole = end + 4 + std::stoul(response.substr(length + 16));
    }
    // The header block goes at once, the body slowly: a stalled body is
    // what every client's transfer rules must catch.
    const std::size_t step = slow ? bytes_ : response.size();
    std::size_t at = slow ? response.find("\r\n\r\n") + 4 : 0;
    client.SendAll(response.data(), at);
    for (; at < response.size(); at += step) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Checking before each piece lets the destructor cut a long drip short.
        if (stopping_) break;
      }
      client.SendAll(response.data() + at, std::min(step, response.size() - at));
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(step_ms_));
    }
    client.ShutdownSend();
  } catch (...) {
  }
  std::lock_guard<std::mutex> lock(mu_);
  std::erase(open_, &client);
}

std::string Md5Hex(const std::string& bytes) { return publish::Md5Text(bytes); }

std::string Manifest(const std::string& entries, const std::string& root_attributes) {
  return publish::ManifestDocument(entries, root_attributes);
}

std::string Sha256Hex(const std::string& bytes) { return publish::Sha256Text(bytes); }

std::string Entry(const std::string& name, const std::string& path, const std::string& hash) {
  // The empty fourth value leaves out the second digest that StrongEntry fills in.
  return publish::ManifestEntry({name, path, hash, ""});
}

std::string StrongEntry(const std::string& name, const std::string& path,
                        const std::string& bytes) {
  return publish::ManifestEntry({name, path, Md5Hex(bytes), Sha256Hex(bytes)});
}

}  // namespace test
