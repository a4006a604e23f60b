#include "resources_gtk.h"

#include <gio/gio.h>

namespace gtkb {
namespace {
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
}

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
