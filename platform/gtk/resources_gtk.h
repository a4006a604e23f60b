// The program's pictures in its GResource bundle: "/launcher/" + the
// picture's name ("main/close.png", "Background.png", "icon/48.png") for the
// 1x set, "/launcher/<scale>/" + the name for the sets of the other display
// scales ("/launcher/200/main/close.png").
#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <string>

#include "glib_owned.h"
#include "seam/types.h"

namespace gtkb {

std::string ResourcePath(const std::string& picture);
bool ResourceExists(const std::string& picture);
// Null when the resource is missing or not an image.
GObjectRef<GdkPixbuf> LoadPicture(const std::string& picture);
// The picture for the display, in device pixels: drawn from the artwork set
// of the display's scale, at its design size in application pixels or
// stretched to fill the given application pixels, times the window scale.
// A picture the set lacks comes from the 1x set. Null when it is missing.
GObjectRef<GdkPixbuf> LoadDisplayPicture(const std::string& picture,
                                         std::optional<seam::Size> fill = std::nullopt);
// The same as a cairo surface of the window scale, which draws it pixel for
// pixel, or null.
CairoSurfaceRef LoadDisplaySurface(const std::string& picture,
                                   std::optional<seam::Size> fill = std::nullopt);
// The application icon at the nearest size of the bundle, or null.
GObjectRef<GdkPixbuf> LoadAppIcon(int size);
// Every size of the application icon, for the windows' icon list.
GObjectList AppIconList();

}  // namespace gtkb
