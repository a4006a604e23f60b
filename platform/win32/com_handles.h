// Owners of the Windows resources the win32 backend holds: kernel and
// WinHTTP handles, COM interface pointers, BSTRs, VARIANTs and the COM
// apartment of a thread. Each releases its resource when it goes.
#pragma once

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
// clang-format on

#include <string>

#include "wide_text.h"

namespace win32 {

// A handle that Close releases; null is none.
template <typename H, auto Close>
class Handle {
 public:
  explicit Handle(H h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_) Close(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  H get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  H h_;
};

using KernelHandle = Handle<HANDLE, &CloseHandle>;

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
  std::string Utf8() const { return b_ ? Narrow(b_, SysStringLen(b_)) : std::string(); }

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
    return v_.vt == VT_BSTR && v_.bstrVal ? Narrow(v_.bstrVal, SysStringLen(v_.bstrVal)) : "";
  }

 private:
  VARIANT v_;
};

// COM on the calling thread while it lives (a worker thread of its own uses
// COM only inside one).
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

}  // namespace win32
