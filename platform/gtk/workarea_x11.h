// The work area where no window manager publishes one (_NET_WORKAREA): the
// screen less what the panels reserve for themselves.
#pragma once

#include <gdk/gdk.h>

namespace gtkb {

// The monitor's rectangle less the struts (_NET_WM_STRUT_PARTIAL, else
// _NET_WM_STRUT) of the mapped top-level windows at its edges.
GdkRectangle AreaLeftByPanels(GdkRectangle monitor);

}  // namespace gtkb
