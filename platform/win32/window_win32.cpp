#include "window_win32.h"

#include <windowsx.h>

#include <algorithm>

#include "application_win32.h"
#include "browser_host_com.h"
#include "com_handles.h"
#include "controls_win32.h"
#include "picture_wic.h"
#include "wide_text.h"

namespace win32 {
namespace {

constexpr wchar_t kFormClass[] = L"LauncherForm";
// wparam: the hot key's id; asks the window's own thread to unregister it.
constexpr UINT kUnregisterHotKey = WM_APP + 2;

void RegisterFormClass(HINSTANCE instance, WNDPROC proc) {
  WNDCLASSEXW wc{};
  if (GetClassInfoExW(instance, kFormClass, &wc)) return;
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;  // the double click of the image controls and the bare surface
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.lpszClassName = kFormClass;
  RegisterClassExW(&wc);
}

bool Inside(const seam::Rect& r, POINT p) {
  return p.x >= r.left && p.y >= r.top && p.x < r.left + r.width && p.y < r.top + r.height;
}

seam::MouseButton ButtonOf(UINT msg) {
  switch (msg) {
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      return seam::MouseButton::Right;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      return seam::MouseButton::Middle;
    default:
      return seam::MouseButton::Left;
  }
}

seam::Rect Centred(int width, int height) {
  return {(GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
          width, height};
}

}  // namespace

Win32Window::Win32Window(Win32Application& app, const seam::FormDesign& design)
    : app_(app),
      color_(GetSysColor(COLOR_BTNFACE)),
      centre_on_first_show_(design.center_on_screen) {
  RegisterFormClass(app_.instance(), FormProc);
  seam::Rect r = design.bounds;
  if (design.center_on_screen) r = Centred(r.width, r.height);
  // An owned window stays above its owner; a form without owner belongs to
  // the application window, so the forms share its taskbar button.
  HWND owner = design.owner ? reinterpret_cast<HWND>(design.owner->Id()) : app_.AppWindow();
  hwnd_ = CreateWindowExW(0, kFormClass, Widen(design.caption).c_str(), WS_POPUP | WS_CLIPCHILDREN,
                          r.left, r.top, r.width, r.height, owner, nullptr, app_.instance(), this);
}

Win32Window::~Win32Window() {
  events_ = nullptr;
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

LRESULT CALLBACK Win32Window::FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Win32Window* self;
  if (msg == WM_NCCREATE) {
    self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  } else {
    self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  LRESULT result = 0;
  bool failed = true;
  self->app_.Guard([&] {
    result = self->Handle(msg, wp, lp);
    failed = false;
  });
  return failed ? DefWindowProcW(hwnd, msg, wp, lp) : result;
}

LRESULT Win32Window::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCHITTEST: {
      if (!events_) break;
      // Two signed 16-bit values: a point left of or above the primary
      // screen has negative coordinates.
      seam::Point p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      return LRESULT(events_->HitTest(p));
    }
    case WM_GETMINMAXINFO: {
      if (events_)
        if (std::optional<seam::Size> max = events_->MaxSize()) {
          auto* info = reinterpret_cast<MINMAXINFO*>(lp);
          info->ptMaxSize = {max->width, max->height};
        }
      DefWindowProcW(hwnd_, msg, wp, lp);
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      // Every change that carries a size asks, also at the same size.
      if (events_ && !(pos->flags & SWP_NOSIZE)) {
        bool allow = true;
        events_->CanResize(pos->cx, pos->cy, allow);
        if (!allow) pos->flags |= SWP_NOSIZE;
      }
      break;
    }
    case WM_MOVE: {
      LRESULT r = DefWindowProcW(hwnd_, msg, wp, lp);
      if (events_) events_->Moved();
      return r;
    }
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills the whole client area
    case WM_PAINT:
      Paint();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      MouseButton(msg, wp, lp);
      return 0;
    case WM_MOUSEMOVE:
      MouseMove(lp);
      return 0;
    case WM_MOUSELEAVE:
      tracking_leave_ = false;
      SetHovered(nullptr);
      return 0;
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lp) != hwnd_) captured_ = nullptr;
      return 0;
    case WM_CLOSE: {
      // The form is never destroyed by a close: its owner decides.
      bool can_close = true;
      if (events_) events_->CloseQuery(can_close);
      if (can_close && events_) events_->Close();
      return 0;
    }
    case WM_HOTKEY:
      if (events_) events_->HotKey({reinterpret_cast<seam::WindowId>(hwnd_), msg, wp, lp});
      return 0;
    case kUnregisterHotKey:
      ::UnregisterHotKey(hwnd_, int(wp));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

// Into a buffer first, so the colour fill never shows alone.
void Win32Window::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT client;
  GetClientRect(hwnd_, &client);
  if (client.right > 0 && client.bottom > 0) {
    GdiObject<HBITMAP> buffer(CreateCompatibleBitmap(dc, client.right, client.bottom));
    MemoryDc mem(dc, buffer.get());
    GdiObject<HBRUSH> brush(CreateSolidBrush(color_));
    FillRect(mem.get(), &client, brush.get());
    for (FormControl* control : controls_) control->Paint(mem.get());
    BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
           ps.rcPaint.bottom - ps.rcPaint.top, mem.get(), ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
  }
  EndPaint(hwnd_, &ps);
}

