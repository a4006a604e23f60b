/*
 * Loads an XML file with pugixml and turns its root element into a tree of seam::XmlNode, with
 * each element's attributes listed first as children.
 */
#include <pugixml.hpp>

#include "seam/xml_reader.h"

namespace seam {
namespace {

bool IsText(const pugi::xml_node& n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

// An element's value joins its direct text children: <a>x<b/>y</a> gives "xy". Comments and
// processing instructions become default-constructed nodes, but they are still added as children.
XmlNode Convert(const pugi::xml_node& node) {
  XmlNode out;
  if (IsText(node)) {
    out.kind = XmlNode::Kind::Text;
    out.value = node.value();
    return out;
  }
  if (node.type() != pugi::node_element) return out;
  out.kind = XmlNode::Kind::Element;
  out.name = node.name();
  for (const pugi::xml_attribute& a : node.attributes())
    out.children.push_back(XmlNode{XmlNode::Kind::Attribute, a.name(), a.value(), {}});
  for (const pugi::xml_node& child : node.children()) {
    if (IsText(child)) out.value += child.value();
    out.children.push_back(Convert(child));
  }
  return out;
}

}  // namespace

XmlNode LoadXmlRoot(const std::string& path) {
  pugi::xml_document doc;
  // White space and comments stay nodes, as MSXML keeps them with
  // preserveWhiteSpace, so both readers see the same children.
  unsigned options =
      pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi;
  pugi::xml_parse_result result = doc.load_file(path.c_str(), options, pugi::encoding_auto);
  // A parse failure or a missing root element becomes an XmlError that names the file.
  if (!result) throw XmlError(path + ": " + result.description());
  pugi::xml_node root = doc.document_element();
  if (!root) throw XmlError(path + ": no root element");
  return Convert(root);
}

}  // namespace seam
