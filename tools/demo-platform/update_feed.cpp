#include "update_feed.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "manifest_signature.h"
#include "seam/digest.h"
#include "site_files.h"

namespace demo {

namespace {

bool IsVersionMap(const std::string& name) {
  return name == "filesversion.dat" || name == "filesversion_map.dat";
}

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

}  // namespace

std::string Md5Text(const std::string& bytes) {
  auto md5 = seam::CreateMd5();
  md5->Update(bytes.data(), bytes.size());
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : md5->Finish()) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void WriteManifest(const std::string& update_folder, const std::string& signing_key) {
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
    return IsVersionMap(a) != IsVersionMap(b) ? IsVersionMap(a) : a < b;
  });
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<update>\r\n";
  for (const std::string& name : names) {
    std::string hash = Md5Text(ReadWholeFile(update_folder + "/" + name));
    xml += "  <file name=\"" + XmlAttribute(name) + "\" path=\"" +
           (IsVersionMap(name) ? ".\\" : "..\\") + "\" hash=\"" + hash + "\"/>\r\n";
  }
  xml += "</update>\r\n";
  const std::string signature = update_folder + "/" + kSignatureName;
  if (signing_key.empty()) std::filesystem::remove(signature);
  WriteFileAtomically(update_folder + "/" + kManifestName, xml);
  if (!signing_key.empty()) WriteFileAtomically(signature, SignatureLine(signing_key, xml));
}

void PublishLauncher(const std::string& build_path, const std::string& update_folder,
                     const std::string& signing_key) {
  std::string name = std::filesystem::path(build_path).filename().string();
  if (name.empty() || IsVersionMap(name) || name == kManifestName)
    throw std::runtime_error("cannot publish " + build_path + ": not a launcher build");
  WriteFileAtomically(update_folder + "/" + name, ReadWholeFile(build_path));
  WriteManifest(update_folder, signing_key);
}

}  // namespace demo
