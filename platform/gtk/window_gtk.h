// Top-level windows of the gtk backend and the picture and text controls on
// them. A window is an undecorated GtkWindow holding a GtkFixed.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "glib_owned.h"
#include "seam/window.h"

namespace gtkb {

class GtkApp;
class WebKitNetwork;

class GtkForm : public seam::Window {
 public:
  GtkForm(GtkApp& app, WebKitNetwork& network, const seam::FormDesign& design);
  ~GtkForm() override;
  GtkForm(const GtkForm&) = delete;
  GtkForm& operator=(const GtkForm&) = delete;

  // The form a top-level widget belongs to, or null.
  static GtkForm* Of(GtkWidget* toplevel);
  // Asks the window's hit test about a press anywhere on it; true when the
  // press started the window manager's resize or move loop.
  bool FrameHit(const GdkEventButton* event);

  seam::WindowId Id() const override;
  void SetEvents(seam::WindowEvents* events) override { events_ = events; }
  void Show() override;
  void Hide() override;
  bool Visible() const override;
  void SetState(seam::WindowState state) override;
  seam::WindowState State() const override { return state_; }
  void SetBounds(seam::Rect bounds) override;
  seam::Rect Bounds() const override { return bounds_; }
  seam::Size ClientSize() const override { return {bounds_.width, bounds_.height}; }
  void BringToTop() override;
  void BringToFront() override;
  // Raises the window and gives it the focus, now.
  void Activate();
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

 private:
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static void OnChildrenAllocated(GtkWidget*, GdkRectangle*, gpointer self);
  static void OnCompositedChanged(GdkScreen*, gpointer self);

  void ApplySize(seam::Rect& bounds);
  void PlaceWindow(seam::Rect units);
  void UseRgbaVisual();
  void ApplyShapes();
  void RaiseOwned();
  void ShowCentred();

  GtkApp& app_;
  WebKitNetwork& network_;
  GObjectRef<GtkWidget> window_;
  GtkWidget* fixed_;
  seam::WindowEvents* events_ = nullptr;
  // Bounds in design pixels; what GTK is asked for in application pixels.
  seam::Rect bounds_;
  seam::Rect normal_bounds_;
  std::optional<seam::Rect> requested_;  // the last rectangle asked of the X server, in GTK's units
  gint64 requested_at_ = 0;
  seam::WindowState state_ = seam::WindowState::Normal;
  seam::WindowState state_before_minimize_ = seam::WindowState::Normal;
  bool centre_on_first_show_;
  std::optional<seam::Color> color_;
  std::optional<seam::Color> key_;
  bool layered_ = false;
  CairoSurfaceRef image_;             // the layered picture, at the window scale
  CairoRegionRef image_region_;       // every pixel not fully clear
  CairoRegionRef image_edge_region_;  // alpha at least half
  seam::Color edge_color_{};
  const char* cursor_name_ = nullptr;
  GtkForm* owner_ = nullptr;
  std::vector<GtkForm*> owned_;
  std::vector<int> hot_keys_;
};

}  // namespace gtkb
