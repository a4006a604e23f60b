/*
 * Works out a monitor's work area on X11 from the panels' own reservations. It reads the strut
 * properties of each viewable child of the root window and keeps the widest reservation on each
 * edge. It then turns those device pixels into application pixels and clips the monitor to what is
 * left.
 */
#include "workarea_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>

#include "display_scale_gtk.h"

namespace gtkb {
namespace {

// Left, right, top and bottom reservations of one window; false for none.
bool StrutOf(Display* d, ::Window w, long strut[4]) {
  // _NET_WM_STRUT_PARTIAL begins with the same left, right, top and bottom widths as
  // _NET_WM_STRUT, so only its first four values are used.
  for (const char* name : {"_NET_WM_STRUT_PARTIAL", "_NET_WM_STRUT"}) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 12, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32 && count >= 4) {
      // With format 32 Xlib hands back each item as a C long, even where long is 64 bits, so the
      // data is read as longs.
      const long* values = reinterpret_cast<const long*>(data);
      std::copy(values, values + 4, strut);
      XFree(data);
      return true;
    }
    if (data) XFree(data);
  }
  return false;
}

}  // namespace

GdkRectangle AreaLeftByPanels(GdkRectangle monitor) {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return monitor;
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  ::Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  // A child can be destroyed between XQueryTree and the attribute or property calls; the trap
  // keeps those X errors from aborting, and they are dropped at the pop.
  gdk_x11_display_error_trap_push(display);
  long left = 0, right = 0, top = 0, bottom = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      long strut[4];
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
      if (!StrutOf(d, children[i], strut)) continue;
      // Each edge takes the widest reservation, so two panels on the same edge are not added
      // together.
      left = std::max(left, strut[0]);
      right = std::max(right, strut[1]);
      top = std::max(top, strut[2]);
      bottom = std::max(bottom, strut[3]);
    }
    if (children) XFree(children);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  // Struts are measured in device pixels from the edges of the whole
  // screen; the monitor is in application pixels.
  const int scale = WindowScale();
  // Rounds up: a 33-pixel panel at scale 2 reserves 17 application pixels.
  auto up = [scale](long device) { return (device + scale - 1) / scale; };
  left = up(left), right = up(right), top = up(top), bottom = up(bottom);
  const int screen_w = DisplayWidth(d, DefaultScreen(d)) / scale,
            screen_h = DisplayHeight(d, DefaultScreen(d)) / scale;
  GdkRectangle area = monitor;
  const int x1 = std::max<long>(monitor.x, left), y1 = std::max<long>(monitor.y, top);
  const int x2 = std::min<long>(monitor.x + monitor.width, screen_w - right);
  const int y2 = std::min<long>(monitor.y + monitor.height, screen_h - bottom);
  // When the struts cover the whole monitor, the monitor's own rectangle is returned.
  if (x2 > x1 && y2 > y1) area = GdkRectangle{x1, y1, x2 - x1, y2 - y1};
  return area;
}

}  // namespace gtkb
