// A parsed XML document as a tree of plain values: pugixml on Linux, MSXML 6
// on Windows.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace seam {

struct XmlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct XmlNode {
  enum class Kind { Element, Attribute, Text, Other };
  Kind kind = Kind::Other;
  // Element or attribute name; empty for every other kind.
  std::string name;
  // Attribute: its value with references resolved. Element: its own text and
  // CDATA children joined, white space kept. Text: the text. UTF-8.
  std::string value;
  // An element's attributes in order, then its child nodes (elements, text,
  // comments, processing instructions) in document order.
  std::vector<XmlNode> children;
};

// Loads the document in the file, taking its encoding from the byte-order
// mark or the declaration, and returns its root element. Throws XmlError when
// the file cannot be read or parsed or has no root element. No DTD or
// external entity is fetched.
XmlNode LoadXmlRoot(const std::string& path);

}  // namespace seam
