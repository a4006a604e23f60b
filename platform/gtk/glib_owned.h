// Holders for what the gtk backend gets from GLib, GObject and GDK: a
// reference or an allocation is given back when its holder goes, on every
// way out of a function.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace gtkb {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

// One reference to a GObject (a pixbuf, a file, a bus...).
template <typename T>
using GObjectRef = std::unique_ptr<T, FreeWith<&g_object_unref>>;
// Text and memory from g_malloc.
using GText = std::unique_ptr<gchar, FreeWith<&g_free>>;
using GErrorOwned = std::unique_ptr<GError, FreeWith<&g_error_free>>;
using GVariantRef = std::unique_ptr<GVariant, FreeWith<&g_variant_unref>>;
using GBytesRef = std::unique_ptr<GBytes, FreeWith<&g_bytes_unref>>;
using GMainLoopRef = std::unique_ptr<GMainLoop, FreeWith<&g_main_loop_unref>>;
using GdkEventOwned = std::unique_ptr<GdkEvent, FreeWith<&gdk_event_free>>;
using CairoSurfaceRef = std::unique_ptr<cairo_surface_t, FreeWith<&cairo_surface_destroy>>;
using CairoRegionRef = std::unique_ptr<cairo_region_t, FreeWith<&cairo_region_destroy>>;

// A list of borrowed items (a container's children): only its links are ours.
using GListLinks = std::unique_ptr<GList, FreeWith<&g_list_free>>;
inline void FreeObjectList(GList* list) { g_list_free_full(list, g_object_unref); }
// A list that holds a reference to each of its objects.
using GObjectList = std::unique_ptr<GList, FreeWith<&FreeObjectList>>;

// The toplevel windows, each borrowed.
inline std::vector<GtkWidget*> Toplevels() {
  std::vector<GtkWidget*> windows;
  const GListLinks tops(gtk_window_list_toplevels());
  for (GList* l = tops.get(); l; l = l->next) windows.push_back(GTK_WIDGET(l->data));
  return windows;
}

}  // namespace gtkb
