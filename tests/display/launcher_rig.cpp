// The launcher as the display tests start it: the program entry's code on
// the gtk backend, with the launcher page and the update server given on
// the command line (the product has them compiled in). No update check runs
// unless an update server is given.
#include <cstdio>
#include <string>

#include "Launcher.h"
#include "lal_Update.h"
#include "seam/backend.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: launcher PAGE_URL\n");
    return 2;
  }
  std::string error;
  std::unique_ptr<seam::Backend> backend = seam::OpenBackend(error);
  if (!backend) {
    std::fprintf(stderr, "launcher: %s\n", error.c_str());
    return 1;
  }
  seam::Platform platform = backend->Services();
  shell::ShellServices services = shell::StandardServices(platform, {});
  services.LauncherPageUrl = argv[1];
  return shell::RunLauncher(platform, services);
}
