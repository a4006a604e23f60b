#include "window_win32.h"

#include <windowsx.h>

#include <algorithm>

#include "application_win32.h"
#include "browser_host_com.h"
#include "com_handles.h"
#include "controls_win32.h"
#include "picture_wic.h"
#include "seam/display_scale.h"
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

// The form behind a window of the form class; none for any other window.
Win32Window* FormOf(HWND window) {
  wchar_t name[32] = L"";
  if (!window || !GetClassNameW(window, name, 32) || wcscmp(name, kFormClass) != 0) return nullptr;
  return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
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

// A top-level window's device rectangle: its position is a point of the
// screen, its size is measured from its own origin, where its client area's
// pixels begin. So a window keeps its device size wherever it stands, and
// two windows given the same design rectangle cover the same pixels.
seam::Rect ToDeviceWindow(seam::Rect r, double scale) {
  seam::Point p = seam::ToDevice(seam::Point{r.left, r.top}, scale);
  seam::Size s = seam::ToDevice(seam::Size{r.width, r.height}, scale);
  return {p.x, p.y, s.width, s.height};
}

seam::Rect ToDesignWindow(const RECT& r, double scale) {
  seam::Point p = seam::ToDesign(seam::Point{int(r.left), int(r.top)}, scale);
  seam::Size s = seam::ToDesign(seam::Size{int(r.right - r.left), int(r.bottom - r.top)}, scale);
  return {p.x, p.y, s.width, s.height};
}

// The device edge of the design pixel a device coordinate lies in.
int OnDesignGrid(int device, double scale) {
  return seam::ToDevice(seam::ToDesign(device, scale), scale);
}

seam::Rect Centred(int width, int height, double scale) {
  return {OnDesignGrid((GetSystemMetrics(SM_CXSCREEN) - width) / 2, scale),
          OnDesignGrid((GetSystemMetrics(SM_CYSCREEN) - height) / 2, scale), width, height};
}

}  // namespace

