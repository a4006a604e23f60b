// The launcher as the display tests start it: the program entry's code on
// the gtk backend, with the launcher page given on the command line (the
// product has it compiled in). No update check runs.
#include <cstdio>

#include "shell/start_launcher.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: launcher PAGE_URL\n");
    return 2;
  }
  return shell::StartLauncher({nullptr, argv[1], {}});
}
