/*
 * Renders pictures in memory as straight-alpha RGBA pixels with float channels, paints soft-edged
 * shapes on them, and encodes the result as PNG (through zlib) or JPEG (through libjpeg). Each
 * shape routine walks a box around the shape, works out how much of every pixel the shape covers
 * from a distance or an area, and passes that fraction to Blend. Blend drops pixels outside the
 * image, so shapes may run past the edges. Mix and FromHsv build colours. ValueNoise and
 * FractalNoise give noise that depends only on the coordinates and the seed, built from an integer
 * hash.
 */
#include "raster_image.h"

#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tools/publish/zlib_stream.h"

namespace demo {

namespace {

float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
// Maps 0..1 to 0..255 with rounding, so 0.5 becomes lround(127.5) = 128; values out of range are
// clamped first.
std::uint8_t Byte(float v) { return std::uint8_t(std::lround(Clamp01(v) * 255)); }

void PutBigEndian(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

// A PNG chunk is the data length, the four-letter type, the data, then a CRC taken over the type
// and data but not the length.
void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBigEndian(out, std::uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  PutBigEndian(out, crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
}

// The same x, y and seed always give the same bits, so drawn resources come out the same on every
// run.
std::uint32_t Hash(int x, int y, std::uint32_t seed) {
  std::uint32_t h =
      seed * 0x9E3779B1u ^ std::uint32_t(x) * 0x85EBCA6Bu ^ std::uint32_t(y) * 0xC2B2AE35u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Smoothstep: 0 maps to 0, 0.5 to 0.5 and 1 to 1, with zero slope at both ends, so neighbouring
// noise cells join without creases.
float Smooth(float t) { return t * t * (3 - 2 * t); }

}  // namespace

Rgba Mix(Rgba x, Rgba y, float t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
          x.a + (y.a - x.a) * t};
}

// Hue wraps by its fractional part, so 1.25 and -0.75 both become 0.25; then h = 1.5 picks sector
// 1 with f = 0.5, giving {q, v, p}.
Rgba FromHsv(float hue, float s, float v, float alpha) {
  hue = hue - std::floor(hue);
  float h = hue * 6;
  int i = int(h) % 6;
  float f = h - std::floor(h);
  float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0:
      return {v, t, p, alpha};
    case 1:
      return {q, v, p, alpha};
    case 2:
      return {p, v, t, alpha};
    case 3:
      return {p, q, v, alpha};
    case 4:
      return {t, p, v, alpha};
    default:
      return {v, p, q, alpha};
  }
}

// Pixels are stored row by row at index y * width + x, counted in size_t so the product does not
// overflow int.
RasterImage::RasterImage(int width, int height, Rgba fill)
    : width_(width), height_(height), pixels_(std::size_t(width) * height, fill) {}

// At and Set do no range check; callers must pass coordinates inside the image, unlike Blend.
Rgba RasterImage::At(int x, int y) const { return pixels_[std::size_t(y) * width_ + x]; }
void RasterImage::Set(int x, int y, Rgba colour) { pixels_[std::size_t(y) * width_ + x] = colour; }

// With c.a * coverage = 0.5 over an opaque pixel, out_a is 1 and each channel lands halfway
// between the two colours.
void RasterImage::Blend(int x, int y, Rgba c, float coverage) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  float a = Clamp01(c.a * coverage);
  if (a <= 0) return;
  Rgba& d = pixels_[std::size_t(y) * width_ + x];
  // Straight (not premultiplied) alpha, "over".
  float out_a = a + d.a * (1 - a);
  if (out_a <= 0) return;
  d.r = (c.r * a + d.r * d.a * (1 - a)) / out_a;
  d.g = (c.g * a + d.g * d.a * (1 - a)) / out_a;
  d.b = (c.b * a + d.b * d.a * (1 - a)) / out_a;
  d.a = out_a;
}

// The box is padded by one pixel. Coverage radius - d + 0.5 gives a one-pixel ramp: a pixel centre
// exactly on the radius gets 0.5.
void RasterImage::FillCircle(float cx, float cy, float radius, Rgba c) {
  int x0 = int(std::floor(cx - radius - 1)), x1 = int(std::ceil(cx + radius + 1));
  int y0 = int(std::floor(cy - radius - 1)), y1 = int(std::ceil(cy + radius + 1));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
      Blend(x, y, c, Clamp01(radius - d + 0.5f));
    }
}

