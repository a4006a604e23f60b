#include "window_gtk.h"

#include <gdk/gdkx.h>

#include <algorithm>

#include "application_gtk.h"
#include "browser_webkit.h"
#include "controls_gtk.h"
#include "display_scale_gtk.h"
#include "gui_thread.h"
#include "hotkey_x11.h"
#include "resources_gtk.h"
#include "seam/system.h"

namespace gtkb {
namespace {

constexpr const char* kFormKey = "launcher-form";

// How long the window's own move or resize may take to reach the X server.
constexpr gint64 kRequestSettleUs = 500000;

seam::MouseButton ButtonOf(guint button) {
  if (button == 3) return seam::MouseButton::Right;
  if (button == 2) return seam::MouseButton::Middle;
  return seam::MouseButton::Left;
}

// The window manager's resize edge for a hit code, or none for the client
// area and the caption.
std::optional<GdkWindowEdge> EdgeOf(seam::HitCode code) {
  switch (code) {
    case seam::HitCode::Left:
      return GDK_WINDOW_EDGE_WEST;
    case seam::HitCode::Right:
      return GDK_WINDOW_EDGE_EAST;
    case seam::HitCode::TopLeft:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case seam::HitCode::TopRight:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case seam::HitCode::Bottom:
      return GDK_WINDOW_EDGE_SOUTH;
    case seam::HitCode::BottomLeft:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case seam::HitCode::BottomRight:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
    default:
      return std::nullopt;
  }
}

const char* CursorFor(seam::HitCode code) {
  switch (code) {
    case seam::HitCode::Left:
      return "w-resize";
    case seam::HitCode::Right:
      return "e-resize";
    case seam::HitCode::TopLeft:
      return "nw-resize";
    case seam::HitCode::TopRight:
      return "ne-resize";
    case seam::HitCode::Bottom:
      return "s-resize";
    case seam::HitCode::BottomLeft:
      return "sw-resize";
    case seam::HitCode::BottomRight:
      return "se-resize";
    default:
      return nullptr;
  }
}

// The pixels of an image whose alpha reaches min_alpha, as row runs.
CairoRegionRef OpaqueRegion(GdkPixbuf* pixbuf, int min_alpha) {
  CairoRegionRef region(cairo_region_create());
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  if (!gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4) {
    cairo_rectangle_int_t all{0, 0, w, h};
    cairo_region_union_rectangle(region.get(), &all);
    return region;
  }
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < h; ++y) {
    const guchar* row = pixels + std::size_t(y) * stride;
    int x = 0;
    while (x < w) {
      while (x < w && row[x * 4 + 3] < min_alpha) ++x;
      int start = x;
      while (x < w && row[x * 4 + 3] >= min_alpha) ++x;
      if (x > start) {
        cairo_rectangle_int_t run{start, y, x - start, 1};
        cairo_region_union_rectangle(region.get(), &run);
      }
    }
  }
  return region;
}

// The mean colour of the opaque pixels that border on transparent ones: what
// the image's soft edge is drawn over where nothing can show through.
seam::Color EdgeColor(GdkPixbuf* pixbuf) {
  if (!gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4) return {};
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  auto at = [&](int x, int y) { return pixels + std::size_t(y) * stride + x * 4; };
  double sum[3] = {0, 0, 0};
  long count = 0;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      const guchar* p = at(x, y);
      if (p[3] != 255) continue;
      if (at(x - 1, y)[3] == 255 && at(x + 1, y)[3] == 255 && at(x, y - 1)[3] == 255 &&
          at(x, y + 1)[3] == 255)
        continue;
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
      ++count;
    }
  if (count == 0) return {};
  return {std::uint8_t(sum[0] / count + 0.5), std::uint8_t(sum[1] / count + 0.5),
          std::uint8_t(sum[2] / count + 0.5)};
}

void PaintColor(cairo_t* cr, seam::Color c, double alpha) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, alpha);
  cairo_paint(cr);
}

}  // namespace

