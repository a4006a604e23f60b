// cacheproxy: the launcher's caching SOCKS4 proxy on its own, for
// development, tests and benchmarks.
//
//   cacheproxy --cache-root DIR [--port N] [--cdn-fragment HOST[:PORT][/PATH]]
//              [--client-first-port N]... [--max-capture-bytes N]
//
// The fragment names the resource servers (the build's by default): a
// response is cached only when its request names such a server and its
// connection really goes there. A body larger than N bytes (the build's
// limit by default) is relayed but not stored.
// A client-first port (the build's own ones always) is one where a CONNECT
// is granted at once and the origin connected only when a request needs it;
// tests and benchmarks name the port of their own origin.
// Prints "listening 127.0.0.1:PORT" once it accepts connections. SIGHUP
// reloads the version index; SIGINT and SIGTERM end it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cacheproxy/IdSocks4CacheServer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>

#include <csignal>
#endif

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: cacheproxy --cache-root DIR [--port N] [--cdn-fragment HOST[:PORT][/PATH]] "
               "[--client-first-port N]... [--max-capture-bytes N]\n");
  return 2;
}

bool ParsePort(const std::string& text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 65535) return false;
  port = std::uint16_t(v);
  return true;
}

bool ParseSize(const std::string& text, std::uint64_t& size) {
  if (text.empty() || text.size() > 18) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  size = v;
  return true;
}

#ifdef _WIN32
HANDLE g_stop = nullptr;
BOOL WINAPI OnConsoleEvent(DWORD) {
  SetEvent(g_stop);
  return TRUE;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::string cache_root;
  std::uint16_t port = 0;
  std::string fragment = cacheproxy::TIdCustomSocksServer::DefaultCdnHostFragment();
  std::vector<std::uint16_t> client_first =
      cacheproxy::TIdSocks4CacheServer::DefaultClientFirstPorts();
  std::uint64_t max_capture = cacheproxy::TIdCustomSocksServer::DefaultMaxCaptureBytes();
  bool have_root = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--cache-root") {
      cache_root = value;
      have_root = !value.empty();
    } else if (arg == "--port") {
      if (!ParsePort(value, port)) return Usage();
    } else if (arg == "--client-first-port") {
      std::uint16_t extra = 0;
      if (!ParsePort(value, extra)) return Usage();
      client_first.push_back(extra);
    } else if (arg == "--cdn-fragment") {
      // Without a host it would name no server, and nothing would be cached.
      if (!cacheproxy::ParseCdnFragment(value)) {
        std::fprintf(stderr, "cacheproxy: --cdn-fragment needs a host: HOST[:PORT][/PATH]\n");
        return Usage();
      }
      fragment = value;
    } else if (arg == "--max-capture-bytes") {
      if (!ParseSize(value, max_capture)) return Usage();
    } else {
      return Usage();
    }
  }
  if (!have_root) return Usage();
  if (cache_root.back() != '/' && cache_root.back() != '\\') cache_root += os::kPathSeparator;

#ifndef _WIN32
  // Signals are taken by sigwait below; block them before any thread starts
  // so that every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
#endif

  try {
    cacheproxy::TIdSocks4CacheServer server(cache_root, fragment);
    server.ClientFirstPorts = client_first;
    server.MaxCaptureBytes = max_capture;
    server.Activate("127.0.0.1", port);
    std::printf("listening 127.0.0.1:%u\n", unsigned(server.BoundPort()));
    std::fflush(stdout);
#ifdef _WIN32
    g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    WaitForSingleObject(g_stop, INFINITE);
#else
    for (;;) {
      int sig = 0;
      sigwait(&signals, &sig);
      if (sig != SIGHUP) break;
      try {
        server.RefreshCacheIndex();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "cacheproxy: reload failed: %s\n", e.what());
      }
    }
#endif
    server.Deactivate();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cacheproxy: %s\n", e.what());
    return 1;
  }
  return 0;
}
