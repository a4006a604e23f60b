// The window-less controls of a form: a picture and a text label, drawn by
// the form in its WM_PAINT.
#pragma once

#include <memory>
#include <string>

#include "seam/window.h"

namespace win32 {

class Win32Window;

std::unique_ptr<seam::Image> CreateImage(Win32Window& form, seam::Rect bounds,
                                         const seam::Picture& picture, bool stretch);
std::unique_ptr<seam::Label> CreateLabel(Win32Window& form, seam::Point position,
                                         const std::string& caption, const seam::FontDesign& font,
                                         bool transparent);

}  // namespace win32
