// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "tray_shell.h"

#include <cstring>

#include "application_win32.h"
#include "wide_text.h"

namespace win32 {
namespace {

// The class is registered once per module instance and shared by every sink window made from it.
constexpr wchar_t kSinkClass[] = L"LauncherTraySink";

// A hidden window whose messages go to the handler through the application's Guard; the tray
// icon's callbacks arrive here.
class Win32Sink : public seam::SinkWindow {
 public:
  Win32Sink(Win32Application& app, seam::SinkHandler handler)
      : app_(app), handler_(std::move(handler)) {
    WNDCLASSEXW wc{};
    // Registering only when the lookup fails lets a second sink reuse the class that the first one
    // registered.
    if (!GetClassInfoExW(app_.instance(), kSinkClass, &wc)) {
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = SinkProc;
      wc.hInstance = app_.instance();
      wc.lpszClassName = kSinkClass;
      RegisterClassExW(&wc);
    }
    // The zero-size popup is never shown, and the tool-window style keeps it off the taskbar; this
    // is passed as the creation parameter, which SinkProc stores at WM_NCCREATE.
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kSinkClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                            nullptr, app_.instance(), this);
    // The handler's owner keeps this object only once it is made: messages
    // of the creation itself get the default handling.
    ready_ = true;
  }
  ~Win32Sink() override {
    // Clearing the pointer first sends the messages of the destruction itself to the default
    // handling, never to this half-destroyed object.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  Win32Sink(const Win32Sink&) = delete;
  Win32Sink& operator=(const Win32Sink&) = delete;

  seam::WindowId Id() const override { return reinterpret_cast<seam::WindowId>(hwnd_); }
  void SetForeground() override { SetForegroundWindow(hwnd_); }
  void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
    PostMessageW(hwnd_, message, wparam, lparam);
  }
  std::intptr_t DefaultProc(unsigned message, std::uintptr_t wparam,
                            std::intptr_t lparam) override {
    return DefWindowProcW(hwnd_, message, wparam, lparam);
  }

 private:
  static LRESULT CALLBACK SinkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Messages that come before WM_NCCREATE find no stored pointer and get the default handling
    // below.
    if (msg == WM_NCCREATE) {
      auto* self = static_cast<Win32Sink*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<Win32Sink*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || !self->ready_ || !self->handler_) return DefWindowProcW(hwnd, msg, wp, lp);
    LRESULT result = 0;
    bool failed = true;
    self->app_.Guard([&] {
      result = self->handler_(msg, wp, lp);
      failed = false;
    });
    // When Guard returns without the handler having finished, the message is answered with 0.
    return failed ? 0 : result;
  }

  Win32Application& app_;
  seam::SinkHandler handler_;
  HWND hwnd_ = nullptr;
  bool ready_ = false;
};

}  // namespace

// The first conversion call only measures the length and the second fills the buffer; an empty
// text gives an empty tip.
std::string AnsiTip(const std::string& utf8, UINT code_page) {
  std::wstring wide = Widen(utf8);
  int n = WideCharToMultiByte(code_page, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string ansi(std::size_t(n), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), int(wide.size()), ansi.data(), n, nullptr,
                      nullptr);
  std::size_t end = 0;
  // The walk goes one character at a time: 2 bytes for a lead byte with a byte after it, else 1.
  // With 62 single bytes followed by a double-byte character, end is 62, and 62 + 2 > 63 stops the
  // walk, so the tip keeps 62 bytes.
  while (end < ansi.size()) {
    std::size_t step =
        IsDBCSLeadByteEx(code_page, BYTE(ansi[end])) && end + 1 < ansi.size() ? 2 : 1;
    if (end + step > 63) break;
    end += step;
  }
  ansi.resize(end);
  return ansi;
}

unsigned ShellTray::RegisterMessage(const std::string& name) {
  return RegisterWindowMessageA(name.c_str());
}

std::unique_ptr<seam::SinkWindow> ShellTray::CreateSinkWindow(seam::SinkHandler handler) {
  return std::make_unique<Win32Sink>(app_, std::move(handler));
}

// The first version of the structure: every shell takes it, and the tip
// field is 64 bytes there.
bool ShellTray::Notify(unsigned message, const seam::TrayIconData& data) {
  NOTIFYICONDATAA icon{};
  // The version-1 size keeps the shell to the fields up to the 64-byte tip.
  icon.cbSize = NOTIFYICONDATAA_V1_SIZE;
  icon.hWnd = reinterpret_cast<HWND>(data.window);
  icon.uID = UINT(data.id);
  icon.uFlags = data.flags;
  icon.uCallbackMessage = data.callback_message;
  icon.hIcon = reinterpret_cast<HICON>(data.icon);
  std::string tip = AnsiTip(data.tip);
  // The tip is at most 63 bytes, so it fits in szTip together with its zero.
  std::memcpy(icon.szTip, tip.c_str(), tip.size() + 1);
  return Shell_NotifyIconA(message, &icon) != FALSE;
}

seam::IconHandle ShellTray::FallbackIcon() {
  // A stock system icon, loaded without a module handle.
  return reinterpret_cast<seam::IconHandle>(LoadIconA(nullptr, IDI_WINLOGO));
}

void ShellTray::ShowTaskbarButton(bool show) {
  // Shows or hides the application window, which carries the taskbar button.
  ShowWindow(app_.AppWindow(), show ? SW_SHOWNORMAL : SW_HIDE);
}

}  // namespace win32