GtkForm::GtkForm(GtkApp& app, WebKitNetwork& network, const seam::FormDesign& design)
    : app_(app),
      network_(network),
      window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      fixed_(NewFormFixed()),
      bounds_(design.bounds),
      normal_bounds_(design.bounds),
      centre_on_first_show_(design.center_on_screen) {
  g_object_set_data(G_OBJECT(window_.get()), kFormKey, this);
  gtk_window_set_title(GTK_WINDOW(window_.get()), design.caption.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_.get()), !design.borderless);
  gtk_widget_set_app_paintable(window_.get(), TRUE);
  gtk_widget_add_events(window_.get(), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                           GDK_POINTER_MOTION_MASK | GDK_STRUCTURE_MASK);
  if (auto* owner = dynamic_cast<const GtkForm*>(design.owner)) {
    owner_ = const_cast<GtkForm*>(owner);
    owner_->owned_.push_back(this);
    gtk_window_set_transient_for(GTK_WINDOW(window_.get()), GTK_WINDOW(owner_->window_.get()));
    // As an owned window on Windows: its owner's entry in the taskbar
    // stands for both.
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_.get()), TRUE);
  } else {
    // Its entry in the taskbar stands for the application.
    g_signal_connect_after(window_.get(), "realize", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                             static_cast<GtkForm*>(self)->app_.NameTaskbarEntry(w);
                           }),
                           this);
  }
  gtk_container_add(GTK_CONTAINER(window_.get()), fixed_);
  gtk_widget_show(fixed_);
  PlaceWindow(ToGtk(bounds_));
  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(OnConfigure), this);
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_.get(), "button-press-event", G_CALLBACK(OnButtonPress), this);
  g_signal_connect(window_.get(), "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(OnWindowState), this);
  g_signal_connect(window_.get(), "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect_after(fixed_, "size-allocate", G_CALLBACK(OnChildrenAllocated), this);
  g_signal_connect(gtk_widget_get_screen(window_.get()), "composited-changed",
                   G_CALLBACK(OnCompositedChanged), this);
}

GtkForm::~GtkForm() {
  RunOnGuiThread([this] {
    for (int id : hot_keys_) UngrabHotKey(id);
    for (GtkForm* f : owned_) f->owner_ = nullptr;
    if (owner_) std::erase(owner_->owned_, this);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_.get()), this);
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    g_signal_handlers_disconnect_by_data(fixed_, this);
    gtk_widget_destroy(window_.get());
    window_.reset();
    image_.reset();
    image_region_.reset();
    image_edge_region_.reset();
  });
}

GtkForm* GtkForm::Of(GtkWidget* toplevel) {
  return toplevel ? static_cast<GtkForm*>(g_object_get_data(G_OBJECT(toplevel), kFormKey))
                  : nullptr;
}

bool GtkForm::FrameHit(const GdkEventButton* event) {
  if (!events_) return false;
  seam::HitCode code =
      events_->HitTest(FromGtk(seam::Point{int(event->x_root), int(event->y_root)}));
  if (std::optional<GdkWindowEdge> edge = EdgeOf(code)) {
    gtk_window_begin_resize_drag(GTK_WINDOW(window_.get()), *edge, gint(event->button),
                                 gint(event->x_root), gint(event->y_root), event->time);
    return true;
  }
  if (code == seam::HitCode::Caption) {
    gtk_window_begin_move_drag(GTK_WINDOW(window_.get()), gint(event->button), gint(event->x_root),
                               gint(event->y_root), event->time);
    return true;
  }
  return false;
}

seam::WindowId GtkForm::Id() const { return reinterpret_cast<seam::WindowId>(window_.get()); }

// Showing a hidden window activates it, as on Windows: with the X server's
// time, a window manager that prevents focus stealing still gives it the
// focus (the game window after the hand-off has no press of its own).
void GtkForm::Show() {
  if (centre_on_first_show_) ShowCentred();
  const bool was_hidden = !gtk_widget_get_visible(window_.get());
  gtk_widget_show(window_.get());
  if (was_hidden) Activate();
  // An owned window stays above its owner, with or without a window manager.
  if (owner_ && gtk_widget_get_visible(owner_->window_.get()))
    gdk_window_restack(gtk_widget_get_window(window_.get()),
                       gtk_widget_get_window(owner_->window_.get()), TRUE);
  RaiseOwned();
}

// Centred on the primary monitor (not its work area) before the first
// showing; the move is reported like any other.
void GtkForm::ShowCentred() {
  centre_on_first_show_ = false;
  GdkRectangle units{};
  gdk_monitor_get_geometry(PrimaryMonitor(), &units);
  const seam::Rect screen = FromGtk(units);
  SetBounds({screen.left + (screen.width - bounds_.width) / 2,
             screen.top + (screen.height - bounds_.height) / 2, bounds_.width, bounds_.height});
}

void GtkForm::RaiseOwned() {
  GdkWindow* own = gtk_widget_get_window(window_.get());
  if (!own) return;
  for (GtkForm* f : owned_) {
    GdkWindow* w = gtk_widget_get_window(f->window_.get());
    if (w && gtk_widget_get_visible(f->window_.get())) gdk_window_restack(w, own, TRUE);
  }
}

void GtkForm::Hide() { gtk_widget_hide(window_.get()); }

