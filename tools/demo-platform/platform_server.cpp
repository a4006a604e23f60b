#include "platform_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "game_assets.h"
#include "tools/publish/publish_files.h"

namespace demo {

namespace {

std::string ContentType(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "application/javascript; charset=utf-8";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg") return "image/jpeg";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".xml") return "text/xml";
  // Settings, animation data, version maps and executables go out as bytes:
  // a compressed body would land in the launcher's cache and never match its
  // checksum.
  return "application/octet-stream";
}

std::string HttpDate(std::filesystem::file_time_type time) {
  auto system = std::chrono::file_clock::to_sys(time);
  std::time_t t = std::chrono::system_clock::to_time_t(system);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// A relative path from an address: no "..", no empty or hidden parts.
bool IsSafeRelative(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part.front() == '.' || part.find('\\') != std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

// Why a bind failed, asked of the system with a plain socket.
std::string BindFailure(std::uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return std::strerror(errno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int err = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  close(s);
  if (err == EADDRINUSE) return "the port is in use by another program";
  return err ? std::strerror(err) : "the server could not listen";
}

}  // namespace

PlatformServer::PlatformServer(PlatformFolders folders)
    : folders_(std::move(folders)), server_(std::make_unique<httplib::Server>()) {
  // Browsers keep idle connections open; enough workers that they never hold
  // up the game's resource requests.
  server_->new_task_queue = [] { return new httplib::ThreadPool(48); };
  server_->set_keep_alive_timeout(3);
  // Reuse of the address after a restart, but never a port that another
  // server listens on (httplib's default would share it through SO_REUSEPORT).
  server_->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->set_logger(
      [this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
  Routes();
}

PlatformServer::~PlatformServer() = default;

std::uint16_t PlatformServer::Bind(std::uint16_t port) {
  int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                        : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0)
    throw ListenError("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                      BindFailure(port));
  return std::uint16_t(bound);
}

void PlatformServer::Run() { server_->listen_after_bind(); }
void PlatformServer::Stop() { server_->stop(); }

void PlatformServer::Routes() {
  httplib::Server& s = *server_;
  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/controller/client.php?game_id=1");
  });
  s.Get("/controller/client.php", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("game_id") != "1") {
      res.status = 404;
      res.set_content("no such game", "text/plain; charset=utf-8");
      return;
    }
    ServePage("launcher.html", res);
  });
  // The enter control's address carries "wd_entergame=1": the launcher opens
  // its game window on it; a plain browser simply shows the game.
  s.Get("/game/play.php",
        [this](const httplib::Request&, httplib::Response& res) { ServePage("game.html", res); });
  // "close=true" ends the launcher before the request is made; a plain
  // browser gets a page that says goodbye.
  s.Get("/game/logout.php",
        [this](const httplib::Request&, httplib::Response& res) { ServePage("logout.html", res); });
  s.Get("/site/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.matches[1];
    if (!IsSafeRelative(rel)) return void(res.status = 404);
    ServeFile(folders_.site + "/" + rel, res);
  });
  s.Get("/res/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.matches[1];
    if (!IsSafeRelative(rel)) return void(res.status = 404);
    ServeFile(folders_.data + "/res/" + rel, res);
  });
  s.Get("/update/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.matches[1];
    if (!IsSafeRelative(rel) || rel.find('/') != std::string::npos) return void(res.status = 404);
    ServeFile(folders_.data + "/update/" + rel, res);
  });
  // The game reports its first frame here; the request log keeps the figure.
  s.Get("/stats/(.+)", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
}

void PlatformServer::ServePage(const std::string& file, httplib::Response& res) {
  try {
    std::string page = publish::ReadWholeFile(folders_.site + "/" + file);
    const std::string marker = "{{RES}}";
    std::string base = "/res/" + std::to_string(kResourceVersion) + "/";
    for (std::size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at))
      page.replace(at, marker.size(), base);
    res.set_header("Cache-Control", "no-store");
    res.set_content(page, "text/html; charset=utf-8");
  } catch (const std::exception&) {
    res.status = 500;
    res.set_content("the page " + file + " is missing from the site folder", "text/plain");
  }
}

void PlatformServer::ServeFile(const std::string& path, httplib::Response& res) {
  std::error_code ec;
  auto time = std::filesystem::last_write_time(path, ec);
  if (ec || !std::filesystem::is_regular_file(path, ec)) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  try {
    res.set_header("Last-Modified", HttpDate(time));
    res.set_content(publish::ReadWholeFile(path), ContentType(path));
  } catch (const std::exception&) {
    res.status = 404;
  }
}

void PlatformServer::Log(const httplib::Request& req, const httplib::Response& res) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::string line = std::to_string(ms) + " " + req.method + " " + req.target + " " +
                     std::to_string(res.status) + " " + std::to_string(res.body.size()) + "\n";
  std::lock_guard<std::mutex> lock(log_mu_);
  std::ofstream out(folders_.data + "/requests.log", std::ios::app | std::ios::binary);
  out << line;
}

}  // namespace demo
