// A top-level form of the win32 backend: a WS_POPUP window with its own
// window procedure, and the window-less image and label controls that the
// form draws and to which it routes the mouse.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "display_scale_win32.h"
#include "seam/window.h"

namespace win32 {

class Win32Application;

// What follows a form's display scale beyond its drawing (fonts, child
// windows).
class ScaleFollower {
 public:
  virtual ~ScaleFollower() = default;
  virtual void ScaleChanged() = 0;
};

// A window-less control as its form sees it.
class FormControl {
 public:
  virtual ~FormControl() = default;
  // In device pixels of the form's client area.
  virtual seam::Rect Area() const = 0;
  virtual void Paint(HDC dc) = 0;
  // None for a control that takes presses but reports nothing (a label).
  virtual seam::ControlEvents* Events() const { return nullptr; }
};

class Win32Window : public seam::Window {
 public:
  Win32Window(Win32Application& app, const seam::FormDesign& design);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  seam::WindowId Id() const override { return reinterpret_cast<seam::WindowId>(hwnd_); }
  void SetEvents(seam::WindowEvents* events) override { events_ = events; }
  void Show() override;
  void Hide() override { ShowWindow(hwnd_, SW_HIDE); }
  bool Visible() const override { return IsWindowVisible(hwnd_) != FALSE; }
  void SetState(seam::WindowState state) override;
  seam::WindowState State() const override;
  void SetBounds(seam::Rect bounds) override;
  seam::Rect Bounds() const override;
  seam::Size ClientSize() const override;
  void BringToTop() override;
  void BringToFront() override;
  void BeginMove(seam::MoveLoop loop) override;
  void SetColor(seam::Color color) override;
  void SetColorKey(seam::Color key) override;
  void MakeLayered() override;
  bool PresentLayeredImage(const std::string& name, const std::string& type) override;
  bool RegisterHotKey(int id, unsigned modifiers, unsigned key) override;
  void UnregisterHotKey(int id) override;
  std::unique_ptr<seam::Image> AddImage(const std::string& name, seam::Rect bounds,
                                        const seam::Picture& picture, bool stretch) override;
  std::unique_ptr<seam::Label> AddLabel(const std::string& name, seam::Point position,
                                        const std::string& caption, const seam::FontDesign& font,
                                        bool transparent) override;
  std::unique_ptr<seam::Browser> AddBrowser(const std::string& name, seam::Rect bounds,
                                            const seam::BrowserOptions& options) override;

  HWND hwnd() const { return hwnd_; }
  Win32Application& app() const { return app_; }
  // The display's pixels per inch and scale for this window: its design
  // pixels times the scale are its device pixels.
  UINT dpi() const { return dpi_; }
  double scale() const { return ScaleOf(dpi_); }
  void AddFollower(ScaleFollower* follower) { followers_.push_back(follower); }
  void RemoveFollower(ScaleFollower* follower);
  // Controls register themselves for drawing and the mouse, in z-order.
  void AddControl(FormControl* control) { controls_.push_back(control); }
  void RemoveControl(FormControl* control);
  void Repaint(seam::Rect device_area);
  void Capture(FormControl* control);
  void Uncapture(FormControl* control);

 private:
  static LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void Paint();
  FormControl* ControlAt(POINT client) const;
  void MouseButton(UINT msg, WPARAM wp, LPARAM lp);
  void MouseMove(LPARAM lp);
  void SetHovered(FormControl* control);
  void CentreAtOwnSize();
  void SnapToDesignGrid(WINDOWPOS& pos) const;
  void FollowDpi(UINT dpi, const RECT& suggested);

  Win32Application& app_;
  HWND hwnd_ = nullptr;
  UINT dpi_ = 96;
  seam::WindowEvents* events_ = nullptr;
  COLORREF color_;
  std::vector<FormControl*> controls_;
  std::vector<ScaleFollower*> followers_;
  // The layered image presented last, presented again for a new scale.
  std::optional<std::pair<std::string, std::string>> layered_image_;
  FormControl* captured_ = nullptr;
  FormControl* hovered_ = nullptr;
  bool tracking_leave_ = false;
  bool centre_on_first_show_;
  // The state a hidden window takes at its next showing.
  std::optional<seam::WindowState> pending_state_;
};

}  // namespace win32
