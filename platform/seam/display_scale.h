// Design pixels and device pixels. Every size, position and hit-test rule
// of the windows is written in 96-ppi design pixels; a backend maps them to
// the display's device pixels with these rules, both ways, and picks the
// artwork rendered for its display's scale.
#pragma once

#include <cmath>
#include <iterator>

#include "seam/types.h"

namespace seam {

// The scales, in percent, that the artwork is rendered at, smallest first.
inline constexpr int kArtScales[] = {100, 125, 150, 200};

// The artwork set for a display scale (1.0 = 96 ppi): the nearest set at
// least as large, which the backend scales down when the display lies
// between two sets; the largest set above the largest scale.
inline int ArtScaleFor(double scale) {
  for (int art : kArtScales) {
    if (art >= scale * 100.0 - 1e-6) return art;
  }
  return kArtScales[std::size(kArtScales) - 1];
}

// A design coordinate (a position or an edge) on the device. Sizes are
// never scaled on their own: a size is the difference of its rounded
// edges, so neighbouring windows and controls never open a gap.
inline int ToDevice(int design, double scale) {
  return static_cast<int>(std::lround(design * scale));
}

// The design pixel a device pixel lies in: the one whose rounded edges
// enclose it, so ToDesign(ToDevice(x)) == x at every scale of at least 1.
inline int ToDesign(int device, double scale) {
  int design = static_cast<int>(std::floor(device / scale));
  while (ToDevice(design + 1, scale) <= device) ++design;
  while (ToDevice(design, scale) > device) --design;
  return design;
}

inline Point ToDevice(Point p, double scale) {
  return {ToDevice(p.x, scale), ToDevice(p.y, scale)};
}

inline Point ToDesign(Point p, double scale) {
  return {ToDesign(p.x, scale), ToDesign(p.y, scale)};
}

// A rectangle by its rounded edges; a size alone is taken at the origin.
inline Rect ToDevice(Rect r, double scale) {
  int left = ToDevice(r.left, scale);
  int top = ToDevice(r.top, scale);
  return {left, top, ToDevice(r.left + r.width, scale) - left,
          ToDevice(r.top + r.height, scale) - top};
}

// The design rectangle a device rectangle covers: its edges each mapped to
// the nearest design edge, so a rectangle made by ToDevice comes back whole.
inline Rect ToDesign(Rect r, double scale) {
  auto edge = [scale](int device) { return static_cast<int>(std::lround(device / scale)); };
  int left = edge(r.left);
  int top = edge(r.top);
  return {left, top, edge(r.left + r.width) - left, edge(r.top + r.height) - top};
}

inline Size ToDevice(Size s, double scale) { return {ToDevice(s.width, scale), ToDevice(s.height, scale)}; }

inline Size ToDesign(Size s, double scale) {
  Rect r = ToDesign(Rect{0, 0, s.width, s.height}, scale);
  return {r.width, r.height};
}

}  // namespace seam
