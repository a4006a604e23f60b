#include "resources_gtk.h"

#include <gio/gio.h>

#include <cmath>

#include "display_scale_gtk.h"

namespace gtkb {
namespace {
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The picture from the set of this scale (percent), or from the 1x set when
// that set lacks it; art tells which set it came from.
GdkPixbuf* LoadFromSet(const std::string& picture, int scale, int& art) {
  if (scale != 100) {
    const std::string scaled = std::to_string(scale) + "/" + picture;
    if (ResourceExists(scaled)) {
      if (GdkPixbuf* pixbuf = LoadPicture(scaled)) {
        art = scale;
        return pixbuf;
      }
    }
  }
  art = 100;
  return LoadPicture(picture);
}

// A set's picture is its design size times the set's scale, rounded; this
// takes it back (the rounding loses less than half a design pixel).
seam::Size DesignSizeOf(GdkPixbuf* pixbuf, int art) {
  auto back = [art](int pixels) { return int(std::lround(pixels * 100.0 / art)); };
  return {back(gdk_pixbuf_get_width(pixbuf)), back(gdk_pixbuf_get_height(pixbuf))};
}

}  // namespace

std::string ResourcePath(const std::string& picture) { return "/launcher/" + picture; }

bool ResourceExists(const std::string& picture) {
  return g_resources_get_info(ResourcePath(picture).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr,
                              nullptr, nullptr);
}

GdkPixbuf* LoadPicture(const std::string& picture) {
  if (picture.empty()) return nullptr;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(ResourcePath(picture).c_str(), &error);
  if (error) g_error_free(error);
  return pixbuf;
}

GdkPixbuf* LoadDisplayPicture(const std::string& picture, std::optional<seam::Size> fill) {
  if (picture.empty()) return nullptr;
  int art = 100;
  GdkPixbuf* pixbuf = LoadFromSet(picture, seam::ArtScaleFor(DisplayScale()), art);
  if (!pixbuf) return nullptr;
  // The device size follows the layout in application pixels, so a
  // stretched picture fills its control exactly.
  const seam::Size units = fill.value_or(ToGtk(DesignSizeOf(pixbuf, art)));
  const int scale = WindowScale();
  const int width = units.width * scale, height = units.height * scale;
  if (width <= 0 || height <= 0) {
    g_object_unref(pixbuf);
    return nullptr;
  }
  if (gdk_pixbuf_get_width(pixbuf) == width && gdk_pixbuf_get_height(pixbuf) == height)
    return pixbuf;
  // Between two sets the larger one is scaled down.
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, width, height, GDK_INTERP_BILINEAR);
  g_object_unref(pixbuf);
  return scaled;
}

cairo_surface_t* LoadDisplaySurface(const std::string& picture, std::optional<seam::Size> fill) {
  GdkPixbuf* pixbuf = LoadDisplayPicture(picture, fill);
  if (!pixbuf) return nullptr;
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, WindowScale(), nullptr);
  g_object_unref(pixbuf);
  return surface;
}

GdkPixbuf* LoadAppIcon(int size) {
  int best = 0;
  for (int s : kIconSizes) {
    if (!ResourceExists("icon/" + std::to_string(s) + ".png")) continue;
    if (best == 0 || (best < size && s > best) || (s >= size && s < best)) best = s;
  }
  return best ? LoadPicture("icon/" + std::to_string(best) + ".png") : nullptr;
}

GList* AppIconList() {
  GList* list = nullptr;
  for (int s : kIconSizes) {
    if (GdkPixbuf* p = LoadPicture("icon/" + std::to_string(s) + ".png"))
      list = g_list_append(list, p);
  }
  return list;
}

}  // namespace gtkb
