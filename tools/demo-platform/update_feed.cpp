/*
 * Builds the update manifest from the files in the update folder. It lists the regular files other
 * than the manifest, the signature and temporaries, puts the version maps first, and writes each
 * name with its MD5 and SHA-256 hex digests under a root stamped with a serial and an expiry. The
 * serial is read back from the previous manifest so that each rewrite goes forward. The manifest
 * is replaced atomically and then signed when a key is given. PublishLauncher copies a build in
 * and then calls WriteManifest.
 */
#include "update_feed.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <vector>

#include "manifest_order.h"
#include "manifest_signature.h"
#include "seam/digest.h"
#include "site_files.h"

namespace demo {

namespace {

bool IsVersionMap(const std::string& name) {
  return name == "filesversion.dat" || name == "filesversion_map.dat";
}

// Escapes &, < and the double quote, the characters that would end or break a double-quoted
// attribute value; every other character, '>' included, is copied as is.
std::string XmlAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

template <typename Digest>
std::string HexOf(std::unique_ptr<Digest> digest, const std::string& bytes) {
  digest->Update(bytes.data(), bytes.size());
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : digest->Finish()) {
    // Each byte becomes two upper-case digits, high nibble first: 0x3A gives "3A".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The serial of the manifest written before, 0 when there is none.
std::uint64_t PreviousSerial(const std::string& manifest_path) {
  std::error_code ec;
  if (!std::filesystem::exists(manifest_path, ec)) return 0;
  // At most 19 digits, so stoull always fits the value in 64 bits.
  static const std::regex kSerial("serial=\"([0-9]{1,19})\"");
  std::smatch match;
  const std::string text = ReadWholeFile(manifest_path);
  const std::string root = text.substr(0, text.find("<file"));
  return std::regex_search(root, match, kSerial) ? std::stoull(match[1]) : 0;
}

}  // namespace

std::string Md5Text(const std::string& bytes) { return HexOf(seam::CreateMd5(), bytes); }

std::string Sha256Text(const std::string& bytes) { return HexOf(seam::CreateSha256(), bytes); }

ManifestStamp NextManifestOrder(std::uint64_t previous, std::int64_t now) {
  // Example: previous 5 and now 1000 give serial 1000, while previous 1000 and now 1000 give 1001;
  // a negative now counts as 0. The expiry is now plus kManifestLifetimeSeconds.
  return {std::max(previous + 1, std::uint64_t(std::max<std::int64_t>(now, 0))),
          now + kManifestLifetimeSeconds};
}

void WriteManifest(const std::string& update_folder, const std::string& signing_key) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(update_folder)) {
    std::string name = entry.path().filename().string();
    // Leaves out the manifest, its signature and any temporary file left by WriteFileAtomically,
    // whose name contains ".tmp".
    if (!entry.is_regular_file() || name == kManifestName || name == kSignatureName ||
        name.find(".tmp") != std::string::npos)
      continue;
    names.push_back(name);
  }
  // Maps first: the launcher fetches data files during its check and asks
  // about its own executable at the end.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Version maps sort before all other names; within each group the order is plain byte-wise
    // string order.
    return IsVersionMap(a) != IsVersionMap(b) ? IsVersionMap(a) : a < b;
  });
  const std::string manifest = update_folder + "/" + kManifestName;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const ManifestStamp order = NextManifestOrder(PreviousSerial(manifest), now);
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<update serial=\"" +
                    std::to_string(order.serial) + "\" expires=\"" +
                    lal_Update::FormatUtcTime(order.expires) + "\">\r\n";
  for (const std::string& name : names) {
    const std::string bytes = ReadWholeFile(update_folder + "/" + name);
    xml += "  <file name=\"" + XmlAttribute(name) + "\" path=\"" +
           (IsVersionMap(name) ? ".\\" : "..\\") + "\" hash=\"" + Md5Text(bytes) + "\" sha256=\"" +
           Sha256Text(bytes) + "\"/>\r\n";
  }
  xml += "</update>\r\n";
  const std::string signature = update_folder + "/" + kSignatureName;
  // Without a key, the old signature is removed before the new manifest is written, so it never
  // sits beside the new manifest.
  if (signing_key.empty()) std::filesystem::remove(signature);
  WriteFileAtomically(manifest, xml);
  if (!signing_key.empty()) WriteFileAtomically(signature, SignatureLine(signing_key, xml));
}

void PublishLauncher(const std::string& build_path, const std::string& update_folder,
                     const std::string& signing_key) {
  std::string name = std::filesystem::path(build_path).filename().string();
  // Rejects names that would overwrite a version map or the manifest, and paths with no file name,
  // such as one ending in a slash.
  if (name.empty() || IsVersionMap(name) || name == kManifestName)
    throw std::runtime_error("cannot publish " + build_path + ": not a launcher build");
  WriteFileAtomically(update_folder + "/" + name, ReadWholeFile(build_path));
  WriteManifest(update_folder, signing_key);
}

}  // namespace demo
