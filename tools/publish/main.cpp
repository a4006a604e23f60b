// launcher-publish: makes, on the publisher's machine, the tree of static
// files that the launcher reads from the game's servers, for any web server
// or CDN to serve.
//
//   launcher-publish --out DIR --signing-key PEM [--resources SRC] [--version N]
//                    [--launcher FILE]... [--expires-days N]
//
// SRC's files go to DIR/res/N/ under their relative paths, the two version
// maps for them and every launcher build to DIR/update/, and then the
// manifest DIR/update/update_new.xml listing them and its signature
// update_new.xml.sig. A file whose bytes are already there is left alone.
// Bad arguments print the usage and exit 2; a failure exits 1 and leaves
// the manifest that was there before.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manifest_signature.h"
#include "publish_files.h"
#include "update_folder.h"
#include "updater/manifest_order.h"
#include "version_maps.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string out, signing_key, resources;
  std::vector<std::string> launchers;
  std::uint64_t version = 1;
  std::uint64_t expires_days = 30;
};

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "launcher-publish: %s\n"
               "usage: launcher-publish --out DIR --signing-key PEM [--resources SRC] "
               "[--version N] [--launcher FILE]... [--expires-days N]\n",
               why.c_str());
  return 2;
}

// A decimal number from 1 to most.
bool ParseCount(const std::string& text, std::uint64_t most, std::uint64_t& value) {
  std::optional<std::uint64_t> v = lal_Update::ParseSerial(text);
  if (!v || *v < 1 || *v > most) return false;
  value = *v;
  return true;
}

// The empty text when the options are good, otherwise why not.
std::string ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return arg + " needs a value";
    const std::string value = argv[++i];
    if (value.empty()) return arg + " needs a value";
    if (arg == "--out") {
      o.out = value;
    } else if (arg == "--signing-key") {
      o.signing_key = value;
    } else if (arg == "--resources") {
      o.resources = value;
    } else if (arg == "--launcher") {
      o.launchers.push_back(value);
    } else if (arg == "--version") {
      // The launcher takes a folder for the version only when it reads as a
      // positive 32-bit number.
      if (!ParseCount(value, 0x7FFFFFFF, o.version)) return "--version takes a number from 1";
    } else if (arg == "--expires-days") {
      if (!ParseCount(value, 36500, o.expires_days))
        return "--expires-days takes a number of days from 1 to 36500";
    } else {
      return "unknown option " + arg;
    }
  }
  if (o.out.empty()) return "--out DIR is required";
  if (o.signing_key.empty())
    return "--signing-key PEM is required: the launcher takes signed manifests only";
  if (!o.resources.empty() && !fs::is_directory(o.resources))
    return "--resources " + o.resources + " is not a folder";
  for (const std::string& l : o.launchers) {
    if (!fs::is_regular_file(l)) return "--launcher " + l + " is not a file";
    // These names are the update folder's own.
    const std::string name = fs::path(l).filename().string();
    if (name == "filesversion.dat" || name == "filesversion_map.dat" ||
        name == publish::kManifestName || name == publish::kSignatureName)
      return "--launcher " + l + ": a launcher cannot be named " + name;
  }
  return "";
}

// SRC's files, their paths relative to it with "/" between the folders,
// sorted so the maps come out the same for the same tree.
std::vector<std::string> ResourcePaths(const std::string& source) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(source))
    if (entry.is_regular_file())
      paths.push_back(entry.path().lexically_relative(source).generic_string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

int Publish(const Options& o) {
  // A key that cannot sign stops the run before anything is written.
  publish::SignatureLine(o.signing_key, "");
  const std::string update = o.out + "/update";
  fs::create_directories(update);
  int written = 0;
  if (!o.resources.empty()) {
    const std::string folder = o.out + "/res/" + std::to_string(o.version);
    const std::vector<std::string> paths = ResourcePaths(o.resources);
    for (const std::string& path : paths) {
      const fs::path target = fs::path(folder) / path;
      fs::create_directories(target.parent_path());
      written += publish::WriteFileIfChanged(
          target.string(), publish::ReadWholeFile((fs::path(o.resources) / path).string()));
    }
    publish::WriteVersionMaps(folder, paths, update);
    std::printf("%zu resources in %s (%d written), version maps in %s\n", paths.size(),
                folder.c_str(), written, update.c_str());
  }
  for (const std::string& l : o.launchers)
    if (publish::StoreLauncher(l, update)) std::printf("launcher %s stored\n", l.c_str());
  publish::WriteManifest(update, o.signing_key, std::int64_t(o.expires_days) * 24 * 3600);
  std::printf("manifest %s/%s signed\n", update.c_str(), publish::kManifestName);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const std::string why = ParseOptions(argc, argv, o);
  if (!why.empty()) return Usage(why);
  try {
    return Publish(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "launcher-publish: %s\n", e.what());
    return 1;
  }
}
