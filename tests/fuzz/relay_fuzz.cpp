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

#include "IdSocks4CacheServer.h"

namespace {

using namespace cacheproxy;

constexpr const char* kCached = "cached resource bytes";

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

struct Harness {
  Harness() {
    root = std::filesystem::temp_directory_path() /
           ("relay_fuzz_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(root / "Main");
    Write(root / "Main" / "FC5CE137", kCached);  // /res/123/ui/main.swf
    std::string crc = FormatChecksum(std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(kCached), uInt(std::string_view(kCached).size()))));
    Write(root / "filesversion.dat", VersionMap("FC5CE137=" + crc + "\r\n"));
    Write(root / "filesversion_map.dat", "");
    os::InitSockets();
    gone_port = os::Socket::Listen("127.0.0.1", 0, 1).LocalEndpoint().port;
    server = std::make_unique<TIdSocks4CacheServer>(root.string() + "/", "/res/");
    server->ClientFirstPorts = {gone_port};
    server->Activate("127.0.0.1", 0);
  }
  std::filesystem::path root;
  std::uint16_t gone_port = 0;
  std::unique_ptr<TIdSocks4CacheServer> server;
};

// One browser connection: the request, the bytes, the end of sending, then
// everything until the proxy closes (bounded).
void Browse(std::uint16_t proxy, std::uint16_t dest, std::string_view bytes) {
  os::Socket s = os::Socket::Connect("127.0.0.1", proxy, 5000);
  const char request[] = {4, 1, char(dest >> 8), char(dest & 0xFF), 127, 0, 0, 1, 0};
  s.SendAll(request, sizeof request);
  try {
    s.SendAll(bytes.data(), bytes.size());
  } catch (const os::SocketError&) {
    // The proxy may close first (after its own answer).
  }
  s.ShutdownSend();
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (os::WaitReadable({&s}, 1000) == 0) continue;
    if (s.Recv(buf, sizeof buf) <= 0) return;
  }
  __builtin_trap();  // the proxy never ended the connection
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::uint16_t proxy = harness.server->BoundPort();
  std::thread other([&] { Browse(proxy, harness.gone_port, bytes); });
  Browse(proxy, harness.gone_port, bytes);
  other.join();
  for (int i = 0; i < 500 && harness.server->ConnectionCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (harness.server->ConnectionCount() > 0) __builtin_trap();
  return 0;
}
