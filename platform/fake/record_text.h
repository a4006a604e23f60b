// How the test platform writes values into its record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "seam/types.h"
#include "seam/window.h"

namespace fake {

// Upper-case hex with no prefix and no padding: 255 gives "FF".
inline std::string Hex(std::uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
  return buf;
}

inline std::string ColorText(seam::Color c) {
  char buf[8];
  // Six hex digits, red first. {255, 255, 255} gives "FFFFFF", which fits buf with its terminator.
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", c.red, c.green, c.blue);
  return buf;
}

// Written as "left,top widthxheight": {0, 0, 1920, 1040} gives "0,0 1920x1040".
inline std::string RectText(seam::Rect r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) +
         "x" + std::to_string(r.height);
}

inline const char* StateText(seam::WindowState s) {
  switch (s) {
    case seam::WindowState::Normal:
      return "normal";
    case seam::WindowState::Maximized:
      return "maximized";
    case seam::WindowState::Minimized:
      return "minimized";
  }
  // Reached only for a value outside the three named states.
  return "?";
}

}  // namespace fake
