#include "manifest_xml.h"

#include <cstdint>
#include <memory>

#include "manifest_order.h"
#include "seam/digest.h"

namespace publish {

namespace {

template <typename Digest>
std::string HexOf(std::unique_ptr<Digest> digest, const std::string& bytes) {
  digest->Update(bytes.data(), bytes.size());
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : digest->Finish()) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

std::string Md5Text(const std::string& bytes) { return HexOf(seam::CreateMd5(), bytes); }

std::string Sha256Text(const std::string& bytes) { return HexOf(seam::CreateSha256(), bytes); }

std::string MarkupEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ManifestEntry(const ManifestFile& file) {
  std::string line = "  <file name=\"" + MarkupEscaped(file.name) + "\" path=\"" +
                     MarkupEscaped(file.path) + "\" hash=\"" + MarkupEscaped(file.hash) + "\"";
  if (!file.sha256.empty()) line += " sha256=\"" + MarkupEscaped(file.sha256) + "\"";
  return line + "/>\r\n";
}

std::string ManifestDocument(const std::string& entries, const std::string& root_attributes) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<update" +
         (root_attributes.empty() ? "" : " " + root_attributes) + ">\r\n" + entries +
         "</update>\r\n";
}

std::string ManifestOrderAttributes(std::uint64_t serial, std::int64_t expires) {
  return "serial=\"" + std::to_string(serial) + "\" expires=\"" +
         lal_Update::FormatUtcTime(expires) + "\"";
}

}  // namespace publish
