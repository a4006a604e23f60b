// Text put into markup: the launcher's own page, and the update manifests
// the publishing tools write. Header only, so tools use it without the
// launcher's libraries.
#pragma once

#include <string>
#include <string_view>

namespace markup {

// text with the characters that markup reserves written as references:
// safe in an attribute value or element text of XML and HTML alike. Line
// breaks and tabs become references too, so an attribute value keeps them.
inline std::string Escaped(std::string_view text) {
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

}  // namespace markup
