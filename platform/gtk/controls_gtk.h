// The window-less controls of the gtk backend's forms: pictures and labels
// placed in the form's GtkFixed.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "glib_owned.h"
#include "seam/window.h"

namespace gtkb {

// A GtkFixed that asks for no size of its own: the form's size is the
// window's, and children beyond it are clipped, as on Windows, rather than
// forcing the window larger.
GtkWidget* NewFormFixed();

// The children of a fixed container as one region (the shape of a window
// whose own background is the transparent colour key).
CairoRegionRef ChildrenRegion(GtkWidget* fixed);

class GtkImageControl : public seam::Image {
 public:
  GtkImageControl(GtkWidget* fixed, seam::Rect bounds, const seam::Picture& picture, bool stretch);
  ~GtkImageControl() override;
  void SetPicture(const seam::Picture& picture) override;
  seam::Picture GetPicture() const override { return picture_; }
  void SetBounds(seam::Rect bounds) override;
  seam::Rect Bounds() const override { return bounds_; }
  void SetEvents(seam::ControlEvents* events) override { events_ = events; }
  void CaptureMouse() override;
  void ReleaseMouse() override;

 private:
  static gboolean OnPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean OnRelease(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean OnCrossing(GtkWidget*, GdkEventCrossing* event, gpointer self);
  void Render();
  seam::Point DesignPoint(double x, double y) const;
  seam::MouseMessage Mouse(unsigned id, double x, double y, guint state) const;

  GtkWidget* fixed_;
  GtkWidget* box_;
  GtkWidget* image_;
  seam::Rect bounds_;
  seam::Picture picture_;
  bool stretch_;
  bool captured_ = false;
  seam::ControlEvents* events_ = nullptr;
};

class GtkLabelControl : public seam::Label {
 public:
  GtkLabelControl(GtkWidget* fixed, seam::Point position, const std::string& caption,
                  const seam::FontDesign& font, bool transparent);
  ~GtkLabelControl() override;
  void SetCaption(const std::string& text) override;
  std::string Caption() const override;
  void SetColors(seam::Color background, seam::Color text) override;
  seam::Rect Bounds() const override;

 private:
  void ApplyStyle();

  seam::Point position_;
  GtkWidget* box_;
  GtkWidget* label_;
  GObjectRef<GtkCssProvider> css_;
  seam::FontDesign font_;
  bool transparent_;
  std::optional<seam::Color> background_;
  std::optional<seam::Color> text_;
};

}  // namespace gtkb