FormControl* Win32Window::ControlAt(POINT client) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
    if (Inside((*it)->Area(), client)) return *it;
  return nullptr;
}

// A control with events gets the press; on the bare surface, or on a
// control without events (a label, the emblem), the form reports it.
void Win32Window::MouseButton(UINT msg, WPARAM wp, LPARAM lp) {
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  FormControl* target = captured_ ? captured_ : ControlAt(p);
  seam::ControlEvents* events = target ? target->Events() : nullptr;
  if (!events) {
    if (!events_ || msg == WM_LBUTTONUP) return;
    if (msg == WM_LBUTTONDBLCLK)
      events_->DoubleClick({int(p.x), int(p.y)});
    else
      events_->MouseDown(ButtonOf(msg), {int(p.x), int(p.y)});
    return;
  }
  seam::Rect area = target->Area();
  seam::MouseMessage m{msg, unsigned(wp), std::int16_t(p.x - area.left),
                       std::int16_t(p.y - area.top), 0};
  switch (msg) {
    case WM_LBUTTONDOWN:
      events->MouseDown(seam::MouseButton::Left, {m.x, m.y});
      events->LeftButtonDown(m);
      break;
    case WM_LBUTTONDBLCLK:
      events->LeftButtonDoubleClick(m);
      break;
    case WM_LBUTTONUP:
      events->LeftButtonUp(m);
      break;
    default:
      events->MouseDown(ButtonOf(msg), {m.x, m.y});
      break;
  }
}

void Win32Window::MouseMove(LPARAM lp) {
  if (!tracking_leave_) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
    tracking_leave_ = TrackMouseEvent(&track) != FALSE;
  }
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  SetHovered(ControlAt(p));
}

void Win32Window::SetHovered(FormControl* control) {
  if (control == hovered_) return;
  FormControl* left = hovered_;
  hovered_ = control;
  if (left && left->Events()) left->Events()->MouseLeave({seam::msg::kMouseLeave, 0, 0, 0, 0});
  if (hovered_ && hovered_->Events())
    hovered_->Events()->MouseEnter({seam::msg::kMouseEnter, 0, 0, 0, 0});
}

void Win32Window::RemoveControl(FormControl* control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
  if (hovered_ == control) hovered_ = nullptr;
  if (captured_ == control) captured_ = nullptr;
}

void Win32Window::Repaint(seam::Rect area) {
  RECT r{area.left, area.top, area.left + area.width, area.top + area.height};
  InvalidateRect(hwnd_, &r, FALSE);
}

void Win32Window::Capture(FormControl* control) {
  captured_ = control;
  SetCapture(hwnd_);
}

void Win32Window::Uncapture(FormControl* control) {
  if (captured_ != control) return;
  captured_ = nullptr;
  if (GetCapture() == hwnd_) ReleaseCapture();
}

void Win32Window::Show() {
  if (centre_on_first_show_) CentreAtOwnSize();
  int command = SW_SHOW;
  if (pending_state_) {
    command = *pending_state_ == seam::WindowState::Maximized   ? SW_SHOWMAXIMIZED
              : *pending_state_ == seam::WindowState::Minimized ? SW_SHOWMINIMIZED
                                                                : SW_SHOWNORMAL;
    pending_state_.reset();
  }
  ShowWindow(hwnd_, command);
}

