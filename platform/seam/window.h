// Top-level windows and the window-less controls on them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "seam/types.h"

namespace seam {

class Browser;
struct BrowserOptions;

enum class WindowState { Normal, Maximized, Minimized };

// The answers of a frameless window's hit test; the numbers are the
// Windows hit codes, which the Linux front end maps to resize edges.
enum class HitCode : int {
  Client = 1,
  Caption = 2,
  Left = 10,
  Right = 11,
  TopLeft = 13,
  TopRight = 14,
  Bottom = 15,
  BottomLeft = 16,
  BottomRight = 17,
};

enum class MouseButton { Left, Right, Middle };

// How a window hands a drag to the system's move loop.
enum class MoveLoop {
  CaptionDrag,    // as if the caption were pressed (the game window)
  SystemCommand,  // the system menu's move command (the background window)
};

// What a window reports to the class that owns it. Every handler has a
// neutral default, so a class overrides only what it handles.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // screen: the point in screen coordinates; the default answer is Client.
  virtual HitCode HitTest(Point /*screen*/) { return HitCode::Client; }
  // The maximised size, or none for the system's default.
  virtual std::optional<Size> MaxSize() { return std::nullopt; }
  // The window is about to take this size; allow may be cleared.
  virtual void CanResize(int /*width*/, int /*height*/, bool& /*allow*/) {}
  virtual void Moved() {}
  virtual void MouseDown(MouseButton /*button*/, Point /*client*/) {}
  // A double click of the left button at a point of the client area.
  virtual void DoubleClick(Point /*client*/) {}
  virtual void CloseQuery(bool& /*can_close*/) {}
  virtual void Close() {}
  // A registered hot key was pressed (the message as the system sent it).
  virtual void HotKey(const Message& /*message*/) {}
};

// What a control reports: raw presses and releases, enter and leave, and
// the second press of a double click. Every other press raises MouseDown;
// a left one then raises LeftButtonDown too. Clicks are decided above the
// seam.
class ControlEvents {
 public:
  virtual ~ControlEvents() = default;
  virtual void LeftButtonDown(const MouseMessage&) {}
  virtual void LeftButtonUp(const MouseMessage&) {}
  virtual void LeftButtonDoubleClick(const MouseMessage&) {}
  virtual void MouseEnter(const MouseMessage&) {}
  virtual void MouseLeave(const MouseMessage&) {}
  virtual void MouseDown(MouseButton, Point) {}
};

// A window-less picture control: draws its picture, optionally stretched.
class Image {
 public:
  virtual ~Image() = default;
  virtual void SetPicture(const Picture& picture) = 0;
  virtual Picture GetPicture() const = 0;
  virtual void SetBounds(Rect bounds) = 0;
  virtual Rect Bounds() const = 0;
  virtual void SetEvents(ControlEvents* events) = 0;
  // Keeps the mouse reports coming to this control until released.
  virtual void CaptureMouse() = 0;
  virtual void ReleaseMouse() = 0;
};

// A text label.
class Label {
 public:
  virtual ~Label() = default;
  virtual void SetCaption(const std::string& text) = 0;  // UTF-8
  virtual std::string Caption() const = 0;
  virtual void SetColors(Color background, Color text) = 0;
  // Position and the size the caption takes in the label's font, in the
  // form's client area.
  virtual Rect Bounds() const = 0;
};

struct FontDesign {
  std::string face;  // UTF-8
  int pixel_height = 0;
  bool bold = false;
};

// The design data of a top-level window.
struct FormDesign {
  std::string name;     // the component name, for the record and debugging
  std::string caption;  // UTF-8
  Rect bounds;          // design position and size
  bool borderless = true;
  bool center_on_screen = false;
  const class Window* owner = nullptr;  // stays above its owner
};

class Window {
 public:
  virtual ~Window() = default;
  virtual WindowId Id() const = 0;
  virtual void SetEvents(WindowEvents* events) = 0;

  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;
  virtual void SetState(WindowState state) = 0;
  virtual WindowState State() const = 0;
  virtual void SetBounds(Rect bounds) = 0;  // repaints
  virtual Rect Bounds() const = 0;
  virtual Size ClientSize() const = 0;
  virtual void BringToTop() = 0;
  // Restores the window when minimised, raises it above other programs'
  // windows and gives it the focus.
  virtual void BringToFront() = 0;
  virtual void BeginMove(MoveLoop loop) = 0;

  virtual void SetColor(Color color) = 0;
  // Pixels of this colour let the windows below show through; the window
  // becomes a colour-keyed layered window with no other extended style.
  virtual void SetColorKey(Color key) = 0;
  // Makes the window a per-pixel-alpha layered window (before any image).
  virtual void MakeLayered() = 0;
  // Presents the image resource with its alpha channel; the window takes
  // the image's size. False when decoding or presenting fails; throws
  // ResourceError when the resource is missing.
  virtual bool PresentLayeredImage(const std::string& name, const std::string& type) = 0;

  // System-wide hot key with this window as target; false when refused.
  virtual bool RegisterHotKey(int id, unsigned modifiers, unsigned key) = 0;
  virtual void UnregisterHotKey(int id) = 0;

  virtual std::unique_ptr<Image> AddImage(const std::string& name, Rect bounds,
                                          const Picture& picture, bool stretch) = 0;
  virtual std::unique_ptr<Label> AddLabel(const std::string& name, Point position,
                                          const std::string& caption, const FontDesign& font,
                                          bool transparent) = 0;
  virtual std::unique_ptr<Browser> AddBrowser(const std::string& name, Rect bounds,
                                              const BrowserOptions& options) = 0;
};

}  // namespace seam
