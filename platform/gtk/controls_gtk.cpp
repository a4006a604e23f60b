/*
 * Builds the form's fixed container and the two window-less controls placed in it: pictures, whose
 * input-only event boxes turn GTK presses, releases and crossings into ControlEvents calls in
 * design pixels, and labels, styled through a CSS provider of their own. Both controls keep their
 * positions and sizes in design pixels and convert them with ToGtk each time they place or resize
 * their box in the fixed. Event callbacks run inside Guarded, and destructors do their GTK
 * teardown through RunOnGuiThread.
 */
#include "controls_gtk.h"

#include <cstdio>

#include "application_gtk.h"
#include "display_scale_gtk.h"
#include "gui_thread.h"
#include "resources_gtk.h"

namespace gtkb {
namespace {

// ---- the form's fixed container

struct FormFixed {
  GtkFixed parent;
};
struct FormFixedClass {
  GtkFixedClass parent_class;
};
G_DEFINE_TYPE(FormFixed, form_fixed, GTK_TYPE_FIXED)

void NoSize(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 1; }
// The width and height queries report 1 as both minimum and natural size, whatever the children
// ask for.
void form_fixed_class_init(FormFixedClass* klass) {
  GTK_WIDGET_CLASS(klass)->get_preferred_width = NoSize;
  GTK_WIDGET_CLASS(klass)->get_preferred_height = NoSize;
}
void form_fixed_init(FormFixed*) {}

// Six uppercase hex digits for CSS, e.g. red 255, green 128, blue 0 gives "#FF8000"; the buffer
// holds '#', six digits and the terminator.
std::string Hex(seam::Color c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.red, c.green, c.blue);
  return buf;
}

// "宋体" is SimSun's Chinese name; where neither SimSun nor NSimSun is
// installed, the system's CJK sans font draws the Chinese texts.
std::string FontFamilies(const std::string& face) {
  std::string cjk = "\"Noto Sans CJK SC\", \"WenQuanYi Zen Hei\", sans-serif";
  if (face == "宋体" || face == "SimSun") return "\"SimSun\", \"NSimSun\", " + cjk;
  // Any other face is quoted and put first, e.g. "Arial" gives "\"Arial\", \"Noto Sans CJK SC\",
  // \"WenQuanYi Zen Hei\", sans-serif".
  return "\"" + face + "\", " + cjk;
}

// GDK numbers buttons 1 left, 2 middle, 3 right; any other number, such as an extra side button,
// is reported as Left.
seam::MouseButton ButtonOf(guint button) {
  if (button == 3) return seam::MouseButton::Right;
  if (button == 2) return seam::MouseButton::Middle;
  return seam::MouseButton::Left;
}

}  // namespace

GtkWidget* NewFormFixed() { return GTK_WIDGET(g_object_new(form_fixed_get_type(), nullptr)); }

// Only visible children count, each by its allocation in application pixels; with none visible the
// region is empty.
CairoRegionRef ChildrenRegion(GtkWidget* fixed) {
  CairoRegionRef region(cairo_region_create());
  const GListLinks children(gtk_container_get_children(GTK_CONTAINER(fixed)));
  for (GList* l = children.get(); l; l = l->next) {
    GtkWidget* child = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(child)) continue;
    GtkAllocation a;
    gtk_widget_get_allocation(child, &a);
    cairo_rectangle_int_t r{a.x, a.y, a.width, a.height};
    cairo_region_union_rectangle(region.get(), &r);
  }
  return region;
}

// ---- pictures

