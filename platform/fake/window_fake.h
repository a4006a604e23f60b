// The test platform's windows and their controls: images and labels.
#pragma once

#include <memory>
#include <string>

#include "seam/window.h"

namespace fake {

// Test doubles for seam's window, image and label interfaces, each keeping its state in plain
// fields that the inline getters return unchanged. Each object holds a reference to a Platform, so
// that Platform must outlive it. Windows hand out images, labels and browsers as unique_ptr owned
// by the caller. An image keeps a non-owning events pointer set by SetEvents, and tests drive
// input through the mouse helpers, or through MoveTo and ResizeTo on a window.
class Platform;

class FakeImage : public seam::Image {
 public:
  FakeImage(Platform& platform, std::string name, seam::Rect bounds, seam::Picture picture);
  ~FakeImage() override;
  void SetPicture(const seam::Picture& picture) override;
  seam::Picture GetPicture() const override { return picture_; }
  void SetBounds(seam::Rect bounds) override;
  seam::Rect Bounds() const override { return bounds_; }
  void SetEvents(seam::ControlEvents* events) override { events_ = events; }
  void CaptureMouse() override;
  void ReleaseMouse() override;

  // Raise the control's mouse reports; x, y relative to the control.
  void Press(int x = 1, int y = 1);
  // The default 1, 1 puts the point just inside the control's top-left corner, as Press does.
  void Release(int x = 1, int y = 1);
  void DoubleClickPress(int x = 1, int y = 1);
  void Enter();
  void Leave();
  void MouseDown(seam::MouseButton button);

 private:
  Platform& platform_;
  std::string name_;
  seam::Rect bounds_;
  seam::Picture picture_;
  // Not owned, and null until SetEvents is called; the caller keeps the receiver alive while it is
  // set.
  seam::ControlEvents* events_ = nullptr;
};

class FakeLabel : public seam::Label {
 public:
  FakeLabel(Platform& platform, std::string name, std::string caption, seam::Point position,
            int pixel_height);
  ~FakeLabel() override;
  void SetCaption(const std::string& text) override;
  std::string Caption() const override { return caption_; }
  void SetColors(seam::Color background, seam::Color text) override;
  // Every character half as wide as the font is high.
  seam::Rect Bounds() const override;

 private:
  Platform& platform_;
  std::string name_;
  std::string caption_;
  seam::Point position_;
  // Font height in pixels, which Bounds uses together with the caption's length.
  int pixel_height_;
};

class FakeWindow : public seam::Window {
 public:
  FakeWindow(Platform& platform, const seam::FormDesign& design, seam::WindowId id);
  ~FakeWindow() override;
  seam::WindowId Id() const override { return id_; }
  void SetEvents(seam::WindowEvents* events) override { events_ = events; }
  void Show() override;
  void Hide() override;
  bool Visible() const override { return visible_; }
  void SetState(seam::WindowState state) override;
  seam::WindowState State() const override { return state_; }
  void SetBounds(seam::Rect bounds) override;
  seam::Rect Bounds() const override { return bounds_; }
  // The client area is the whole window: nothing is taken off for a frame or caption, so a 300 by
  // 200 window reports a 300 by 200 client size.
  seam::Size ClientSize() const override { return {bounds_.width, bounds_.height}; }
  void BringToTop() override;
  void BringToFront() override;
  void BeginMove(seam::MoveLoop loop) override;
  void SetColor(seam::Color color) override;
  void SetColorKey(seam::Color key) override;
  void MakeLayered() override;
  bool PresentLayeredImage(const std::string& name, const std::string& type) override;
  bool RegisterHotKey(int id, unsigned modifiers, unsigned key) override;
  void UnregisterHotKey(int id) override;
  // The caller owns the returned control; destroying it runs the control's own destructor.
  std::unique_ptr<seam::Image> AddImage(const std::string& name, seam::Rect bounds,
                                        const seam::Picture& picture, bool stretch) override;
  std::unique_ptr<seam::Label> AddLabel(const std::string& name, seam::Point position,
                                        const std::string& caption, const seam::FontDesign& font,
                                        bool transparent) override;
  std::unique_ptr<seam::Browser> AddBrowser(const std::string& name, seam::Rect bounds,
                                            const seam::BrowserOptions& options) override;

  // Lets tests reach the receiver the code under test registered; null before SetEvents.
  seam::WindowEvents* events() const { return events_; }
  // Moves or resizes as the player would, raising the window's events.
  void MoveTo(int left, int top);
  void ResizeTo(int width, int height);

 private:
  void TakeBounds(seam::Rect bounds);

  Platform& platform_;
  std::string name_;
  seam::WindowId id_;
  seam::WindowEvents* events_ = nullptr;
  // A new window starts hidden and stays so until Show.
  bool visible_ = false;
  seam::WindowState state_ = seam::WindowState::Normal;
  seam::Rect bounds_;
  // Kept apart from bounds_, so that changing the window state can leave this rectangle unchanged.
  seam::Rect normal_bounds_;
};

}  // namespace fake
