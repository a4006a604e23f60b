// An RGBA picture in memory with the few drawing operations the generated
// game art needs, and its encodings as PNG (zlib) and JPEG (libjpeg).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;  // 0..1
};

Rgba Mix(Rgba x, Rgba y, float t);
Rgba FromHsv(float hue, float saturation, float value, float alpha = 1);

class RasterImage {
 public:
  RasterImage(int width, int height, Rgba fill = {0, 0, 0, 0});

  int width() const { return width_; }
  int height() const { return height_; }

  // Blends colour over the pixel with the given coverage (0..1).
  void Blend(int x, int y, Rgba colour, float coverage = 1);
  Rgba At(int x, int y) const;
  void Set(int x, int y, Rgba colour);

  // Shapes with soft (one-pixel) edges.
  void FillCircle(float cx, float cy, float radius, Rgba colour);
  void FillRing(float cx, float cy, float radius, float thickness, Rgba colour);
  void FillRect(float x, float y, float w, float h, Rgba colour);
  void DrawLine(float x0, float y0, float x1, float y1, float thickness, Rgba colour);
  // A convex or concave polygon, filled by the even-odd rule.
  void FillPolygon(const std::vector<float>& xy, Rgba colour);
  // A star of points spikes between the inner and the outer radius.
  void FillStar(float cx, float cy, float inner, float outer, int points, float turn, Rgba colour);
  void VerticalGradient(Rgba top, Rgba bottom);

  std::string EncodePng() const;
  std::string EncodeJpeg(int quality) const;  // alpha dropped

 private:
  int width_, height_;
  std::vector<Rgba> pixels_;
};

// Smooth value noise in 0..1, the same for the same seed everywhere.
float ValueNoise(float x, float y, std::uint32_t seed);
// Sum of octaves of ValueNoise.
float FractalNoise(float x, float y, std::uint32_t seed, int octaves);

}  // namespace demo