bool GtkForm::Visible() const { return gtk_widget_get_visible(window_.get()); }

// The backend keeps the state itself: the window manager's own maximise
// would choose its own size and could not keep the full-screen-width rule.
void GtkForm::SetState(seam::WindowState state) {
  using S = seam::WindowState;
  if (state == S::Minimized) {
    if (state_ != S::Minimized) state_before_minimize_ = state_;
    state_ = S::Minimized;
    gtk_window_iconify(GTK_WINDOW(window_.get()));
    return;
  }
  if (state_ == S::Minimized) {
    gtk_window_deiconify(GTK_WINDOW(window_.get()));
    state_ = state_before_minimize_;
  }
  if (state == state_) return;
  if (state == S::Maximized) {
    normal_bounds_ = bounds_;
    seam::Rect area = app_.WorkArea();
    seam::Size size{area.width, area.height};
    if (events_)
      Guarded([&] {
        if (std::optional<seam::Size> max = events_->MaxSize()) size = *max;
      });
    state_ = S::Maximized;
    SetBounds({area.left, area.top, size.width, size.height});
  } else {
    state_ = S::Normal;
    SetBounds(normal_bounds_);
  }
}

// Like MoveWindow: the size change is offered to the window first, and a
// change of position is reported when done.
void GtkForm::SetBounds(seam::Rect bounds) {
  ApplySize(bounds);
  bool moved = bounds.left != bounds_.left || bounds.top != bounds_.top;
  bounds_ = bounds;
  requested_ = ToGtk(bounds);
  requested_at_ = g_get_monotonic_time();
  PlaceWindow(*requested_);
  if (moved && events_) Guarded([&] { events_->Moved(); });
}

void GtkForm::PlaceWindow(seam::Rect units) {
  gtk_window_move(GTK_WINDOW(window_.get()), units.left, units.top);
  gtk_window_resize(GTK_WINDOW(window_.get()), std::max(1, units.width), std::max(1, units.height));
}

// Asked at every change of bounds, also at the same size, as Windows does.
void GtkForm::ApplySize(seam::Rect& bounds) {
  if (!events_) return;
  bool allow = true;
  Guarded([&] { events_->CanResize(bounds.width, bounds.height, allow); });
  if (allow) return;
  bounds.width = bounds_.width;
  bounds.height = bounds_.height;
}

void GtkForm::BringToTop() {
  if (GdkWindow* w = gtk_widget_get_window(window_.get())) gdk_window_raise(w);
  RaiseOwned();
}

// Asked for by a later start of the launcher, so it comes forward.
void GtkForm::BringToFront() {
  Activate();
  RaiseOwned();
}

void GtkForm::Activate() {
  GdkWindow* w = gtk_widget_get_window(window_.get());
  const bool x11 = w && GDK_IS_X11_WINDOW(w);
  gtk_window_present_with_time(GTK_WINDOW(window_.get()),
                               x11 ? gdk_x11_get_server_time(w) : GDK_CURRENT_TIME);
}

// The window manager's move loop (X11 _NET_WM_MOVERESIZE; GTK moves the
// window itself where there is no window manager), started with the press
// that is being handled.
void GtkForm::BeginMove(seam::MoveLoop) {
  if (!gtk_widget_get_realized(window_.get())) return;
  const GdkEventOwned owned(gtk_get_current_event());
  const GdkEvent* event = owned.get();
  gint button = 1;
  gdouble x = 0, y = 0;
  guint32 time = GDK_CURRENT_TIME;
  if (event && (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS)) {
    button = gint(event->button.button);
    x = event->button.x_root;
    y = event->button.y_root;
    time = event->button.time;
  } else {
    seam::Point p = ToGtk(app_.CursorPos());
    x = p.x;
    y = p.y;
  }
  gtk_window_begin_move_drag(GTK_WINDOW(window_.get()), button, int(x), int(y), time);
}

void GtkForm::SetColor(seam::Color color) {
  color_ = color;
  gtk_widget_queue_draw(window_.get());
}

// X11 has no colour key: the window takes an RGBA visual and paints the
// key colour's area fully transparent.
void GtkForm::SetColorKey(seam::Color key) {
  key_ = key;
  UseRgbaVisual();
  ApplyShapes();
  gtk_widget_queue_draw(window_.get());
}

void GtkForm::MakeLayered() {
  layered_ = true;
  UseRgbaVisual();
}

