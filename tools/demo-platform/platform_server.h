// The demo platform's web server: the launcher page, the game page, the game
// resources under their version folder, the update server's files, and a
// log of every request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace demo {

struct ListenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PlatformFolders {
  std::string site;  // the shipped pages, scripts and styles
  std::string data;  // res/, update/ and requests.log
};

class PlatformServer {
 public:
  explicit PlatformServer(PlatformFolders folders);
  ~PlatformServer();

  // Binds 127.0.0.1:port (0: the system chooses); throws ListenError with
  // the reason (a port in use says so).
  std::uint16_t Bind(std::uint16_t port);
  // Serves until Stop.
  void Run();
  void Stop();

 private:
  void Routes();
  void ServePage(const std::string& file, httplib::Response& res);
  void ServeFile(const std::string& path, httplib::Response& res);
  void Log(const httplib::Request& req, const httplib::Response& res);

  PlatformFolders folders_;
  std::unique_ptr<httplib::Server> server_;
  std::mutex log_mu_;
};

}  // namespace demo
