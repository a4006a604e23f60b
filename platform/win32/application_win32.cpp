#include "application_win32.h"

#include <float.h>

#include "display_scale_win32.h"
#include "seam/display_scale.h"
#include "wide_text.h"
#include "window_win32.h"

namespace win32 {
namespace {

constexpr wchar_t kDispatcherClass[] = L"LauncherDispatcher";
constexpr wchar_t kAppWindowClass[] = L"LauncherApplication";

template <typename T>
T* SelfOf(HWND hwnd, UINT msg, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return self;
  }
  return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// '&' would underline the next letter of a menu item: the items have no
// accelerator letters, so it stands for itself.
std::wstring MenuText(const std::string& caption) {
  std::wstring text;
  for (wchar_t c : Widen(caption)) {
    if (c == L'&') text += L'&';
    text += c;
  }
  return text;
}

// The screen's measures and the cursor, which belong to no window, are told
// at the primary monitor's scale.
double PrimaryScale() { return ScaleOf(PrimaryDpi()); }

POINT ToDevicePoint(seam::Point design) {
  seam::Point p = seam::ToDevice(design, PrimaryScale());
  return {p.x, p.y};
}

class Win32Timer : public seam::Timer {
 public:
  explicit Win32Timer(Win32Application& app) : app_(app), id_(app.AddTimer(&handler_)) {}
  ~Win32Timer() override { app_.RemoveTimer(id_); }
  void SetInterval(unsigned milliseconds) override {
    interval_ = milliseconds;
    Update();
  }
  void SetEnabled(bool enabled) override {
    enabled_ = enabled;
    Update();
  }
  bool Enabled() const override { return enabled_; }
  void SetHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  // A timer without interval does not run, as the form library's.
  void Update() {
    app_.StopTimer(id_);
    if (enabled_ && interval_ > 0) app_.StartTimer(id_, interval_);
  }

  Win32Application& app_;
  std::function<void()> handler_;
  UINT_PTR id_;
  unsigned interval_ = 1000;
  bool enabled_ = true;
};

class Win32Menu : public seam::PopupMenu {
 public:
  explicit Win32Menu(Win32Application& app) : app_(app), menu_(::CreatePopupMenu()) {}
  ~Win32Menu() override { DestroyMenu(menu_); }
  Win32Menu(const Win32Menu&) = delete;
  Win32Menu& operator=(const Win32Menu&) = delete;

  void AddItem(const std::string&, const std::string& caption,
               std::function<void()> on_click) override {
    handlers_.push_back(std::move(on_click));
    AppendMenuW(menu_, MF_STRING, handlers_.size(), MenuText(caption).c_str());
  }
  void AddSeparator(const std::string&) override { AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr); }

  void Popup(seam::Point screen) override {
    // The menu closes on a click elsewhere only when its owner is the
    // foreground window; the tray's sink makes itself that before a popup.
    HWND owner = GetForegroundWindow();
    if (!owner || GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId())
      owner = app_.AppWindow();
    const POINT at = ToDevicePoint(screen);
    UINT chosen = UINT(TrackPopupMenu(menu_, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD, at.x,
                                      at.y, 0, owner, nullptr));
    if (chosen >= 1 && chosen <= handlers_.size() && handlers_[chosen - 1])
      app_.Guard(handlers_[chosen - 1]);
  }

 private:
  Win32Application& app_;
  HMENU menu_;
  std::vector<std::function<void()>> handlers_;
};

}  // namespace

Win32Application::Win32Application(HINSTANCE instance)
    : instance_(instance), gui_thread_(GetCurrentThreadId()), pictures_(instance) {
  WNDCLASSEXW dispatcher{};
  dispatcher.cbSize = sizeof dispatcher;
  dispatcher.lpfnWndProc = DispatcherProc;
  dispatcher.hInstance = instance_;
  dispatcher.lpszClassName = kDispatcherClass;
  RegisterClassExW(&dispatcher);
  dispatcher_ = CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                instance_, this);

  WNDCLASSEXW app{};
  app.cbSize = sizeof app;
  app.lpfnWndProc = AppWindowProc;
  app.hInstance = instance_;
  app.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
  app.lpszClassName = kAppWindowClass;
  RegisterClassExW(&app);
  // Zero-sized and never drawn: it only owns the taskbar button, and the
  // forms it owns go with it when it is minimised.
  const int x = GetSystemMetrics(SM_CXSCREEN) / 2, y = GetSystemMetrics(SM_CYSCREEN) / 2;
  app_window_ =
      CreateWindowExW(0, kAppWindowClass, L"",
                      WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, x, y,
                      0, 0, nullptr, nullptr, instance_, this);
}

Win32Application::~Win32Application() {
  for (auto& [id, handler] : timers_) KillTimer(dispatcher_, id);
  if (app_window_) DestroyWindow(app_window_);
  if (dispatcher_) DestroyWindow(dispatcher_);
}

