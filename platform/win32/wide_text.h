// UTF-8 and UTF-16 conversions for the Windows backends.
#pragma once

#include <windows.h>

#include <string>

namespace win32 {

// code_page: CP_UTF8 for text, CP_ACP for the file paths that the ANSI file
// functions take.
inline std::wstring Widen(const std::string& text, UINT code_page = CP_UTF8) {
  int n = MultiByteToWideChar(code_page, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

inline std::string Narrow(const wchar_t* text, std::size_t size) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, int(size), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, int(size), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace win32
