// The program's pictures in its GResource bundle: "/launcher/" + the
// picture's name ("main/close.png", "Background.png", "icon/48.png").
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace gtkb {

std::string ResourcePath(const std::string& picture);
bool ResourceExists(const std::string& picture);
// A new reference, or null when the resource is missing or not an image.
GdkPixbuf* LoadPicture(const std::string& picture);
// The application icon at the nearest size of the bundle (new reference),
// or null.
GdkPixbuf* LoadAppIcon(int size);
// Every size of the application icon, for the windows' icon list.
GList* AppIconList();

}  // namespace gtkb
