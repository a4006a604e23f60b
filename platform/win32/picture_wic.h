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

// Decodes a PNG resource (name and type as the seam gives them, compared
// without case), applying its embedded colour profile when it has one.
// Throws seam::ResourceError when the resource is missing; none when
// decoding fails.
std::optional<DecodedImage> DecodePngResource(HMODULE module, const std::wstring& name,
                                              const std::wstring& type);

// Decoded pictures by name, each decoded once; a missing or undecodable
// picture draws nothing.
class PictureCache {
 public:
  explicit PictureCache(HMODULE module) : module_(module) {}
  const DecodedImage* Get(const std::string& picture);

 private:
  HMODULE module_;
  std::map<std::string, std::unique_ptr<DecodedImage>> cache_;
};

}  // namespace win32
