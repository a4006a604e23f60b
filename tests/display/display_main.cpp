// The display suite's entry: opens the gtk backend once for every test. A
// display that cannot be opened skips the suite (exit code 77).
#include <gtest/gtest.h>

#include <cstdio>

#include "display_support.h"
#include "seam/backend.h"

namespace display {
namespace {
std::unique_ptr<seam::Backend> backend;
std::unique_ptr<seam::Platform> platform;
}  // namespace

seam::Platform& Platform() { return *platform; }

}  // namespace display

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string error;
  display::backend = seam::OpenBackend(error);
  if (!display::backend) {
    std::printf("SKIP: the display server cannot be used: %s\n", error.c_str());
    return 77;
  }
  display::platform = std::make_unique<seam::Platform>(display::backend->Services());
  int result = RUN_ALL_TESTS();
  // The backend's windows and browsers go with the process.
  std::fflush(stdout);
  _exit(result);
}
