// Helpers for the core suite: temporary folders, version map files, a small
// origin server and a SOCKS client, all on loopback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/socket.h"

namespace test {

// A version map file's bytes: the 4-byte length (the text's unless given),
// then the text compressed as one zlib stream.
std::string VersionMapBytes(const std::string& text,
                            std::optional<std::int64_t> declared = std::nullopt);

// The cache folder of each extension the launcher stores, as the players'
// caches are laid out: the proxy's own table must say the same.
struct CacheFolder {
  const char* extension;
  const char* folder;
};
inline constexpr CacheFolder kCacheFolders[] = {
    {".jpg", "Baseui"}, {".png", "Images"}, {".conf", "Main"}, {".dat", "Animation"},
    {".mmp", "Main"},   {".swf", "Main"},   {".atf", "Map"},
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  // The folder's path, ending in a separator.
  const std::string& path() const { return path_; }
  std::string File(const std::string& relative) const;
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Adds or removes all write permission (the read-only attribute on Windows).
void SetReadOnly(const std::string& path, bool read_only);

// Reads until the peer closes or nothing arrives for timeout_ms.
std::string ReadUntilClosed(os::Socket& s, int timeout_ms = 10000);
// Reads exactly n bytes (fewer when the peer closes or times out).
std::string ReadExactly(os::Socket& s, std::size_t n, int timeout_ms = 10000);
// True when the peer closes within timeout_ms, with no byte arriving first.
bool ClosedWithoutData(os::Socket& s, int timeout_ms = 10000);

// One HTTP response whose body is delimited by Content-Length.
struct Response {
  std::string head;  // status line and header lines, with the empty line
  std::string body;
};
Response ReadResponse(os::Socket& s);

// Sends a SOCKS4 request and reads the 8-byte reply.
struct SocksReply {
  bool complete = false;
  std::uint8_t version = 0xFF, code = 0;
  std::uint16_t port = 0;
  std::string address;
};
std::string Socks4Request(std::uint8_t command, std::uint16_t port, const std::string& ipv4,
                          const std::string& user_id = "", const std::string* host = nullptr);
SocksReply ReadSocksReply(os::Socket& s, int timeout_ms = 10000);
os::Socket Connect(std::uint16_t port);
// Opens a SOCKS4 CONNECT through the proxy to 127.0.0.1:dest_port; the reply
// must grant it.
os::Socket SocksConnect(std::uint16_t proxy_port, std::uint16_t dest_port);

// A small HTTP origin on 127.0.0.1. Each connection reads request header
// blocks (and bodies by Content-Length) and answers each with what the
// responder returns; every byte received is recorded.
class Origin {
 public:
  using Responder = std::function<std::string(const std::string& request_head)>;
  // A response that ends with this is sent without it, and the connection
  // then closes; an empty response closes it at once.
  static constexpr const char* kCloseAfter = "\x01close";
  // Listens on address:port (0: a free one); another loopback address can
  // take a port that one on 127.0.0.1 has, as a second server on it.
  explicit Origin(Responder responder, const std::string& address = "127.0.0.1",
                  std::uint16_t port = 0);
  ~Origin();
  std::uint16_t port() const { return port_; }
  std::string received();
  int requests();
  // Connections accepted, used or not.
  int connections();
  // Echo mode: every byte that arrives is sent back (for non-HTTP traffic).
  static std::unique_ptr<Origin> Echo();

 private:
  Origin() = default;
  void Start(bool echo, const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  void ServeOne(os::Socket s, bool echo);

  Responder responder_;
  os::Socket listener_;
  std::uint16_t port_ = 0;
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<os::Socket*> open_;
  std::string received_;
  int requests_ = 0;
  int connections_ = 0;
  bool stopping_ = false;
};

// An HTTP response with a body and the given extra header lines.
std::string HttpResponse(const std::string& body, const std::string& extra_headers = "",
                         const std::string& status = "200 OK");

}  // namespace test
