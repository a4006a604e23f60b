// The request loop against an origin whose answers are the input: a kept
// browser connection sends pipelined hits and misses, and every origin
// connection gets the input bytes and then the origin's close. It reaches
// response framing (lengths, chunks, close-delimited bodies), captures and
// the fall-back to plain relay. Each connection must end, and the proxy
// must stay free of connections between inputs.
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "IdSocks4CacheServer.h"

namespace {

using namespace cacheproxy;

constexpr const char* kCached = "cached resource bytes";
constexpr const char* kRequests =
    "GET /res/123/ui/main.swf HTTP/1.1\r\nHost: cdn.game\r\n\r\n"
    "GET /res/123/ui/other.swf HTTP/1.1\r\nHost: cdn.game\r\n\r\n"
    "GET /res/123/ui/main.swf HTTP/1.1\r\nHost: cdn.game\r\n\r\n"
    "HEAD /a.js HTTP/1.1\r\n\r\n"
    "GET /res/123/ui/other.swf HTTP/1.1\r\nConnection: close\r\n\r\n";

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string VersionMap(const std::string& text) {
  uLongf size = compressBound(uLong(text.size()));
  std::string out(4 + size, '\0');
  for (int i = 0; i < 4; ++i) out[std::size_t(i)] = char(text.size() >> (8 * i));
  compress(reinterpret_cast<Bytef*>(&out[4]), &size, reinterpret_cast<const Bytef*>(text.data()),
           uLong(text.size()));
  out.resize(4 + size);
  return out;
}

std::string Crc(const std::string& s) {
  return FormatChecksum(
      std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size()))));
}

struct Harness {
  Harness() {
    root = std::filesystem::temp_directory_path() /
           ("origin_relay_fuzz_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(root / "Main");
    Write(root / "Main" / "FC5CE137", kCached);  // /ui/main.swf
    // /ui/other.swf is indexed but not cached: a miss that may be stored.
    Write(root / "filesversion.dat",
          VersionMap("FC5CE137=" + Crc(kCached) + "\r\n" + HashCacheKey("/ui/other.swf") + "=" +
                     Crc("other") + "\r\n"));
    Write(root / "filesversion_map.dat", "");
    os::InitSockets();
    origin = os::Socket::Listen("127.0.0.1", 0, 16);
    origin_port = origin.LocalEndpoint().port;
    origin_thread = std::thread([this] { Serve(); });
    server = std::make_unique<TIdSocks4CacheServer>(root.string() + "/", "/res/");
    server->ClientFirstPorts = {origin_port};
    server->Activate("127.0.0.1", 0);
  }
  // Each origin connection: the answer bytes as soon as a request arrives, then the close.
  void Serve() {
    for (;;) {
      os::Socket s = origin.Accept();
      if (!s.valid()) continue;
      char buf[4096];
      if (os::WaitReadable({&s}, 2000) == 0 || s.Recv(buf, sizeof buf) <= 0) continue;
      std::string answer;
      {
        std::lock_guard<std::mutex> lock(mu);
        answer = current;
      }
      try {
        s.SendAll(answer.data(), answer.size());
      } catch (const os::SocketError&) {
      }
      s.ShutdownSend();
      while (os::WaitReadable({&s}, 200) != 0 && s.Recv(buf, sizeof buf) > 0) {
      }
    }
  }
  std::filesystem::path root;
  os::Socket origin;
  std::uint16_t origin_port = 0;
  std::thread origin_thread;
  std::mutex mu;
  std::string current;
  std::unique_ptr<TIdSocks4CacheServer> server;
};

void Browse(std::uint16_t proxy, std::uint16_t dest) {
  os::Socket s = os::Socket::Connect("127.0.0.1", proxy, 5000);
  const char request[] = {4, 1, char(dest >> 8), char(dest & 0xFF), 127, 0, 0, 1, 0};
  s.SendAll(request, sizeof request);
  try {
    s.SendAll(kRequests, std::char_traits<char>::length(kRequests));
  } catch (const os::SocketError&) {
  }
  s.ShutdownSend();
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < deadline) {
    if (os::WaitReadable({&s}, 1000) == 0) continue;
    if (s.Recv(buf, sizeof buf) <= 0) return;
  }
  __builtin_trap();  // the proxy never ended the connection
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness* harness = new Harness;  // its origin thread runs to the end
  {
    std::lock_guard<std::mutex> lock(harness->mu);
    harness->current.assign(reinterpret_cast<const char*>(data), size);
  }
  Browse(harness->server->BoundPort(), harness->origin_port);
  for (int i = 0; i < 500 && harness->server->ConnectionCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (harness->server->ConnectionCount() > 0) __builtin_trap();
  return 0;
}
