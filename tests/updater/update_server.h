// A stand-in update server on loopback: files under "/update/", answers by
// path, and requests that can be held until the test lets them go.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "test_support.h"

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

std::string Md5Hex(const std::string& bytes);

// A manifest whose root holds the given entries.
std::string Manifest(const std::string& entries);
// One entry with its values as attributes.
std::string Entry(const std::string& name, const std::string& path, const std::string& hash);

}  // namespace test
