// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <msxml2.h>
#include <objbase.h>
// clang-format on

#include "com_handles.h"
#include "seam/xml_reader.h"

namespace seam {
namespace {

using win32::Bstr;
using win32::ComPtr;
using win32::ComScope;
using win32::Variant;

// MinGW's headers stop at MSXML 4 and its libraries lack the interface's id:
// MSXML 6's DOMDocument60 and IXMLDOMDocument2, as published.
const CLSID kDomDocument60 = {
    0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
const IID kXmlDomDocument2 = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// Reads the node's name through MSXML and returns it as UTF-8; the call's HRESULT is not checked.
std::string NameOf(IXMLDOMNode* node) {
  Bstr name;
  node->get_nodeName(name.out());
  return name.Utf8();
}

std::string ValueOf(IXMLDOMNode* node) {
  Variant value;
  node->get_nodeValue(value.out());
  return value.Utf8();
}

XmlNode Convert(IXMLDOMNode* node);

// Each attribute becomes a child of kind Attribute with its name and value. Convert calls this
// before AddChildren, so an element's attributes come ahead of its child nodes. A failed call for
// the map or its length leaves the attributes out without an error, and an item that cannot be
// fetched is skipped.
void AddAttributes(IXMLDOMNode* node, XmlNode& out) {
  ComPtr<IXMLDOMNamedNodeMap> attributes;
  long count = 0;
  if (node->get_attributes(attributes.out()) != S_OK || !attributes ||
      attributes->get_length(&count) != S_OK)
    return;
  for (long i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> a;
    if (attributes->get_item(i, a.out()) == S_OK && a)
      out.children.push_back(
          XmlNode{XmlNode::Kind::Attribute, NameOf(a.get()), ValueOf(a.get()), {}});
  }
}

// Converts every child node in document order. A failed call for the list or its length adds
// nothing, and an item that cannot be fetched is skipped.
void AddChildren(IXMLDOMNode* node, XmlNode& out) {
  ComPtr<IXMLDOMNodeList> children;
  long count = 0;
  if (node->get_childNodes(children.out()) != S_OK || !children ||
      children->get_length(&count) != S_OK)
    return;
  for (long i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> child;
    if (children->get_item(i, child.out()) != S_OK || !child) continue;
    XmlNode converted = Convert(child.get());
    // Text and CDATA children are also joined into the parent's value, and they stay as children
    // too. For <a>x<b/>y</a> the element's value is "xy", while its children are Text, Element and
    // Text.
    if (converted.kind == XmlNode::Kind::Text) out.value += converted.value;
    out.children.push_back(std::move(converted));
  }
}

// Only text, CDATA and element nodes are filled in. Any other node type, such as a comment, comes
// back as a default-constructed XmlNode, and AddChildren still adds it. A failed get_nodeType
// leaves the type NODE_INVALID and gives the same default node.
XmlNode Convert(IXMLDOMNode* node) {
  XmlNode out;
  DOMNodeType type = NODE_INVALID;
  node->get_nodeType(&type);
  if (type == NODE_TEXT || type == NODE_CDATA_SECTION) {
    out.kind = XmlNode::Kind::Text;
    out.value = ValueOf(node);
  } else if (type == NODE_ELEMENT) {
    out.kind = XmlNode::Kind::Element;
    out.name = NameOf(node);
    AddAttributes(node, out);
    AddChildren(node, out);
  }
  return out;
}

// The load is synchronous, so load returns only after the parse. Validation and external
// resolution are off, so nothing outside the file is read. The ProhibitDTD property makes a
// document that carries a DTD fail to load.
void Configure(IXMLDOMDocument2* doc) {
  doc->put_async(VARIANT_FALSE);
  doc->put_validateOnParse(VARIANT_FALSE);
  doc->put_resolveExternals(VARIANT_FALSE);
  // White space and comments stay nodes, as pugixml is told to keep them.
  doc->put_preserveWhiteSpace(VARIANT_TRUE);
  // ProhibitDTD has no put_ method of its own, so it goes through setProperty as a VT_BOOL
  // variant.
  Variant prohibit;
  prohibit.get().vt = VT_BOOL;
  prohibit.get().boolVal = VARIANT_TRUE;
  Bstr name(L"ProhibitDTD");
  doc->setProperty(name.get(), prohibit.get());
}

}  // namespace

// Throws XmlError when MSXML 6 cannot be created, when the file does not load, or when it has no
// root element; otherwise returns the root converted recursively. com is declared first, so it is
// destroyed last, after doc, root and every node pointer have been released.
XmlNode LoadXmlRoot(const std::string& path) {
  ComScope com;
  ComPtr<IXMLDOMDocument2> doc;
  if (FAILED(CoCreateInstance(kDomDocument60, nullptr, CLSCTX_INPROC_SERVER, kXmlDomDocument2,
                              reinterpret_cast<void**>(doc.out()))) ||
      !doc)
    throw XmlError("MSXML 6 is not available");
  Configure(doc.get());
  Variant source;
  source.get().vt = VT_BSTR;
  // The path is widened with CP_ACP, the ANSI code page, as the call passes it, and not with
  // UTF-8.
  std::wstring wide = win32::Widen(path, CP_ACP);
  source.get().bstrVal = SysAllocStringLen(wide.data(), UINT(wide.size()));
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // A parse error can come back as a success HRESULT with loaded false, so both the HRESULT and
  // the flag must agree.
  if (doc->load(source.get(), &loaded) != S_OK || loaded != VARIANT_TRUE)
    throw XmlError(path + ": not loaded");
  ComPtr<IXMLDOMElement> root;
  if (doc->get_documentElement(root.out()) != S_OK || !root)
    throw XmlError(path + ": no root element");
  return Convert(root.get());
}

}  // namespace seam
