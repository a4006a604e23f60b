// PNG resources of the executable decoded with WIC into premultiplied 32-bit
// DIB sections: the layered skin and the pictures of the window-less image
// controls.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "com_handles.h"

namespace win32 {

struct DecodedImage {
  GdiObject<HBITMAP> bitmap;  // top-down, premultiplied BGRA
  int width = 0;
  int height = 0;
};

// The resource that holds a picture of the forms' artwork: "main/close.png"
// is the resource "MAIN_CLOSE" of type "PNG" (upper case, folders joined by
// '_', the extension dropped).
std::wstring PictureResourceName(const std::string& picture);

// The resource of a picture's set for another scale: "MAIN_CLOSE" at 150 %
// is "MAIN_CLOSE_150"; the 100 % set carries the plain name.
std::wstring ScaledResourceName(const std::wstring& name, int art_scale);

// Decodes a PNG resource (name and type as the seam gives them, compared
// without case) for a display of this scale, applying its embedded colour
// profile when it has one. The picture comes from the artwork set for the
// scale (seam::ArtScaleFor), or from the 1x one when the build lacks that
// set; it is brought to its design size on this display, so a set larger
// than the display is scaled down. Throws seam::ResourceError when the
// resource is missing; none when decoding fails.
std::optional<DecodedImage> DecodePngResource(HMODULE module, const std::wstring& name,
                                              const std::wstring& type, double scale = 1.0);

// Decoded pictures by name and display, each decoded once; a missing or
// undecodable picture draws nothing.
class PictureCache {
 public:
  explicit PictureCache(HMODULE module) : module_(module) {}
  const DecodedImage* Get(const std::string& picture, UINT dpi = 96);

 private:
  HMODULE module_;
  std::map<std::pair<std::string, UINT>, std::unique_ptr<DecodedImage>> cache_;
};

}  // namespace win32
