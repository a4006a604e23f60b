// The relay as browsers drive it, on real loopback sockets, with the input
// as what the browser sends: two connections at once, each a CONNECT to a
// client-first port whose origin is gone. It reaches the early grant, hits
// served to both readers of one cache file, the 502 for requests that need
// the origin, the close after the proxy's own answers, and first bytes that
// only look like a request, kept connections and pipelined requests. Each
// connection must end, and the proxy must stay free of connections between
// inputs.
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "cacheproxy/IdSocks4CacheServer.h"
#include "proxy_fuzz_support.h"

namespace {

using namespace cacheproxy;
using namespace fuzz_support;

struct Harness {
  Harness() {
    root = MakeCacheRoot("relay_fuzz", "");
    os::InitSockets();
    gone_port = os::Socket::Listen("127.0.0.1", 0, 1).LocalEndpoint().port;
    server = std::make_unique<TIdSocks4CacheServer>(root.string() + "/", "127.0.0.1/res/");
    server->ClientFirstPorts = {gone_port};
    server->Activate("127.0.0.1", 0);
  }
  std::filesystem::path root;
  std::uint16_t gone_port = 0;
  std::unique_ptr<TIdSocks4CacheServer> server;
};

// One browser connection: the request, the bytes, the end of sending, then
// everything until the proxy closes (bounded).
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::uint16_t proxy = harness.server->BoundPort();
  std::thread other([&] { Browse(proxy, harness.gone_port, bytes, 5); });
  Browse(proxy, harness.gone_port, bytes, 5);
  other.join();
  for (int i = 0; i < 500 && harness.server->ConnectionCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (harness.server->ConnectionCount() > 0) __builtin_trap();
  return 0;
}
