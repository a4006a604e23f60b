#include "update_server.h"

#include <chrono>

#include "local_hash.h"

namespace test {

UpdateServer::UpdateServer()
    : origin_(std::make_unique<Origin>([this](const std::string& head) { return Respond(head); })) {
}

UpdateServer::~UpdateServer() {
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
  std::string target = head.substr(start, head.find(' ', start) - start);
  std::string path = target.substr(0, target.find('?'));
  std::unique_lock<std::mutex> lock(mu_);
  targets_.push_back(target);
  last_head_ = head;
  if (!hold_path_.empty() && path == hold_path_) {
    ++held_;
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

std::string Md5Hex(const std::string& bytes) {
  std::unique_ptr<seam::Md5> md5 = seam::CreateMd5();
  md5->Update(bytes.data(), bytes.size());
  return lal_Update::DigestText(md5->Finish());
}

std::string Manifest(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<update>\r\n" + entries + "</update>\r\n";
}

namespace {

std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "&#10;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string Entry(const std::string& name, const std::string& path, const std::string& hash) {
  return "  <file name=\"" + Escaped(name) + "\" path=\"" + Escaped(path) + "\" hash=\"" +
         Escaped(hash) + "\"/>\r\n";
}

}  // namespace test