void GtkForm::UseRgbaVisual() {
  GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_.get()));
  if (!visual || gtk_widget_get_visual(window_.get()) == visual) return;
  bool was_visible = gtk_widget_get_visible(window_.get());
  if (gtk_widget_get_realized(window_.get())) {
    gtk_widget_hide(window_.get());
    gtk_widget_unrealize(window_.get());
  }
  gtk_widget_set_visual(window_.get(), visual);
  if (was_visible) gtk_widget_show(window_.get());
}

bool GtkForm::PresentLayeredImage(const std::string& name, const std::string& type) {
  const std::string picture = name + "." + type;
  if (!ResourceExists(picture)) throw seam::ResourceError("no resource " + ResourcePath(picture));
  const GObjectRef<GdkPixbuf> pixbuf = LoadDisplayPicture(picture);
  if (!pixbuf) return false;
  const int scale = WindowScale();
  const seam::Size units{gdk_pixbuf_get_width(pixbuf.get()) / scale,
                         gdk_pixbuf_get_height(pixbuf.get()) / scale};
  image_ = CairoSurfaceRef(gdk_cairo_surface_create_from_pixbuf(pixbuf.get(), scale, nullptr));
  // Shapes are cut in application pixels.
  const GObjectRef<GdkPixbuf> coarse(
      scale == 1
          ? GDK_PIXBUF(g_object_ref(pixbuf.get()))
          : gdk_pixbuf_scale_simple(pixbuf.get(), units.width, units.height, GDK_INTERP_BILINEAR));
  image_region_ = OpaqueRegion(coarse.get(), 1);
  image_edge_region_ = OpaqueRegion(coarse.get(), 128);
  edge_color_ = EdgeColor(pixbuf.get());
  const seam::Size design = FromGtk(units);
  seam::Rect r = bounds_;
  r.width = design.width;
  r.height = design.height;
  SetBounds(r);
  ApplyShapes();
  gtk_widget_queue_draw(window_.get());
  return true;
}

// Input goes where the window shows something: the image's visible pixels,
// or the children of a colour-keyed window. Without a compositing manager
// the transparent pixels cannot show through, so the window is also cut to
// that shape; an image is then cut at the middle of its alpha edge, and
// whatever stays of its soft edge is drawn over the edge's own colour.
void GtkForm::ApplyShapes() {
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window_.get()));
  CairoRegionRef input;
  if (image_region_) {
    input.reset(cairo_region_copy(composited ? image_region_.get() : image_edge_region_.get()));
  } else if (key_ && (!color_ || *color_ == *key_)) {
    input = ChildrenRegion(fixed_);
  }
  if (!input) return;
  gtk_widget_input_shape_combine_region(window_.get(), input.get());
  gtk_widget_shape_combine_region(window_.get(), composited ? nullptr : input.get());
}

bool GtkForm::RegisterHotKey(int id, unsigned modifiers, unsigned key) {
  bool ok = GrabHotKey(id, modifiers, key, [this](const seam::Message& message) {
    seam::Message m = message;
    m.target = Id();
    if (events_) Guarded([&] { events_->HotKey(m); });
  });
  if (ok) hot_keys_.push_back(id);
  return ok;
}

// Also called from a worker thread when the self-updater ends the process.
void GtkForm::UnregisterHotKey(int id) {
  RunOnGuiThread([&] {
    UngrabHotKey(id);
    std::erase(hot_keys_, id);
  });
}

std::unique_ptr<seam::Image> GtkForm::AddImage(const std::string&, seam::Rect bounds,
                                               const seam::Picture& picture, bool stretch) {
  return std::make_unique<GtkImageControl>(fixed_, bounds, picture, stretch);
}

std::unique_ptr<seam::Label> GtkForm::AddLabel(const std::string&, seam::Point position,
                                               const std::string& caption,
                                               const seam::FontDesign& font, bool transparent) {
  return std::make_unique<GtkLabelControl>(fixed_, position, caption, font, transparent);
}

std::unique_ptr<seam::Browser> GtkForm::AddBrowser(const std::string&, seam::Rect bounds,
                                                   const seam::BrowserOptions& options) {
  return std::make_unique<WebKitBrowser>(app_, network_, fixed_, bounds, options);
}

// ---- GTK signals

