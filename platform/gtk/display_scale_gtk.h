// The display's scale on GTK, and design pixels in GTK's own units.
//
// GTK counts in application pixels: at an integer window scale N (GDK_SCALE,
// the desktop's scaling factor) one of them is N device pixels, and GTK
// places, draws and reports everything in them. A desktop at a fractional
// scale on X11 keeps the window scale at 1 and raises the font resolution
// instead (Xft.dpi 120 or 144, GDK_DPI_SCALE). The display's scale is
// therefore the window scale times the font resolution over 96 ppi (never
// less than the window scale), and a design pixel is that font factor of
// application pixels: at integer scales GTK's units are design pixels.
#pragma once

#include <gdk/gdk.h>

#include "seam/display_scale.h"

namespace gtkb {

// The primary monitor, or the first one when none is marked primary.
GdkMonitor* PrimaryMonitor();

// Device pixels per application pixel (GDK's window scale).
int WindowScale();
// Device pixels per design pixel: the scale the artwork is chosen for.
double DisplayScale();
// Application pixels per design pixel.
double UnitScale();

// Design pixels to application pixels, by the portable rules.
inline int ToGtk(int design) { return seam::ToDevice(design, UnitScale()); }
inline seam::Point ToGtk(seam::Point p) { return seam::ToDevice(p, UnitScale()); }
inline seam::Rect ToGtk(seam::Rect r) { return seam::ToDevice(r, UnitScale()); }
inline seam::Size ToGtk(seam::Size s) { return seam::ToDevice(s, UnitScale()); }

// Application pixels to design pixels.
inline int FromGtk(int units) { return seam::ToDesign(units, UnitScale()); }
inline seam::Point FromGtk(seam::Point p) { return seam::ToDesign(p, UnitScale()); }
inline seam::Rect FromGtk(seam::Rect r) { return seam::ToDesign(r, UnitScale()); }
inline seam::Size FromGtk(seam::Size s) { return seam::ToDesign(s, UnitScale()); }
inline seam::Rect FromGtk(const GdkRectangle& r) {
  return FromGtk(seam::Rect{r.x, r.y, r.width, r.height});
}
// The design point that a point GTK reports (fractional application
// pixels) lies in.
seam::Point DesignPointAt(double x, double y);

}  // namespace gtkb
