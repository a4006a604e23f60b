// The program entry: opens the platform's backend and runs the launcher on
// it with the shipping services.
#include <cstdio>
#include <string>

#include "Launcher.h"
#include "lal_Update.h"
#include "seam/backend.h"

int main() {
  std::string error;
  std::unique_ptr<seam::Backend> backend = seam::OpenBackend(error);
  if (!backend) {
    std::fprintf(stderr, "launcher: %s\n", error.c_str());
    return 1;
  }
  seam::Platform platform = backend->Services();
  return shell::RunLauncher(platform, shell::StandardServices(platform, &lal_Update::RunUpdateCheck));
}
