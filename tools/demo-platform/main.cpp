// demo-platform: a stand-in for the game platform's web servers on loopback,
// so the launcher runs end to end on one machine.
//
//   demo-platform [--port N] [--data DIR] [--site DIR] [--signing-key PEM]
//       serves the launcher page, the game page, the game's resources and the
//       update server on 127.0.0.1:N (8680; 0: the system chooses) and prints
//       "listening http://127.0.0.1:PORT". The first start draws the game's
//       resources into DIR/res and writes the version maps and the manifest
//       into DIR/update; every request is logged to DIR/requests.log.
//   demo-platform [--data DIR] [--signing-key PEM] --publish PATH
//       puts a launcher build on the update server.
//   demo-platform [--data DIR] [--signing-key PEM] --refresh-maps
//       rewrites the version maps from the resources as they are now.
// With --signing-key (an ECDSA P-256 private key) every manifest written is
// signed ("update_new.xml.sig"), as the launcher's built-in key requires.
//
// SIGINT and SIGTERM end the server.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "game_assets.h"
#include "platform_server.h"
#include "tools/publish/update_folder.h"
#include "tools/publish/version_maps.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::uint16_t port = 8680;
  std::string data, site, publish, signing_key;
  bool refresh_maps = false;
};

int Usage() {
  std::fprintf(stderr,
               "usage: demo-platform [--port N] [--data DIR] [--site DIR] [--signing-key PEM]\n"
               "       demo-platform [--data DIR] [--signing-key PEM] --publish LAUNCHER_BUILD\n"
               "       demo-platform [--data DIR] [--signing-key PEM] --refresh-maps\n");
  return 2;
}

bool ParsePort(const std::string& text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long v = std::stoul(text);
  if (v > 65535) return false;
  port = std::uint16_t(v);
  return true;
}

// Beside the program in the build tree: bin/demo-platform, share/... and the
// data folder demo-platform/.
fs::path BuildRoot() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path().parent_path();
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--refresh-maps") {
      o.refresh_maps = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (arg == "--port") {
      if (!ParsePort(value, o.port)) return false;
    } else if (arg == "--data") {
      o.data = value;
    } else if (arg == "--site") {
      o.site = value;
    } else if (arg == "--publish") {
      o.publish = value;
    } else if (arg == "--signing-key") {
      o.signing_key = value;
    } else {
      return false;
    }
  }
  if (o.data.empty()) o.data = (BuildRoot() / "demo-platform").string();
  if (o.site.empty()) o.site = (BuildRoot() / "share" / "demo-platform" / "site").string();
  return true;
}

std::string ResourceFolder(const Options& o) {
  return o.data + "/res/" + std::to_string(demo::kResourceVersion);
}

void RefreshMaps(const Options& o) {
  fs::create_directories(o.data + "/update");
  publish::WriteVersionMaps(ResourceFolder(o), demo::GameAssetPaths(), o.data + "/update");
  publish::WriteManifest(o.data + "/update", o.signing_key);
}

// Draws the resources on the first start (or when they were removed), then
// brings the maps and the manifest in line with them.
void PrepareData(const Options& o) {
  if (!fs::exists(ResourceFolder(o) + "/conf/assets.conf")) {
    std::printf("drawing the game's resources into %s\n", ResourceFolder(o).c_str());
    std::fflush(stdout);
    demo::WriteGameAssets(ResourceFolder(o));
  }
  RefreshMaps(o);
}

int Serve(const Options& o) {
  if (!fs::exists(o.site + "/launcher.html")) {
    std::fprintf(stderr,
                 "demo-platform: the site folder %s is missing or incomplete (no launcher.html); "
                 "it is built with the demo-platform target, or give --site DIR\n",
                 o.site.c_str());
    return 1;
  }
  demo::PlatformServer server({o.site, o.data});
  std::uint16_t port = server.Bind(o.port);
  PrepareData(o);

  // Signals are taken by one thread that stops the server.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    server.Stop();
  });
  std::printf("listening http://127.0.0.1:%u\n", unsigned(port));
  std::printf("launcher page: http://127.0.0.1:%u/controller/client.php?game_id=1\n",
              unsigned(port));
  std::printf("request log: %s/requests.log\n", o.data.c_str());
  std::fflush(stdout);
  server.Run();
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return Usage();
  try {
    fs::path parent = fs::absolute(o.data).parent_path();
    if (!fs::is_directory(parent)) {
      std::fprintf(stderr, "demo-platform: the folder %s for the data folder does not exist\n",
                   parent.string().c_str());
      return 1;
    }
    fs::create_directories(o.data);
    if (!o.publish.empty()) {
      PrepareData(o);
      publish::PublishLauncher(o.publish, o.data + "/update", o.signing_key);
      std::printf("published %s on the update server\n", o.publish.c_str());
      return 0;
    }
    if (o.refresh_maps) {
      PrepareData(o);
      std::printf("version maps rewritten in %s/update\n", o.data.c_str());
      return 0;
    }
    return Serve(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo-platform: %s\n", e.what());
    return 1;
  }
}