gboolean GtkForm::OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* f = static_cast<GtkForm*>(self);
  const seam::Rect units{event->x, event->y, event->width, event->height};
  // X11 is asynchronous: until the server has the rectangle asked for last,
  // reports of the steps on the way are not news.
  if (f->requested_) {
    bool fresh = g_get_monotonic_time() - f->requested_at_ < kRequestSettleUs;
    if (units == *f->requested_ || !fresh) f->requested_.reset();
    if (fresh) return FALSE;
  }
  seam::Rect now = FromGtk(units);
  if (now == f->bounds_) return FALSE;
  bool moved = now.left != f->bounds_.left || now.top != f->bounds_.top;
  bool resized = now.width != f->bounds_.width || now.height != f->bounds_.height;
  // The window manager has already changed the size: a refusal puts the
  // old size back.
  if (f->events_) {
    bool allow = true;
    Guarded([&] { f->events_->CanResize(now.width, now.height, allow); });
    if (!allow && resized) {
      now.width = f->bounds_.width;
      now.height = f->bounds_.height;
      const seam::Rect back = ToGtk(now);
      gtk_window_resize(GTK_WINDOW(f->window_.get()), std::max(1, back.width),
                        std::max(1, back.height));
    }
  }
  f->bounds_ = now;
  if (moved && f->events_) Guarded([&] { f->events_->Moved(); });
  return FALSE;
}

// The window never destroys itself: its class decides what closing means.
gboolean GtkForm::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* f = static_cast<GtkForm*>(self);
  if (!f->events_) return TRUE;
  Guarded([&] {
    bool can_close = true;
    f->events_->CloseQuery(can_close);
    if (can_close && f->events_) f->events_->Close();
  });
  return TRUE;
}

// A press on the window's surface, or on a label or picture without events
// of its own (they hand their presses to the form), at its client point.
gboolean GtkForm::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* f = static_cast<GtkForm*>(self);
  if (event->type != GDK_BUTTON_PRESS || !f->events_) return TRUE;
  bool second = IsSecondClick(event);
  GdkWindow* own = gtk_widget_get_window(f->window_.get());
  int left = 0, top = 0;
  if (own) gdk_window_get_origin(own, &left, &top);
  const seam::Point client =
      FromGtk(seam::Point{int(event->x_root) - left, int(event->y_root) - top});
  Guarded([&] {
    if (second && event->button == 1)
      f->events_->DoubleClick(client);
    else
      f->events_->MouseDown(ButtonOf(event->button), client);
  });
  return TRUE;
}

// The pointer shows the resize edge under it.
gboolean GtkForm::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* f = static_cast<GtkForm*>(self);
  if (!f->events_) return FALSE;
  const char* name = nullptr;
  const seam::Point screen = FromGtk(seam::Point{int(event->x_root), int(event->y_root)});
  Guarded([&] { name = CursorFor(f->events_->HitTest(screen)); });
  if (name == f->cursor_name_) return FALSE;
  f->cursor_name_ = name;
  GdkWindow* w = gtk_widget_get_window(f->window_.get());
  const GObjectRef<GdkCursor> cursor(
      name ? gdk_cursor_new_from_name(gdk_window_get_display(w), name) : nullptr);
  gdk_window_set_cursor(w, cursor.get());
  return FALSE;
}

// Minimised and restored by the desktop (the taskbar, a key of the window
// manager): the state follows.
gboolean GtkForm::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* f = static_cast<GtkForm*>(self);
  if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  bool iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  if (iconified && f->state_ != seam::WindowState::Minimized) {
    f->state_before_minimize_ = f->state_;
    f->state_ = seam::WindowState::Minimized;
  } else if (!iconified && f->state_ == seam::WindowState::Minimized) {
    f->state_ = f->state_before_minimize_;
  }
  return FALSE;
}

// The window's own pixels; the children draw themselves after (FALSE).
gboolean GtkForm::OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* f = static_cast<GtkForm*>(self);
  if (f->image_) {
    if (gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    } else {
      PaintColor(cr, f->edge_color_, 1);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    // A surface of the window scale: its pixels are the screen's.
    cairo_set_source_surface(cr, f->image_.get(), 0, 0);
    cairo_paint(cr);
  } else if (f->key_ && (!f->color_ || *f->color_ == *f->key_)) {
    PaintColor(cr, {}, 0);
  } else if (f->color_) {
    PaintColor(cr, *f->color_, 1);
  } else if (f->layered_) {
    PaintColor(cr, {}, 0);
  } else {
    gtk_render_background(gtk_widget_get_style_context(widget), cr, 0, 0,
                          gtk_widget_get_allocated_width(widget),
                          gtk_widget_get_allocated_height(widget));
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  return FALSE;
}

void GtkForm::OnChildrenAllocated(GtkWidget*, GdkRectangle*, gpointer self) {
  auto* f = static_cast<GtkForm*>(self);
  if (f->key_ && !f->image_region_) f->ApplyShapes();
}

void GtkForm::OnCompositedChanged(GdkScreen*, gpointer self) {
  auto* f = static_cast<GtkForm*>(self);
  f->ApplyShapes();
  gtk_widget_queue_draw(f->window_.get());
}

}  // namespace gtkb
