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

#include "cacheproxy/IdSocks4CacheServer.h"
#include "proxy_fuzz_support.h"

namespace {

using namespace cacheproxy;
using namespace fuzz_support;

// Requests naming the origin, which is where they are sent: hits and
// captures as the resource server's.
std::string Requests(std::uint16_t origin_port) {
  std::string host = "Host: 127.0.0.1:" + std::to_string(origin_port) + "\r\n";
  return "GET /res/123/ui/main.swf HTTP/1.1\r\n" + host + "\r\n" +
         "GET /res/123/ui/other.swf HTTP/1.1\r\n" + host + "\r\n" +
         "GET /res/123/ui/main.swf HTTP/1.1\r\n" + host + "\r\n" +
         "HEAD /a.js HTTP/1.1\r\n\r\n"
         "GET /res/123/ui/other.swf HTTP/1.1\r\nConnection: close\r\n\r\n";
}

struct Harness {
  Harness() {
    // /ui/other.swf is indexed but not cached: a miss that may be stored.
    root = MakeCacheRoot("origin_relay_fuzz",
                         HashCacheKey("/ui/other.swf") + "=" + Crc("other") + "\r\n");
    os::InitSockets();
    origin = os::Socket::Listen("127.0.0.1", 0, 16);
    origin_port = origin.LocalEndpoint().port;
    origin_thread = std::thread([this] { Serve(); });
    requests = Requests(origin_port);
    server = std::make_unique<TIdSocks4CacheServer>(root.string() + "/", "127.0.0.1/res/");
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
  std::string requests;
  std::unique_ptr<TIdSocks4CacheServer> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness* harness = new Harness;  // its origin thread runs to the end
  {
    std::lock_guard<std::mutex> lock(harness->mu);
    harness->current.assign(reinterpret_cast<const char*>(data), size);
  }
  Browse(harness->server->BoundPort(), harness->origin_port, harness->requests, 8);
  for (int i = 0; i < 500 && harness->server->ConnectionCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (harness->server->ConnectionCount() > 0) __builtin_trap();
  return 0;
}