// Coverage is taken from the distance to the circle line, so pixels within thickness / 2 of the
// radius are fully painted.
void RasterImage::FillRing(float cx, float cy, float radius, float thickness, Rgba c) {
  int r = int(std::ceil(radius + thickness + 1));
  for (int y = int(cy) - r; y <= int(cy) + r; ++y)
    for (int x = int(cx) - r; x <= int(cx) + r; ++x) {
      float d = std::fabs(std::hypot(x + 0.5f - cx, y + 0.5f - cy) - radius);
      Blend(x, y, c, Clamp01(thickness / 2 - d + 0.5f));
    }
}

// Coverage is the overlapped area, so x = 0.5 with w = 1 paints pixels 0 and 1 at 0.5 each.
void RasterImage::FillRect(float x, float y, float w, float h, Rgba c) {
  for (int py = int(std::floor(y)); py < int(std::ceil(y + h)); ++py)
    for (int px = int(std::floor(x)); px < int(std::ceil(x + w)); ++px) {
      float cover_x = Clamp01(std::min(px + 1.f, x + w) - std::max(float(px), x));
      float cover_y = Clamp01(std::min(py + 1.f, y + h) - std::max(float(py), y));
      Blend(px, py, c, cover_x * cover_y);
    }
}

// The pixel centre is projected onto the segment with t clamped to 0..1, which rounds the ends. A
// zero-length line becomes a dot of the given thickness.
void RasterImage::DrawLine(float x0, float y0, float x1, float y1, float thickness, Rgba c) {
  float minx = std::min(x0, x1) - thickness, maxx = std::max(x0, x1) + thickness;
  float miny = std::min(y0, y1) - thickness, maxy = std::max(y0, y1) + thickness;
  float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
  for (int y = int(miny); y <= int(maxy); ++y)
    for (int x = int(minx); x <= int(maxx); ++x) {
      float px = x + 0.5f - x0, py = y + 0.5f - y0;
      float t = len2 > 0 ? Clamp01((px * dx + py * dy) / len2) : 0;
      float d = std::hypot(px - t * dx, py - t * dy);
      Blend(x, y, c, Clamp01(thickness / 2 - d + 0.5f));
    }
}

// xy holds flat x, y pairs. Fewer than three vertices draw nothing, and a trailing odd value is
// ignored.
void RasterImage::FillPolygon(const std::vector<float>& xy, Rgba c) {
  std::size_t n = xy.size() / 2;
  if (n < 3) return;
  float miny = xy[1], maxy = xy[1];
  for (std::size_t i = 0; i < n; ++i) {
    miny = std::min(miny, xy[2 * i + 1]);
    maxy = std::max(maxy, xy[2 * i + 1]);
  }
  // Four sub-rows per pixel row give the edges a soft look.
  for (int y = int(std::floor(miny)); y <= int(std::ceil(maxy)); ++y) {
    std::vector<float> coverage(std::size_t(width_), 0);
    for (int sub = 0; sub < 4; ++sub) {
      float sy = y + (sub + 0.5f) / 4;
      std::vector<float> xs;
      for (std::size_t i = 0; i < n; ++i) {
        float ax = xy[2 * i], ay = xy[2 * i + 1];
        float bx = xy[2 * ((i + 1) % n)], by = xy[2 * ((i + 1) % n) + 1];
        // The half-open test counts a vertex that lies on the sample row once and skips horizontal
        // edges, so there is never a division by zero.
        if ((ay <= sy) != (by <= sy)) xs.push_back(ax + (sy - ay) / (by - ay) * (bx - ax));
      }
      std::sort(xs.begin(), xs.end());
      // Sorted crossings taken in pairs give even-odd filling. A pixel inside on all four sub-rows
      // reaches coverage 1.
      for (std::size_t k = 0; k + 1 < xs.size(); k += 2)
        for (int x = std::max(0, int(xs[k])); x <= std::min(width_ - 1, int(xs[k + 1])); ++x) {
          float cover = Clamp01(std::min(x + 1.f, xs[k + 1]) - std::max(float(x), xs[k]));
          coverage[std::size_t(x)] += cover / 4;
        }
    }
    for (int x = 0; x < width_; ++x)
      if (coverage[std::size_t(x)] > 0) Blend(x, y, c, coverage[std::size_t(x)]);
  }
}