Win32Window::Win32Window(Win32Application& app, const seam::FormDesign& design)
    : app_(app),
      color_(GetSysColor(COLOR_BTNFACE)),
      centre_on_first_show_(design.center_on_screen) {
  RegisterFormClass(app_.instance(), FormProc);
  // Made at the scale of the monitor it opens on; the design position is
  // read at the primary monitor's scale to find that monitor.
  const UINT primary = PrimaryDpi();
  const seam::Point at =
      seam::ToDevice(seam::Point{design.bounds.left, design.bounds.top}, ScaleOf(primary));
  dpi_ = design.center_on_screen ? primary : DpiAt({at.x, at.y});
  auto place = [&] {
    seam::Rect r = ToDeviceWindow(design.bounds, scale());
    return design.center_on_screen ? Centred(r.width, r.height, scale()) : r;
  };
  const UINT made_at = dpi_;
  seam::Rect r = place();
  // An owned window stays above its owner; a form without owner belongs to
  // the application window, so the forms share its taskbar button.
  HWND owner = design.owner ? reinterpret_cast<HWND>(design.owner->Id()) : app_.AppWindow();
  hwnd_ = CreateWindowExW(0, kFormClass, Widen(design.caption).c_str(), WS_POPUP | WS_CLIPCHILDREN,
                          r.left, r.top, r.width, r.height, owner, nullptr, app_.instance(), this);
  // The system may place it on a monitor of another scale after all.
  if (hwnd_ && dpi_ != made_at) {
    r = place();
    SetWindowPos(hwnd_, nullptr, r.left, r.top, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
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
    self->dpi_ = WindowDpi(hwnd);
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
      // screen has negative coordinates. The point is told on the screen in
      // design pixels, its offset into the window on the window's own grid,
      // as the window's controls are drawn.
      RECT r{};
      GetWindowRect(hwnd_, &r);
      seam::Point origin = seam::ToDesign(seam::Point{int(r.left), int(r.top)}, scale());
      seam::Point offset = seam::ToDesign(
          seam::Point{GET_X_LPARAM(lp) - int(r.left), GET_Y_LPARAM(lp) - int(r.top)}, scale());
      return LRESULT(events_->HitTest({origin.x + offset.x, origin.y + offset.y}));
    }
    case WM_GETMINMAXINFO: {
      if (events_)
        if (std::optional<seam::Size> max = events_->MaxSize()) {
          auto* info = reinterpret_cast<MINMAXINFO*>(lp);
          seam::Size device = seam::ToDevice(*max, scale());
          info->ptMaxSize = {device.width, device.height};
        }
      DefWindowProcW(hwnd_, msg, wp, lp);
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      SnapToDesignGrid(*pos);
      // Every change that carries a size asks, also at the same size.
      if (events_ && !(pos->flags & SWP_NOSIZE)) {
        bool allow = true;
        seam::Size size = seam::ToDesign(seam::Size{pos->cx, pos->cy}, scale());
        events_->CanResize(size.width, size.height, allow);
        if (!allow) pos->flags |= SWP_NOSIZE;
      }
      break;
    }
    case WM_DPICHANGED:
      FollowDpi(LOWORD(wp), *reinterpret_cast<const RECT*>(lp));
      return 0;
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
  const seam::Point design = seam::ToDesign(seam::Point{int(p.x), int(p.y)}, scale());
  FormControl* target = captured_ ? captured_ : ControlAt(p);
  seam::ControlEvents* events = target ? target->Events() : nullptr;
  if (!events) {
    if (!events_ || msg == WM_LBUTTONUP) return;
    if (msg == WM_LBUTTONDBLCLK)
      events_->DoubleClick(design);
    else
      events_->MouseDown(ButtonOf(msg), design);
    return;
  }
  seam::Rect area = target->Area();
  seam::Point corner = seam::ToDesign(seam::Point{area.left, area.top}, scale());
  seam::MouseMessage m{msg, unsigned(wp), std::int16_t(design.x - corner.x),
                       std::int16_t(design.y - corner.y), 0};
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

void Win32Window::RemoveFollower(ScaleFollower* follower) {
  followers_.erase(std::remove(followers_.begin(), followers_.end(), follower), followers_.end());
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
  seam::Rect r = Centred(now.right - now.left, now.bottom - now.top, scale());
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

// At a fractional scale a window stands on the design grid: so its design
// position is exact, and a window placed at another's design position
// covers the same device pixels (the skin and the launcher window). A
// maximised or minimised window keeps the place the system gives it.
void Win32Window::SnapToDesignGrid(WINDOWPOS& pos) const {
  if (dpi_ == 96 || (pos.flags & SWP_NOMOVE) || IsZoomed(hwnd_) || IsIconic(hwnd_)) return;
  pos.x = OnDesignGrid(pos.x, scale());
  pos.y = OnDesignGrid(pos.y, scale());
}

// Dragged to a monitor of another scale: the system suggests the place;
// the window keeps its design size at the new scale, its pictures and fonts
// are taken for it, and the skin is presented again from the new set. A
// window placed by its owner (the launcher window on the skin) may have been
// placed at its old scale meanwhile: the window and its owner report a move
// once more, so the owner places it again at the scale both have now.
void Win32Window::FollowDpi(UINT dpi, const RECT& suggested) {
  RECT now{};
  GetWindowRect(hwnd_, &now);
  seam::Rect design = ToDesignWindow(now, scale());
  dpi_ = std::max(dpi, 96u);
  seam::Size size = seam::ToDevice(seam::Size{design.width, design.height}, scale());
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, size.width, size.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  for (ScaleFollower* follower : followers_) follower->ScaleChanged();
  if (layered_image_) PresentLayeredImage(layered_image_->first, layered_image_->second);
  InvalidateRect(hwnd_, nullptr, FALSE);
  if (events_) events_->Moved();
  Win32Window* owner = FormOf(GetWindow(hwnd_, GW_OWNER));
  if (owner && owner->events_) owner->events_->Moved();
}

void Win32Window::SetBounds(seam::Rect b) {
  seam::Rect r = ToDeviceWindow(b, scale());
  MoveWindow(hwnd_, r.left, r.top, r.width, r.height, TRUE);
}

seam::Rect Win32Window::Bounds() const {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  return ToDesignWindow(r, scale());
}

seam::Size Win32Window::ClientSize() const {
  RECT r{};
  GetClientRect(hwnd_, &r);
  return seam::ToDesign(seam::Size{int(r.right), int(r.bottom)}, scale());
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
  std::optional<DecodedImage> image =
      DecodePngResource(app_.instance(), Widen(name), Widen(type), scale());
  layered_image_.emplace(name, type);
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
  return CreateBrowser(*this, bounds, options);
}

}  // namespace win32
