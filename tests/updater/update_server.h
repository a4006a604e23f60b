// A stand-in update server on loopback: files under "/update/", answers by
// path, and requests that can be held until the test lets them go.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/test_support.h"

namespace test {

class UpdateServer {
 public:
  UpdateServer();
  ~UpdateServer();

  // Serves body at "/update/" + name (any query ignored).
  void Put(const std::string& name, const std::string& body);
  // Answers path (with "/update/", without query) with this whole response.
  void Answer(const std::string& path, const std::string& response);
  // Requests for path wait until Release (or a minute passes).
  void Hold(const std::string& path);
  void Release();

  std::string base() const;  // http://127.0.0.1:PORT
  std::uint16_t port() const { return origin_->port(); }
  // Request targets in arrival order ("/update/update_new.xml?v=12").
  std::vector<std::string> targets();
  int CountOf(const std::string& path);
  // Requests that have arrived at a held path and wait.
  int held();
  std::string last_head();

 private:
  std::string Respond(const std::string& head);

  std::mutex mu_;
  std::condition_variable released_cv_;
  std::map<std::string, std::string> responses_;
  std::string hold_path_;
  bool released_ = false;
  int held_ = 0;
  std::vector<std::string> targets_;
  std::string last_head_;
  std::unique_ptr<Origin> origin_;
};

// A relay in front of an UpdateServer that sends the bodies of the answers
// for one path slowly: bytes at a time, one step apart. Everything else
// passes at once.
class SlowRelay {
 public:
  SlowRelay(UpdateServer& server, std::string slow_path, std::size_t bytes, int step_ms);
  ~SlowRelay();
  std::string base() const;  // http://127.0.0.1:PORT

 private:
  void Serve(os::Socket client);

  std::uint16_t server_port_;
  std::string slow_path_;
  std::size_t bytes_;
  int step_ms_;
  os::Socket listener_;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<os::Socket*> open_;
  std::vector<std::thread> workers_;
  std::thread accept_thread_;
};

std::string Md5Hex(const std::string& bytes);
std::string Sha256Hex(const std::string& bytes);

// A manifest whose root holds the given entries; root_attributes (such as
// serial="3") go into the root's start tag.
std::string Manifest(const std::string& entries, const std::string& root_attributes = "");
// One entry with its values as attributes.
std::string Entry(const std::string& name, const std::string& path, const std::string& hash);
// One entry for these bytes with both digests.
std::string StrongEntry(const std::string& name, const std::string& path, const std::string& bytes);

}  // namespace test
