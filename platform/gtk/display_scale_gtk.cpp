#include "display_scale_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace gtkb {
namespace {

constexpr double kDesignPpi = 96.0;

}  // namespace

GdkMonitor* PrimaryMonitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  return m ? m : gdk_display_get_monitor(display, 0);
}

seam::Point DesignPointAt(double x, double y) {
  return FromGtk(seam::Point{int(std::floor(x)), int(std::floor(y))});
}

// X11 has one window scale for the whole screen.
int WindowScale() {
  GdkMonitor* monitor = PrimaryMonitor();
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

// The resolution GTK gives Pango (Xft.dpi times GDK_DPI_SCALE, in
// application pixels); -1 when nobody set one, which is 96 ppi.
double UnitScale() {
  GdkScreen* screen = gdk_screen_get_default();
  const double ppi = screen ? gdk_screen_get_resolution(screen) : -1;
  return ppi > kDesignPpi ? ppi / kDesignPpi : 1.0;
}

double DisplayScale() { return WindowScale() * UnitScale(); }

}  // namespace gtkb
