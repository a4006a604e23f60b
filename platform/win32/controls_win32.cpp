/*
 * Implements the two window-less controls of a Win32Window form, a picture and a single-line text
 * label, and hands them out through CreateImage and CreateLabel as the seam interfaces. Each keeps
 * its place in design pixels and turns it into device pixels with the form's scale when it paints
 * or reports its area. Whenever something visible changes, it asks the form to repaint the area it
 * covered before and the area it covers after. Construction registers a control with the form, and
 * destruction unregisters it and repaints where it was. The label also registers as a scale
 * follower, so it can remake its font and measure its text again when the form's scale changes.
 */
#include "controls_win32.h"

#include <algorithm>

#include "application_win32.h"
#include "com_handles.h"
#include "seam/display_scale.h"
#include "wide_text.h"
#include "window_win32.h"

namespace win32 {
namespace {

COLORREF Ref(seam::Color c) { return RGB(c.red, c.green, c.blue); }

HFONT CreateScaledFont(const seam::FontDesign& font, double scale) {
  // The height is negated so that GDI matches the character height rather than the cell height;
  // for example, a design height of 12 at scale 1.5 asks for -18.
  return CreateFontW(-seam::ToDevice(font.pixel_height, scale), 0, 0, 0,
                     font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                     Widen(font.face).c_str());
}

class Win32Image : public seam::Image, public FormControl {
 public:
  Win32Image(Win32Window& form, seam::Rect bounds, seam::Picture picture, bool stretch)
      : form_(form), bounds_(bounds), picture_(std::move(picture)), stretch_(stretch) {
    // The control is registered before the repaint, so the picture can show in that repaint.
    form_.AddControl(this);
    form_.Repaint(PaintedArea());
  }
  ~Win32Image() override {
    // Any mouse capture is released and the control is unregistered before it is destroyed, so the
    // form keeps no pointer to it; the repaint then clears the pixels where it was drawn.
    form_.Uncapture(this);
    form_.RemoveControl(this);
    form_.Repaint(PaintedArea());
  }
  Win32Image(const Win32Image&) = delete;
  Win32Image& operator=(const Win32Image&) = delete;

  void SetPicture(const seam::Picture& picture) override {
    // An equal picture changes nothing and causes no repaint.
    if (picture == picture_) return;
    picture_ = picture;
    form_.Repaint(PaintedArea());
  }
  seam::Picture GetPicture() const override { return picture_; }
  void SetBounds(seam::Rect bounds) override {
    // The old area is repainted before the move and the new one after it, so both the pixels left
    // behind and the pixels newly covered are redrawn.
    form_.Repaint(PaintedArea());
    bounds_ = bounds;
    form_.Repaint(PaintedArea());
  }
  seam::Rect Bounds() const override { return bounds_; }
  void SetEvents(seam::ControlEvents* events) override { events_ = events; }
  void CaptureMouse() override { form_.Capture(this); }
  void ReleaseMouse() override { form_.Uncapture(this); }

  // Edges rounded on the form's grid, so neighbouring controls never open
  // a gap.
  seam::Rect Area() const override { return seam::ToDevice(bounds_, form_.scale()); }
  seam::ControlEvents* Events() const override { return events_; }

  // Premultiplied alpha over what lies below; stretched to the bounds, or at
  // the top-left corner in its own size, clipped to the bounds. The picture
  // is the one made for the form's display, pixel for pixel.
  void Paint(HDC dc) override {
    // The lookup may give nothing, and then nothing is drawn.
    const DecodedImage* image = form_.app().Pictures().Get(picture_, form_.dpi());
    const seam::Rect area = Area();
    if (!image || area.width <= 0 || area.height <= 0) return;
    MemoryDc source(dc, image->bitmap.get());
    // With SourceConstantAlpha at 255 and AC_SRC_ALPHA set, each pixel's own alpha decides the
    // blend, which needs premultiplied pixels.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (stretch_) {
      AlphaBlend(dc, area.left, area.top, area.width, area.height, source.get(), 0, 0, image->width,
                 image->height, blend);
    } else {
      // Clipped to the size measured from the control's own corner, which
      // is the picture's: rounded edges would cut a column at some places.
      seam::Size own = OwnSize();
      // For example, an own size of 50x50 and a picture of 64x40 draw a 50x40 block from the
      // picture's top-left corner.
      int w = std::min(own.width, image->width), h = std::min(own.height, image->height);
      AlphaBlend(dc, area.left, area.top, w, h, source.get(), 0, 0, w, h, blend);
    }
  }

 private:
  seam::Size OwnSize() const {
    // The width and height are scaled as lengths, not from edge to edge, so this size may differ
    // by a pixel from Area's.
    return seam::ToDevice(seam::Size{bounds_.width, bounds_.height}, form_.scale());
  }
  // The area and a picture drawn in its own size.
  seam::Rect PaintedArea() const {
    // The repainted area must also hold an unstretched picture that reaches a pixel past the
    // rounded area.
    seam::Rect area = Area();
    seam::Size own = OwnSize();
    return {area.left, area.top, std::max(area.width, own.width),
            std::max(area.height, own.height)};
  }

