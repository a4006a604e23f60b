// Plain values that pass through the seam: geometry, colours, pictures and
// the window messages the launcher's rules look at.
#pragma once

#include <cstdint>
#include <string>

namespace seam {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Color&) const = default;
};

// A picture of the forms' artwork, named by its resource; empty is the
// empty picture. Copying a picture copies its content.
using Picture = std::string;

// Opaque identity of a native window (an HWND on Windows, a GtkWidget
// pointer on Linux); 0 is none.
using WindowId = std::uintptr_t;

// Opaque icon handle; 0 is the empty icon.
using IconHandle = std::uintptr_t;

// A message as the application's loop takes it from its queue. The Linux
// front end translates its input events into the same numbers.
struct Message {
  WindowId target = 0;
  unsigned id = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
};

// A mouse message as a control receives it; x and y are relative to the
// control. Enter and leave notifications carry zeros.
struct MouseMessage {
  unsigned id = 0;
  unsigned keys = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::intptr_t result = 0;
};

namespace msg {
inline constexpr unsigned kKeyDown = 0x0100;
inline constexpr unsigned kKeyUp = 0x0101;
inline constexpr unsigned kLButtonDown = 0x0201;
inline constexpr unsigned kLButtonUp = 0x0202;
inline constexpr unsigned kLButtonDblClk = 0x0203;
inline constexpr unsigned kRButtonDown = 0x0204;
inline constexpr unsigned kRButtonUp = 0x0205;
inline constexpr unsigned kContextMenu = 0x007B;
inline constexpr unsigned kHotKey = 0x0312;
inline constexpr unsigned kUser = 0x0400;
inline constexpr unsigned kMouseEnter = 0xB013;
inline constexpr unsigned kMouseLeave = 0xB014;
}  // namespace msg

namespace vk {
inline constexpr unsigned kReturn = 0x0D;
inline constexpr unsigned kF5 = 0x74;
inline constexpr unsigned kF9 = 0x78;
}  // namespace vk

}  // namespace seam
