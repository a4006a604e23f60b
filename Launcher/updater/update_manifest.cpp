/*
 * Reads manifest entries and judges whether an entry's name may become a file name. ReadEntry
 * fills a ManifestEntry through ValueOf. usable() then requires a name and a hash, and a name that
 * passes IsPlainFileName. IsPlainFileName refuses the characters and shapes Windows treats
 * specially, and device names through IsDeviceName. EqualsIgnoringCase backs both the key lookup
 * and the device test.
 */
#include "update_manifest.h"

#include <algorithm>
#include <array>

#include "seam/system_names.h"

namespace lal_Update {

using seam::kExecutableName;

namespace {

// The first matching attribute or element in child order wins. Any other kind of child is skipped.
std::string ValueOf(const seam::XmlNode& entry, std::string_view key) {
  for (const seam::XmlNode& child : entry.children) {
    bool named =
        child.kind == seam::XmlNode::Kind::Attribute || child.kind == seam::XmlNode::Kind::Element;
    if (named && EqualsIgnoringCase(child.name, key)) return child.value;
  }
  return {};
}

bool IsDeviceName(std::string_view name) {
  // The device names count with any extension and with blanks before it.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view d : kPlain)
    if (EqualsIgnoringCase(base, d)) return true;
  // Only COM1 to COM9 and LPT1 to LPT9 match; "COM0" and "COM10" pass as plain names.
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9')
    return EqualsIgnoringCase(base.substr(0, 3), "COM") ||
           EqualsIgnoringCase(base.substr(0, 3), "LPT");
  return false;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Only A to Z are folded. Other bytes, including non-ASCII ones, must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool ManifestEntry::usable() const {
  if (name.empty() || hash.empty() || !IsPlainFileName(name)) return false;
  return name != kExecutableName || !path.empty();
}

ManifestEntry ReadEntry(const seam::XmlNode& node) {
  ManifestEntry entry{ValueOf(node, "name"), {}, ValueOf(node, "hash"), ValueOf(node, "sha256")};
  if (entry.name == kExecutableName) entry.path = ValueOf(node, "path");
  return entry;
}

bool IsPlainFileName(std::string_view name) {
  // No character other than '.' means a name of dots alone, such as "." or "..".
  if (name.empty() || name.find_first_not_of('.') == std::string_view::npos) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F ||
        std::string_view("/\\:<>\"|?*").find(char(c)) != std::string_view::npos)
      return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  return !IsDeviceName(name);
}

}  // namespace lal_Update