// Alternates outer and inner radius over 2 * points vertices spaced pi / points apart, starting at
// angle turn; five points give ten vertices 36 degrees apart.
void RasterImage::FillStar(float cx, float cy, float inner, float outer, int points, float turn,
                           Rgba c) {
  std::vector<float> xy;
  for (int i = 0; i < points * 2; ++i) {
    float r = i % 2 ? inner : outer;
    float angle = turn + float(M_PI) * i / points;
    xy.push_back(cx + r * std::cos(angle));
    xy.push_back(cy + r * std::sin(angle));
  }
  FillPolygon(xy, c);
}

void RasterImage::VerticalGradient(Rgba top, Rgba bottom) {
  for (int y = 0; y < height_; ++y) {
    // The top row gets exactly top and the last row exactly bottom; an image one row high uses
    // top.
    Rgba c = Mix(top, bottom, height_ > 1 ? float(y) / float(height_ - 1) : 0);
    for (int x = 0; x < width_; ++x) Set(x, y, c);
  }
}

std::string RasterImage::EncodePng() const {
  std::string raw;
  raw.reserve(std::size_t(height_) * (std::size_t(width_) * 4 + 1));
  for (int y = 0; y < height_; ++y) {
    // Each scanline starts with a filter-type byte, followed by four bytes per pixel.
    raw += '\0';  // filter: none
    for (int x = 0; x < width_; ++x) {
      Rgba p = At(x, y);
      raw += char(Byte(p.r));
      raw += char(Byte(p.g));
      raw += char(Byte(p.b));
      raw += char(Byte(p.a));
    }
  }
  std::string packed = publish::ZlibCompress(raw, "PNG");

  std::string header;
  PutBigEndian(header, std::uint32_t(width_));
  PutBigEndian(header, std::uint32_t(height_));
  // Bit depth 8 and colour type 6, then compression, filter and interlace methods all 0.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  std::string out("\x89PNG\r\n\x1a\n", 8);
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", "");
  return out;
}

// Alpha is dropped, since only r, g and b are written. jpeg_mem_dest allocates the output buffer,
// which is copied out before it is freed.
std::string RasterImage::EncodeJpeg(int quality) const {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(width_);
  cinfo.image_height = JDIMENSION(height_);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(std::size_t(width_) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < width_; ++x) {
      Rgba p = At(x, int(cinfo.next_scanline));
      row[std::size_t(x) * 3] = Byte(p.r);
      row[std::size_t(x) * 3 + 1] = Byte(p.g);
      row[std::size_t(x) * 3 + 2] = Byte(p.b);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

float ValueNoise(float x, float y, std::uint32_t seed) {
  int ix = int(std::floor(x)), iy = int(std::floor(y));
  float fx = Smooth(x - ix), fy = Smooth(y - iy);
  // The low 16 bits of the hash divided by 65535 give a lattice value in 0..1; at integer
  // coordinates the result is exactly that value.
  auto v = [&](int dx, int dy) { return float(Hash(ix + dx, iy + dy, seed) & 0xFFFF) / 65535.f; };
  float top = v(0, 0) + (v(1, 0) - v(0, 0)) * fx;
  float bottom = v(0, 1) + (v(1, 1) - v(0, 1)) * fx;
  return top + (bottom - top) * fy;
}

// Each octave doubles the frequency, halves the weight and shifts the seed by 131. Dividing by the
// weight total keeps the result in 0..1; three octaves weigh 0.5, 0.25 and 0.125, a total of
// 0.875.
float FractalNoise(float x, float y, std::uint32_t seed, int octaves) {
  float sum = 0, weight = 0.5f, total = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += ValueNoise(x, y, seed + std::uint32_t(o) * 131) * weight;
    total += weight;
    x *= 2;
    y *= 2;
    weight /= 2;
  }
  return sum / total;
}

}  // namespace demo