GtkImageControl::GtkImageControl(GtkWidget* fixed, seam::Rect bounds, const seam::Picture& picture,
                                 bool stretch)
    : fixed_(fixed),
      box_(gtk_event_box_new()),
      image_(gtk_image_new()),
      bounds_(bounds),
      picture_(picture),
      stretch_(stretch) {
  // An input-only box over the picture: the window's own pixels show.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box_), FALSE);
  // No motion mask is added, so the box gets presses, releases and crossings but no pointer
  // motion.
  gtk_widget_add_events(box_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  // Start alignment keeps an unstretched picture at its natural size in the top-left corner when
  // the box is larger.
  gtk_widget_set_halign(image_, GTK_ALIGN_START);
  gtk_widget_set_valign(image_, GTK_ALIGN_START);
  gtk_container_add(GTK_CONTAINER(box_), image_);
  g_signal_connect(box_, "button-press-event", G_CALLBACK(OnPress), this);
  g_signal_connect(box_, "button-release-event", G_CALLBACK(OnRelease), this);
  g_signal_connect(box_, "enter-notify-event", G_CALLBACK(OnCrossing), this);
  g_signal_connect(box_, "leave-notify-event", G_CALLBACK(OnCrossing), this);
  const seam::Rect units = ToGtk(bounds);
  gtk_widget_set_size_request(box_, units.width, units.height);
  gtk_fixed_put(GTK_FIXED(fixed_), box_, units.left, units.top);
  Render();
  gtk_widget_show_all(box_);
}

GtkImageControl::~GtkImageControl() {
  // Teardown runs on the GUI thread: the grab is dropped before the widget goes, and the handlers
  // are disconnected first so no signal reaches this object during destruction.
  RunOnGuiThread([this] {
    if (captured_) gtk_grab_remove(box_);
    g_signal_handlers_disconnect_by_data(box_, this);
    gtk_widget_destroy(box_);
  });
}

// A surface of the window scale, so the picture's device pixels are the
// screen's.
void GtkImageControl::Render() {
  // The picture fills the box only when stretching with a positive size; otherwise it loads at its
  // own size.
  std::optional<seam::Size> fill;
  const seam::Rect units = ToGtk(bounds_);
  if (stretch_ && units.width > 0 && units.height > 0) fill = seam::Size{units.width, units.height};
  const CairoSurfaceRef surface = LoadDisplaySurface(picture_, fill);
  gtk_image_set_from_surface(GTK_IMAGE(image_), surface.get());
}

void GtkImageControl::SetPicture(const seam::Picture& picture) {
  // An equal picture skips reloading the surface.
  if (picture == picture_) return;
  picture_ = picture;
  Render();
}

void GtkImageControl::SetBounds(seam::Rect bounds) {
  // Compared in design pixels before bounds_ is overwritten: a pure move never re-renders, and an
  // unstretched picture never re-renders on resize.
  bool resized = bounds.width != bounds_.width || bounds.height != bounds_.height;
  bounds_ = bounds;
  const seam::Rect units = ToGtk(bounds);
  gtk_fixed_move(GTK_FIXED(fixed_), box_, units.left, units.top);
  gtk_widget_set_size_request(box_, units.width, units.height);
  if (resized && stretch_) Render();
}

// Capture and release are idempotent, so GTK's grab stack gets one add and one remove.
void GtkImageControl::CaptureMouse() {
  if (captured_) return;
  captured_ = true;
  gtk_grab_add(box_);
}

void GtkImageControl::ReleaseMouse() {
  if (!captured_) return;
  captured_ = false;
  gtk_grab_remove(box_);
}

// The point in the control's design pixels, from the application pixels
// GTK reports relative to the control.
seam::Point GtkImageControl::DesignPoint(double x, double y) const {
  // Converting through the form's absolute point keeps rounding equal to the form's; e.g. at unit
  // scale 1 a control at (10, 20) with a press at (5.7, 3.2) gives DesignPointAt(15.7, 23.2) =
  // (15, 23), returned as (5, 3).
  const seam::Point at = ToGtk(seam::Point{bounds_.left, bounds_.top});
  const seam::Point design = DesignPointAt(at.x + x, at.y + y);
  return {design.x - bounds_.left, design.y - bounds_.top};
}

seam::MouseMessage GtkImageControl::Mouse(unsigned id, double x, double y, guint state) const {
  seam::MouseMessage m;
  m.id = id;
  // Bit 1 reports button 1 held and bit 2 button 3; the middle button is not reported.
  m.keys = (state & GDK_BUTTON1_MASK ? 1 : 0) | (state & GDK_BUTTON3_MASK ? 2 : 0);
  const seam::Point p = DesignPoint(x, y);
  m.x = static_cast<std::int16_t>(p.x);
  m.y = static_cast<std::int16_t>(p.y);
  return m;
}

// A press on a picture with events is the picture's; one without events
// goes on to the form.
gboolean GtkImageControl::OnPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* c = static_cast<GtkImageControl*>(self);
  if (!c->events_) return FALSE;
  // GDK's extra double and triple press events are consumed without callbacks; a double click is
  // found from the plain second press, which then raises only LeftButtonDoubleClick and no
  // MouseDown.
  if (event->type != GDK_BUTTON_PRESS) return TRUE;
  bool second = IsSecondClick(event);
  Guarded([&] {
    if (second && event->button == 1) {
      c->events_->LeftButtonDoubleClick(
          c->Mouse(seam::msg::kLButtonDblClk, event->x, event->y, event->state));
      return;
    }
    c->events_->MouseDown(ButtonOf(event->button), c->DesignPoint(event->x, event->y));
    // events_ is checked again because the MouseDown callback may have cleared it.
    if (event->button == 1 && c->events_)
      c->events_->LeftButtonDown(
          c->Mouse(seam::msg::kLButtonDown, event->x, event->y, event->state));
  });
  return TRUE;
}

