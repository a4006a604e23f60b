/*
 * Keeps the update folder's manifest in step with the files in it. StoreLauncher copies a build
 * in; WriteManifest then lists every other regular file, reads the serial of the manifest already
 * there, takes the next from NextManifestOrder, and writes the manifest and then its signature.
 * PublishLauncher chains the two for one build.
 */
#include "update_folder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <vector>

#include "manifest_signature.h"
#include "manifest_xml.h"
#include "publish_files.h"
#include "updater/manifest_order.h"

namespace publish {

namespace {

bool IsVersionMap(const std::string& name) {
  return name == "filesversion.dat" || name == "filesversion_map.dat";
}

// The serial of the manifest written before, 0 when there is none.
std::uint64_t PreviousSerial(const std::string& manifest_path) {
  std::error_code ec;
  if (!std::filesystem::exists(manifest_path, ec)) return 0;
  // At most 19 digits, so std::stoull cannot overflow a 64-bit value.
  static const std::regex kSerial("serial=\"([0-9]{1,19})\"");
  std::smatch match;
  const std::string text = ReadWholeFile(manifest_path);
  // Only the text before the first entry is searched, so an entry's attributes cannot be taken for
  // the root's serial; with no entry the whole text is searched.
  const std::string root = text.substr(0, text.find("<file"));
  return std::regex_search(root, match, kSerial) ? std::stoull(match[1]) : 0;
}

}  // namespace

ManifestStamp NextManifestOrder(std::uint64_t previous, std::int64_t now,
                                std::int64_t lifetime_seconds) {
  // A negative clock counts as 0. With previous 1000 and now 900 the serial is 1001; with previous
  // 3 and now 900 it is 900.
  return {std::max(previous + 1, std::uint64_t(std::max<std::int64_t>(now, 0))),
          now + lifetime_seconds};
}

void WriteManifest(const std::string& update_folder, const std::string& signing_key,
                   std::int64_t lifetime_seconds) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(update_folder)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == kManifestName || name == kSignatureName ||
        name.find(".tmp") != std::string::npos)
      continue;
    names.push_back(name);
  }
  // Maps first: the launcher fetches data files during its check and asks
  // about its own executable at the end.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // For example "a.exe", "filesversion_map.dat", "filesversion.dat" sort to "filesversion.dat",
    // "filesversion_map.dat", "a.exe".
    return IsVersionMap(a) != IsVersionMap(b) ? IsVersionMap(a) : a < b;
  });
  const std::string manifest = update_folder + "/" + kManifestName;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const ManifestStamp order = NextManifestOrder(PreviousSerial(manifest), now, lifetime_seconds);
  std::string entries;
  for (const std::string& name : names) {
    const std::string bytes = ReadWholeFile(update_folder + "/" + name);
    entries += ManifestEntry(
        {name, IsVersionMap(name) ? ".\\" : "..\\", Md5Text(bytes), Sha256Text(bytes)});
  }
  const std::string xml =
      ManifestDocument(entries, ManifestOrderAttributes(order.serial, order.expires));
  const std::string signature = update_folder + "/" + kSignatureName;
  // Without a key the old signature goes before the new manifest is written, so the new manifest
  // never sits beside the old one's signature.
  if (signing_key.empty()) std::filesystem::remove(signature);
  WriteFileAtomically(manifest, xml);
  if (!signing_key.empty()) WriteFileAtomically(signature, SignatureLine(signing_key, xml));
}

bool StoreLauncher(const std::string& build_path, const std::string& update_folder) {
  std::string name = std::filesystem::path(build_path).filename().string();
  // An empty name comes from a path that ends in a separator.
  if (name.empty() || IsVersionMap(name) || name == kManifestName || name == kSignatureName ||
      name.find(".tmp") != std::string::npos)
    throw std::runtime_error("cannot publish " + build_path + ": not a launcher build");
  return WriteFileIfChanged(update_folder + "/" + name, ReadWholeFile(build_path));
}

void PublishLauncher(const std::string& build_path, const std::string& update_folder,
                     const std::string& signing_key) {
  StoreLauncher(build_path, update_folder);
  WriteManifest(update_folder, signing_key);
}

}  // namespace publish
