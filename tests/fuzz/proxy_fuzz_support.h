// What the relay fuzzers share: a cache root with one cached file and its
// version map, and a browser that sends its bytes over SOCKS4 and waits for
// the proxy to end the connection.
#pragma once

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cacheproxy/IdSocks4CacheServer.h"

namespace fuzz_support {

// Stored under the key of /ui/main.swf, the one file both fuzzers serve.
inline constexpr const char* kCached = "cached resource bytes";
inline constexpr const char* kCachedKey = "FC5CE137";

inline void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string VersionMap(const std::string& text) {
  uLongf size = compressBound(uLong(text.size()));
  std::string out(4 + size, '\0');
  for (int i = 0; i < 4; ++i) out[std::size_t(i)] = char(text.size() >> (8 * i));
  compress(reinterpret_cast<Bytef*>(&out[4]), &size, reinterpret_cast<const Bytef*>(text.data()),
           uLong(text.size()));
  out.resize(4 + size);
  return out;
}

inline std::string Crc(std::string_view s) {
  return cacheproxy::FormatChecksum(
      std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size()))));
}

// A fresh cache root named after the fuzzer, the cached file in Main and a
// first map whose further lines the fuzzer gives.
inline std::filesystem::path MakeCacheRoot(const std::string& name, const std::string& more_lines) {
  std::filesystem::path root =
      std::filesystem::temp_directory_path() /
      (name + "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(root / "Main");
  Write(root / "Main" / kCachedKey, kCached);
  Write(root / "filesversion.dat",
        VersionMap(std::string(kCachedKey) + "=" + Crc(kCached) + "\r\n" + more_lines));
  Write(root / "filesversion_map.dat", "");
  return root;
}

// A SOCKS4 CONNECT to 127.0.0.1:dest, then the bytes and the end of sending.
// The proxy must end the connection within the time given.
inline void Browse(std::uint16_t proxy, std::uint16_t dest, std::string_view bytes, int seconds) {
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (os::WaitReadable({&s}, 1000) == 0) continue;
    if (s.Recv(buf, sizeof buf) <= 0) return;
  }
  __builtin_trap();  // the proxy never ended the connection
}

}  // namespace fuzz_support
