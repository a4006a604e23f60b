// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <msxml2.h>
#include <objbase.h>
// clang-format on

#include "seam/xml_reader.h"
#include "wide_text.h"

namespace seam {
namespace {

// MinGW's headers stop at MSXML 4 and its libraries lack the interface's id:
// MSXML 6's DOMDocument60 and IXMLDOMDocument2, as published.
const CLSID kDomDocument60 = {
    0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
const IID kXmlDomDocument2 = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& text) : b_(SysAllocStringLen(text.data(), UINT(text.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR* out() { return &b_; }
  BSTR get() const { return b_; }
  std::string Utf8() const { return b_ ? win32::Narrow(b_, SysStringLen(b_)) : std::string(); }

 private:
  BSTR b_ = nullptr;
};

class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* out() { return &v_; }
  VARIANT& get() { return v_; }
  std::string Utf8() const {
    return v_.vt == VT_BSTR && v_.bstrVal ? win32::Narrow(v_.bstrVal, SysStringLen(v_.bstrVal))
                                          : "";
  }

 private:
  VARIANT v_;
};

// COM on the calling thread for the length of one load; the updater runs on
// its own worker thread.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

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
    if (converted.kind == XmlNode::Kind::Text) out.value += converted.value;
    out.children.push_back(std::move(converted));
  }
}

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

void Configure(IXMLDOMDocument2* doc) {
  doc->put_async(VARIANT_FALSE);
  doc->put_validateOnParse(VARIANT_FALSE);
  doc->put_resolveExternals(VARIANT_FALSE);
  // White space and comments stay nodes, as pugixml is told to keep them.
  doc->put_preserveWhiteSpace(VARIANT_TRUE);
  Variant prohibit;
  prohibit.get().vt = VT_BOOL;
  prohibit.get().boolVal = VARIANT_TRUE;
  Bstr name(L"ProhibitDTD");
  doc->setProperty(name.get(), prohibit.get());
}

}  // namespace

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
  std::wstring wide = win32::Widen(path, CP_ACP);
  source.get().bstrVal = SysAllocStringLen(wide.data(), UINT(wide.size()));
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (doc->load(source.get(), &loaded) != S_OK || loaded != VARIANT_TRUE)
    throw XmlError(path + ": not loaded");
  ComPtr<IXMLDOMElement> root;
  if (doc->get_documentElement(root.out()) != S_OK || !root)
    throw XmlError(path + ": no root element");
  return Convert(root.get());
}

}  // namespace seam
