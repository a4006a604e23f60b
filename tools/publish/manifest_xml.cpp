/*
 * Builds the manifest's text: hex digests of a file's bytes, one escaped entry line per file, and
 * the document around the entries with the root's serial and expiry; every line ends in CRLF.
 */
#include "manifest_xml.h"

#include <cstdint>
#include <memory>

#include "resources/markup_text.h"
#include "seam/digest.h"
#include "updater/manifest_order.h"

namespace publish {

namespace {

template <typename Digest>
std::string HexOf(std::unique_ptr<Digest> digest, const std::string& bytes) {
  digest->Update(bytes.data(), bytes.size());
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each digest byte becomes two digits, high nibble first: 0x3A gives "3A", so an MD5 gives 32
  // digits and a SHA-256 gives 64.
  for (unsigned char b : digest->Finish()) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

std::string Md5Text(const std::string& bytes) { return HexOf(seam::CreateMd5(), bytes); }

std::string Sha256Text(const std::string& bytes) { return HexOf(seam::CreateSha256(), bytes); }

std::string ManifestEntry(const ManifestFile& file) {
  std::string line = "  <file name=\"" + markup::Escaped(file.name) + "\" path=\"" +
                     markup::Escaped(file.path) + "\" hash=\"" + markup::Escaped(file.hash) + "\"";
  if (!file.sha256.empty()) line += " sha256=\"" + markup::Escaped(file.sha256) + "\"";
  return line + "/>\r\n";
}

std::string ManifestDocument(const std::string& entries, const std::string& root_attributes) {
  // With no root attributes the root is written bare, as <update>.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<update" +
         (root_attributes.empty() ? "" : " " + root_attributes) + ">\r\n" + entries +
         "</update>\r\n";
}

std::string ManifestOrderAttributes(std::uint64_t serial, std::int64_t expires) {
  return "serial=\"" + std::to_string(serial) + "\" expires=\"" +
         lal_Update::FormatUtcTime(expires) + "\"";
}

}  // namespace publish