gboolean GtkImageControl::OnRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* c = static_cast<GtkImageControl*>(self);
  if (!c->events_) return FALSE;
  // Only the left button's release reaches the events; other releases are consumed.
  if (event->button != 1) return TRUE;
  Guarded([&] {
    c->events_->LeftButtonUp(c->Mouse(seam::msg::kLButtonUp, event->x, event->y, event->state));
  });
  return TRUE;
}

gboolean GtkImageControl::OnCrossing(GtkWidget*, GdkEventCrossing* event, gpointer self) {
  auto* c = static_cast<GtkImageControl*>(self);
  // Inferior crossings are the pointer moving between the box and its image, so enter and leave
  // come only at the control's outer edge; FALSE lets the crossing propagate further.
  if (!c->events_ || event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  Guarded([&] {
    if (event->type == GDK_ENTER_NOTIFY)
      c->events_->MouseEnter(c->Mouse(seam::msg::kMouseEnter, 0, 0, 0));
    else
      c->events_->MouseLeave(c->Mouse(seam::msg::kMouseLeave, 0, 0, 0));
  });
  return FALSE;
}

// ---- labels

GtkLabelControl::GtkLabelControl(GtkWidget* fixed, seam::Point position, const std::string& caption,
                                 const seam::FontDesign& font, bool transparent)
    : position_(position),
      box_(gtk_event_box_new()),
      label_(gtk_label_new(caption.c_str())),
      css_(gtk_css_provider_new()),
      font_(font),
      transparent_(transparent) {
  // The label has no events: its presses go on to the form.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box_), FALSE);
  // The provider sits on this label's own style context at application priority, so it styles only
  // this label, above the theme.
  gtk_style_context_add_provider(gtk_widget_get_style_context(label_),
                                 GTK_STYLE_PROVIDER(css_.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  ApplyStyle();
  gtk_container_add(GTK_CONTAINER(box_), label_);
  const seam::Point at = ToGtk(position);
  gtk_fixed_put(GTK_FIXED(fixed), box_, at.x, at.y);
  gtk_widget_show_all(box_);
}

GtkLabelControl::~GtkLabelControl() {
  RunOnGuiThread([this] {
    gtk_widget_destroy(box_);
    // The provider is released inside the lambda, so its unref happens on the GUI thread too.
    css_.reset();
  });
}

void GtkLabelControl::SetCaption(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
}

std::string GtkLabelControl::Caption() const { return gtk_label_get_text(GTK_LABEL(label_)); }

void GtkLabelControl::SetColors(seam::Color background, seam::Color text) {
  background_ = background;
  text_ = text;
  ApplyStyle();
}

// The size the caption takes in its font: the allocation once laid out,
// the label's natural size before; in design pixels.
seam::Rect GtkLabelControl::Bounds() const {
  // A width of 1 or less covers the 1-pixel allocation a widget holds before it is laid out.
  GtkAllocation a{};
  gtk_widget_get_allocation(box_, &a);
  seam::Size size{a.width, a.height};
  if (!gtk_widget_get_realized(box_) || a.width <= 1) {
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(box_, nullptr, &natural);
    size = {natural.width, natural.height};
  }
  // The size is converted as a rectangle at the label's GTK position so its rounding matches the
  // placement; the position itself is returned unconverted.
  const seam::Point at = ToGtk(position_);
  const seam::Rect design = FromGtk(seam::Rect{at.x, at.y, size.width, size.height});
  return {position_.x, position_.y, design.width, design.height};
}

void GtkLabelControl::ApplyStyle() {
  // Font size is in application pixels, e.g. a 12-pixel design font at unit scale 1 gives
  // "font-size: 12px".
  std::string css = "label { font-family: " + FontFamilies(font_.face) +
                    "; font-size: " + std::to_string(ToGtk(font_.pixel_height)) +
                    "px; font-weight: " + (font_.bold ? "bold" : "normal") +
                    "; padding: 0; margin: 0;";
  if (text_) css += " color: " + Hex(*text_) + ";";
  // A transparent label leaves out its background, so the form shows behind the text.
  if (background_ && !transparent_) css += " background-color: " + Hex(*background_) + ";";
  css += " }";
  // Each call replaces the provider's whole rule; load errors are not collected.
  gtk_css_provider_load_from_data(css_.get(), css.c_str(), -1, nullptr);
}

}  // namespace gtkb