// Centred again at the first showing, at the size the window has then: a
// layered window has taken its image's size, which differs from the design
// size. The move is reported like any other, so owned windows follow.
void Win32Window::CentreAtOwnSize() {
  centre_on_first_show_ = false;
  RECT now{};
  GetWindowRect(hwnd_, &now);
  seam::Rect r = Centred(now.right - now.left, now.bottom - now.top);
  if (r.left != now.left || r.top != now.top)
    SetWindowPos(hwnd_, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::SetState(seam::WindowState state) {
  if (!IsWindowVisible(hwnd_)) {
    pending_state_ = state;
    return;
  }
  ShowWindow(hwnd_, state == seam::WindowState::Maximized   ? SW_SHOWMAXIMIZED
                    : state == seam::WindowState::Minimized ? SW_MINIMIZE
                                                            : SW_SHOWNORMAL);
}

seam::WindowState Win32Window::State() const {
  if (pending_state_ && !IsWindowVisible(hwnd_)) return *pending_state_;
  if (IsZoomed(hwnd_)) return seam::WindowState::Maximized;
  if (IsIconic(hwnd_)) return seam::WindowState::Minimized;
  return seam::WindowState::Normal;
}

void Win32Window::SetBounds(seam::Rect b) {
  MoveWindow(hwnd_, b.left, b.top, b.width, b.height, TRUE);
}

seam::Rect Win32Window::Bounds() const {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  return {int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)};
}

seam::Size Win32Window::ClientSize() const {
  RECT r{};
  GetClientRect(hwnd_, &r);
  return {int(r.right), int(r.bottom)};
}

void Win32Window::BringToTop() {
  SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32Window::BringToFront() {
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  SetForegroundWindow(hwnd_);
}

void Win32Window::BeginMove(seam::MoveLoop loop) {
  ReleaseCapture();
  if (loop == seam::MoveLoop::CaptionDrag)
    SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  else
    SendMessageW(hwnd_, WM_SYSCOMMAND, 0xF012, 0);  // SC_MOVE with the mouse
}

void Win32Window::SetColor(seam::Color c) {
  color_ = RGB(c.red, c.green, c.blue);
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void Win32Window::SetColorKey(seam::Color key) {
  SetWindowLongW(hwnd_, GWL_EXSTYLE, WS_EX_LAYERED);
  SetLayeredWindowAttributes(hwnd_, RGB(key.red, key.green, key.blue), 0, LWA_COLORKEY);
}

void Win32Window::MakeLayered() {
  SetWindowLongW(hwnd_, GWL_EXSTYLE, GetWindowLongW(hwnd_, GWL_EXSTYLE) | WS_EX_LAYERED);
}

bool Win32Window::PresentLayeredImage(const std::string& name, const std::string& type) {
  std::optional<DecodedImage> image = DecodePngResource(app_.instance(), Widen(name), Widen(type));
  if (!image) return false;
  HDC screen = GetDC(nullptr);
  bool done;
  {
    MemoryDc source(screen, image->bitmap.get());
    RECT r{};
    GetWindowRect(hwnd_, &r);
    POINT position{r.left, r.top}, origin{0, 0};
    SIZE size{image->width, image->height};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    done = UpdateLayeredWindow(hwnd_, screen, &position, &size, source.get(), &origin, 0, &blend,
                               ULW_ALPHA) != FALSE;
  }
  ReleaseDC(nullptr, screen);
  return done;
}

bool Win32Window::RegisterHotKey(int id, unsigned modifiers, unsigned key) {
  return ::RegisterHotKey(hwnd_, id, modifiers, key) != FALSE;
}

// A hot key belongs to the thread that registered it. From another thread
// (the self-updater ending the process) the window's own thread is asked,
// for a second at most: when it does not answer, the process's end that
// follows releases the key anyway.
void Win32Window::UnregisterHotKey(int id) {
  if (GetWindowThreadProcessId(hwnd_, nullptr) == GetCurrentThreadId()) {
    ::UnregisterHotKey(hwnd_, id);
    return;
  }
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(hwnd_, kUnregisterHotKey, WPARAM(id), 0, SMTO_ABORTIFHUNG, 1000, &ignored);
}

std::unique_ptr<seam::Image> Win32Window::AddImage(const std::string&, seam::Rect bounds,
                                                   const seam::Picture& picture, bool stretch) {
  return CreateImage(*this, bounds, picture, stretch);
}

std::unique_ptr<seam::Label> Win32Window::AddLabel(const std::string&, seam::Point position,
                                                   const std::string& caption,
                                                   const seam::FontDesign& font, bool transparent) {
  return CreateLabel(*this, position, caption, font, transparent);
}

std::unique_ptr<seam::Browser> Win32Window::AddBrowser(const std::string&, seam::Rect bounds,
                                                       const seam::BrowserOptions& options) {
  return CreateBrowser(app_, hwnd_, bounds, options);
}

}  // namespace win32