LRESULT CALLBACK Win32Application::DispatcherProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Win32Application* self = SelfOf<Win32Application>(hwnd, msg, lp);
  if (self && msg == WM_TIMER) {
    auto it = self->timers_.find(wp);
    if (it != self->timers_.end() && *it->second) self->Guard(*it->second);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK Win32Application::AppWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  SelfOf<Win32Application>(hwnd, msg, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void Win32Application::Guard(const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    try {
      HandleException(e);
    } catch (...) {
    }
  } catch (...) {
  }
}

void Win32Application::SetTitle(const std::string& title) {
  title_ = Widen(title);
  SetWindowTextW(app_window_, title_.c_str());
}

seam::IconHandle Win32Application::Icon() const {
  return reinterpret_cast<seam::IconHandle>(LoadIconW(instance_, MAKEINTRESOURCEW(1)));
}

void Win32Application::Dispatch(MSG& msg) {
  bool handled = false;
  if (filter_) {
    seam::Message m{reinterpret_cast<seam::WindowId>(msg.hwnd), msg.message, msg.wParam,
                    msg.lParam};
    Guard([&] { filter_(m, handled); });
  }
  if (handled) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

void Win32Application::Run() {
  if (!app_window_shown_) {
    app_window_shown_ = true;
    ShowWindow(app_window_, SW_SHOWNOACTIVATE);
  }
  MSG msg;
  while (!terminated_ && GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
  terminated_ = true;
}

void Win32Application::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      terminated_ = true;
      // Left for the loop, so that Run ends too.
      PostQuitMessage(int(msg.wParam));
      return;
    }
    Dispatch(msg);
  }
}

void Win32Application::Terminate() {
  terminated_ = true;
  if (OnGuiThread())
    PostQuitMessage(0);
  else
    PostThreadMessageW(gui_thread_, WM_QUIT, 0, 0);
}

void Win32Application::Minimize() { ShowWindow(app_window_, SW_MINIMIZE); }

// On the caller's thread, as the self-updater's worker asks too. Task-modal
// to the active window of the GUI thread; a system-modal question has no
// owner and stays above every window, while the launcher's windows go on.
int Win32Application::ShowMessageBox(const std::string& text, const std::string& caption,
                                     unsigned flags) {
  const std::wstring wide_text = Widen(text), wide_caption = Widen(caption);
  if (flags & seam::box::kSystemModal)
    return MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(), flags);
  return MessageBoxW(GetActiveWindow(), wide_text.c_str(), wide_caption.c_str(),
                     flags | MB_TASKMODAL);
}

void Win32Application::HandleException(const std::exception& error) {
  if (error_handler_) {
    error_handler_(error);
    return;
  }
  MessageBoxW(GetActiveWindow(), Widen(error.what()).c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

void Win32Application::MaskFloatingPointExceptions() {
  _controlfp(_MCW_EM, _MCW_EM);
#if defined(__i386__)
  // The x87 control word itself: every exception masked, 64-bit precision,
  // rounding to nearest (the C runtime's _control87 takes its own flag
  // encoding, not the raw word).
  unsigned short word = 0x133F;
  asm volatile("fldcw %0" : : "m"(word));
#endif
}

seam::Point Win32Application::CursorPos() const {
  POINT p{};
  GetCursorPos(&p);
  return seam::ToDesign(seam::Point{int(p.x), int(p.y)}, PrimaryScale());
}

int Win32Application::ScreenWidth() const {
  return seam::ToDesign(seam::Size{GetSystemMetrics(SM_CXSCREEN), 0}, PrimaryScale()).width;
}

// A position and a size, as a window's bounds are told.
seam::Rect Win32Application::WorkArea() const {
  RECT r{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  const double scale = PrimaryScale();
  seam::Point at = seam::ToDesign(seam::Point{int(r.left), int(r.top)}, scale);
  seam::Size size = seam::ToDesign(seam::Size{int(r.right - r.left), int(r.bottom - r.top)}, scale);
  return {at.x, at.y, size.width, size.height};
}

seam::Color Win32Application::WindowColor() const {
  COLORREF c = GetSysColor(COLOR_WINDOW);
  return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

std::unique_ptr<seam::Window> Win32Application::CreateForm(const seam::FormDesign& design) {
  return std::make_unique<Win32Window>(*this, design);
}

std::unique_ptr<seam::Timer> Win32Application::CreateTimer() {
  return std::make_unique<Win32Timer>(*this);
}

std::unique_ptr<seam::PopupMenu> Win32Application::CreatePopupMenu(const std::string&) {
  return std::make_unique<Win32Menu>(*this);
}

UINT_PTR Win32Application::AddTimer(std::function<void()>* handler) {
  UINT_PTR id = next_timer_++;
  timers_[id] = handler;
  return id;
}

void Win32Application::StartTimer(UINT_PTR id, unsigned interval) {
  SetTimer(dispatcher_, id, interval, nullptr);
}

void Win32Application::StopTimer(UINT_PTR id) { KillTimer(dispatcher_, id); }

void Win32Application::RemoveTimer(UINT_PTR id) {
  KillTimer(dispatcher_, id);
  timers_.erase(id);
}

}  // namespace win32
