#include "resources_gtk.h"

#include <gio/gio.h>

#include <cmath>

#include "display_scale_gtk.h"

namespace gtkb {
namespace {
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The picture from the set of this scale (percent), or from the 1x set when
// that set lacks it; art tells which set it came from.
GObjectRef<GdkPixbuf> LoadFromSet(const std::string& picture, int scale, int& art) {
  if (scale != 100) {
    const std::string scaled = std::to_string(scale) + "/" + picture;
    if (ResourceExists(scaled)) {
      if (GObjectRef<GdkPixbuf> pixbuf = LoadPicture(scaled)) {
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

GObjectRef<GdkPixbuf> LoadPicture(const std::string& picture) {
  if (picture.empty()) return nullptr;
  return GObjectRef<GdkPixbuf>(
      gdk_pixbuf_new_from_resource(ResourcePath(picture).c_str(), nullptr));
}

GObjectRef<GdkPixbuf> LoadDisplayPicture(const std::string& picture,
                                         std::optional<seam::Size> fill) {
  if (picture.empty()) return nullptr;
  int art = 100;
  GObjectRef<GdkPixbuf> pixbuf = LoadFromSet(picture, seam::ArtScaleFor(DisplayScale()), art);
  if (!pixbuf) return nullptr;
  // The device size follows the layout in application pixels, so a
  // stretched picture fills its control exactly.
  const seam::Size units = fill.value_or(ToGtk(DesignSizeOf(pixbuf.get(), art)));
  const int scale = WindowScale();
  const int width = units.width * scale, height = units.height * scale;
  if (width <= 0 || height <= 0) return nullptr;
  if (gdk_pixbuf_get_width(pixbuf.get()) == width && gdk_pixbuf_get_height(pixbuf.get()) == height)
    return pixbuf;
  // Between two sets the larger one is scaled down.
  return GObjectRef<GdkPixbuf>(
      gdk_pixbuf_scale_simple(pixbuf.get(), width, height, GDK_INTERP_BILINEAR));
}

CairoSurfaceRef LoadDisplaySurface(const std::string& picture, std::optional<seam::Size> fill) {
  const GObjectRef<GdkPixbuf> pixbuf = LoadDisplayPicture(picture, fill);
  if (!pixbuf) return nullptr;
  return CairoSurfaceRef(
      gdk_cairo_surface_create_from_pixbuf(pixbuf.get(), WindowScale(), nullptr));
}

GObjectRef<GdkPixbuf> LoadAppIcon(int size) {
  int best = 0;
  for (int s : kIconSizes) {
    if (!ResourceExists("icon/" + std::to_string(s) + ".png")) continue;
    if (best == 0 || (best < size && s > best) || (s >= size && s < best)) best = s;
  }
  return best ? LoadPicture("icon/" + std::to_string(best) + ".png") : nullptr;
}

GObjectList AppIconList() {
  GObjectList list;
  for (int s : kIconSizes) {
    if (GObjectRef<GdkPixbuf> p = LoadPicture("icon/" + std::to_string(s) + ".png"))
      list.reset(g_list_append(list.release(), p.release()));
  }
  return list;
}

}  // namespace gtkb