  Win32Window& form_;
  seam::Rect bounds_;
  seam::Picture picture_;
  bool stretch_;
  seam::ControlEvents* events_ = nullptr;
};

// Its text is drawn at the font's design height times the form's scale.
class Win32Label : public seam::Label, public FormControl, public ScaleFollower {
 public:
  Win32Label(Win32Window& form, seam::Point position, const std::string& caption,
             const seam::FontDesign& font, bool transparent)
      : form_(form),
        position_(position),
        transparent_(transparent),
        // Before SetColors: the system's colours of window text on a face.
        background_(GetSysColor(COLOR_BTNFACE)),
        text_colour_(GetSysColor(COLOR_WINDOWTEXT)),
        font_design_(font),
        font_(CreateScaledFont(font, form.scale())) {
    // SetCaption measures with font_, which is already made because members are initialised before
    // the body runs.
    SetCaption(caption);
    form_.AddControl(this);
    form_.AddFollower(this);
  }
  ~Win32Label() override {
    // The label stops following scale changes and leaves the form before its last area is
    // repainted.
    form_.RemoveFollower(this);
    form_.RemoveControl(this);
    form_.Repaint(Area());
  }
  Win32Label(const Win32Label&) = delete;
  Win32Label& operator=(const Win32Label&) = delete;

  void SetCaption(const std::string& text) override {
    // The size follows the text, so both the old area and the new area are repainted.
    form_.Repaint(Area());
    caption_ = text;
    wide_ = Widen(text);
    Measure();
    form_.Repaint(Area());
  }
  std::string Caption() const override { return caption_; }
  void SetColors(seam::Color background, seam::Color text) override {
    background_ = Ref(background);
    text_colour_ = Ref(text);
    form_.Repaint(Area());
  }

  // At its design position, as large as its text on the device.
  seam::Rect Area() const override {
    seam::Point at = seam::ToDevice(position_, form_.scale());
    return {at.x, at.y, int(size_.cx), int(size_.cy)};
  }
  seam::Rect Bounds() const override {
    // The device size is turned back into design pixels, so Bounds can differ slightly from the
    // size asked for.
    seam::Size size = seam::ToDesign(seam::Size{int(size_.cx), int(size_.cy)}, form_.scale());
    return {position_.x, position_.y, size.width, size.height};
  }

  void ScaleChanged() override {
    // The move assignment deletes the old font only after the new one is made.
    font_ = GdiObject<HFONT>(CreateScaledFont(font_design_, form_.scale()));
    Measure();
  }

  void Paint(HDC dc) override {
    const seam::Rect area = Area();
    RECT r{area.left, area.top, area.left + area.width, area.top + area.height};
    // A transparent label leaves whatever lies below it showing through.
    if (!transparent_) {
      GdiObject<HBRUSH> brush(CreateSolidBrush(background_));
      FillRect(dc, &r, brush.get());
    }
    HGDIOBJ old = SelectObject(dc, font_.get());
    // The text cells paint no background of their own over the fill or over what lies below.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, text_colour_);
    DrawTextW(dc, wide_.c_str(), int(wide_.size()), &r,
              DT_SINGLELINE | DT_NOPREFIX | DT_LEFT | DT_TOP);
    // The DC's previous font is put back, so the form's DC is left as it was found.
    SelectObject(dc, old);
  }

 private:
  // The label is as large as its text.
  void Measure() {
    HDC dc = GetDC(form_.hwnd());
    HGDIOBJ old = SelectObject(dc, font_.get());
    RECT r{0, 0, 0, 0};
    // DT_CALCRECT only computes the rectangle and draws nothing; empty text is measured as one
    // space so it still gets a line's height.
    DrawTextW(dc, wide_.empty() ? L" " : wide_.c_str(), wide_.empty() ? 1 : int(wide_.size()), &r,
              DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(form_.hwnd(), dc);
    // For example, an empty caption gives a width of 0 and the height of one line.
    size_ = {wide_.empty() ? 0 : r.right - r.left, r.bottom - r.top};
  }

  Win32Window& form_;
  seam::Point position_;
  bool transparent_;
  COLORREF background_;
  COLORREF text_colour_;
  seam::FontDesign font_design_;
  GdiObject<HFONT> font_;
  std::string caption_;
  std::wstring wide_;
  SIZE size_{0, 0};
};

}  // namespace

std::unique_ptr<seam::Image> CreateImage(Win32Window& form, seam::Rect bounds,
                                         const seam::Picture& picture, bool stretch) {
  return std::make_unique<Win32Image>(form, bounds, picture, stretch);
}

std::unique_ptr<seam::Label> CreateLabel(Win32Window& form, seam::Point position,
                                         const std::string& caption, const seam::FontDesign& font,
                                         bool transparent) {
  return std::make_unique<Win32Label>(form, position, caption, font, transparent);
}

}  // namespace win32
