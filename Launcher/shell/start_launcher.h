// The program entry's logic. RunLauncher runs the launcher on a platform:
// the tray's sink, the windows in their order, the message loop, and the
// windows' end. StartLauncher is the one way a program starts it: open the
// platform's backend, put the front end's own layer over it where it has
// one, and run the launcher with the shipping services. The product, the
// display tests' rig and the Windows whole-program test differ only in the
// options they pass. StartLauncher is inline, so that the shell itself stays
// free of any backend: only the programs that call it link one.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Main.h"
#include "seam/backend.h"
#include "seam/platform.h"

namespace shell {

inline constexpr const char* kApplicationTitle = "Thornvale";

// The platform's launcher page for a game: host, fixed path, game number.
std::string LauncherPageUrl(const std::string& host, const std::string& game_number);

// The shipping services: the launcher page of the build settings, the cache
// proxy beside the executable, purging the platform's browser cache, and the
// self-updater's end of the process and its question to the player.
ShellServices StandardServices(seam::Platform platform, UpdateCheckFn run_update_check);

int RunLauncher(seam::Platform platform, const ShellServices& services);

// A front end's layer over the backend's platform (tests watch or drive
// it); it lives while the launcher runs and goes before the backend.
class PlatformLayer {
 public:
  virtual ~PlatformLayer() = default;
  virtual seam::Platform Services() = 0;
};

struct LaunchOptions {
  // The self-updater's check; empty: none runs.
  UpdateCheckFn run_update_check;
  // Empty: the launcher page of the build settings.
  std::string launcher_page_url;
  // Empty: the backend's platform as it is.
  std::function<std::unique_ptr<PlatformLayer>(seam::Platform)> layer;
};

// The process's exit code: 1 when the platform cannot be used.
inline int StartLauncher(const LaunchOptions& options) {
  std::string error;
  std::unique_ptr<seam::Backend> backend = seam::OpenBackend(error);
  if (!backend) {
    std::fprintf(stderr, "launcher: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<PlatformLayer> layer =
      options.layer ? options.layer(backend->Services()) : nullptr;
  seam::Platform platform = layer ? layer->Services() : backend->Services();
  ShellServices services = StandardServices(platform, options.run_update_check);
  if (!options.launcher_page_url.empty()) services.LauncherPageUrl = options.launcher_page_url;
  const int code = RunLauncher(platform, services);
  layer.reset();
  return code;
}

}  // namespace shell
