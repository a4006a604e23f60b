// update-check --server URL --exe PATH [--answer yes|no]
// One update check as the launcher would run it for an executable at PATH,
// with the player's answer given in advance; prints the outcome.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "lal_Update.h"
#include "seam/process.h"

namespace {

struct Arguments {
  std::string server;
  std::string exe;
  bool answer_yes = false;
};

bool Parse(int argc, char** argv, Arguments& args) {
  bool answer_given = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--server" && args.server.empty()) {
      args.server = value;
    } else if (key == "--exe" && args.exe.empty()) {
      args.exe = value;
    } else if (key == "--answer" && !answer_given && (value == "yes" || value == "no")) {
      args.answer_yes = value == "yes";
      answer_given = true;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !args.server.empty() && !args.exe.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!Parse(argc, argv, args)) {
    std::fprintf(stderr, "usage: update-check --server URL --exe PATH [--answer yes|no]\n");
    return 2;
  }
  // The script names the executable by this path, so it must not depend on
  // the folder the script happens to run in.
  std::error_code ec;
  std::string exe = std::filesystem::absolute(args.exe, ec).string();
  if (ec) exe = args.exe;
  // The tool stands in for the launcher: it ends by returning from main.
  std::unique_ptr<seam::Process> process = seam::OpenProcess();
  lal_Update::SystemUpdateHost host(
      *process, [&](const std::string&, const std::string&) { return args.answer_yes; }, [] {});
  lal_Update::UpdateCheck check(lal_Update::UpdateSettings{args.server, exe, {}}, host);
  std::printf("%s\n", lal_Update::OutcomeText(check.Run()));
  return 0;
}
