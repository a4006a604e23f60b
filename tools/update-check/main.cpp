// update-check --server URL --exe PATH [--answer yes|no] [--public-key PEM]
// One update check as the launcher would run it for an executable at PATH,
// with the player's answer given in advance; prints the outcome. With
// --public-key (the publisher's ECDSA P-256 public key) only a manifest that
// key signed is used; without it, the key built into this program, if any.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "generated/build_settings.h"
#include "installation/install_paths.h"
#include "installation/launcher_log.h"
#include "seam/process.h"
#include "updater/lal_Update.h"
#include "updater/update_signature.h"

namespace {

struct Arguments {
  std::string server;
  std::string exe;
  std::string public_key;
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
    } else if (key == "--public-key" && args.public_key.empty()) {
      args.public_key = value;
    } else if (key == "--answer" && !answer_given && (value == "yes" || value == "no")) {
      args.answer_yes = value == "yes";
      answer_given = true;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !args.server.empty() && !args.exe.empty();
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(path, ec).string();
  return ec ? path : absolute;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!Parse(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: update-check --server URL --exe PATH [--answer yes|no] "
                 "[--public-key PEM]\n");
    return 2;
  }
  // The script names the executable by this path, so it must not depend on
  // the folder the script happens to run in.
  const std::string exe = Absolute(args.exe);
  lal_Update::UpdateSettings settings{args.server, exe, {}};
  settings.public_key = lal_Update::BuiltInUpdateKey();
  if (!args.public_key.empty()) {
    std::ifstream in(args.public_key, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    settings.public_key = lal_Update::PointFromPem(pem);
    if (!settings.public_key) {
      std::fprintf(stderr, "update-check: %s is not an ECDSA P-256 public key\n",
                   args.public_key.c_str());
      return 2;
    }
  }
  // The executable stands for the running launcher: its version, or this
  // build's when it carries none.
  settings.running_version = seam::ReadExecutableVersion(exe);
  if (!settings.running_version)
    settings.running_version = seam::ParseFileVersion(build_settings::kLauncherVersion);
  installation::LauncherLog log(installation::CacheRootBeside(exe) + installation::kLogName);
  settings.log = &log;
  // The tool stands in for the launcher: it ends by returning from main.
  std::unique_ptr<seam::Process> process = seam::OpenProcess();
  lal_Update::SystemUpdateHost host(
      *process, [&](const std::string&, const std::string&) { return args.answer_yes; }, [] {});
  lal_Update::UpdateCheck check(settings, host);
  std::printf("%s\n", lal_Update::OutcomeText(check.Run()));
  return 0;
}
