/*
 * Generates a complete set of game files procedurally: images drawn with RasterImage and encoded
 * as PNG or JPEG, CRLF text configuration files, and small little-endian binary records for
 * animations and patrol paths. Assets() is the one table that pairs each relative path with a
 * generator that depends only on its index and fixed noise seeds. GameAssetPaths reads only the
 * paths from that table, while WriteGameAssets runs every generator and writes its bytes under the
 * folder. conf/assets.conf is not in the table: it is listed first by GameAssetPaths and written
 * last by WriteGameAssets, as the list of every other path.
 */
#include "game_assets.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "raster_image.h"

namespace demo {

namespace {

constexpr float kPi = float(M_PI);

// path is relative to the output folder; make produces the file's bytes only when called, which
// only WriteGameAssets does.
struct Asset {
  std::string path;
  std::function<std::string()> make;
};

// Pads the number to two digits: ("images/hero/hero_", 3, ".png") gives "images/hero/hero_03.png".
std::string Numbered(const std::string& stem, int i, const std::string& ext) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", i);
  return stem + buf + ext;
}

// The hero: a hooded wanderer in a green cloak, with a staff that sways as
// the frames go round.
std::string Hero(int frame) {
  RasterImage img(64, 64);
  // t goes once round the circle in 16 frames, so frame 4 has t = pi/2 and the hood and face are
  // lifted by the full 1.5 pixels.
  float t = frame / 16.f * 2 * kPi;
  float bob = std::sin(t) * 1.5f;
  img.FillCircle(32, 58, 14, {0, 0, 0, 0.25f});  // shadow
  img.FillPolygon({18, 56, 46, 56, 40, 26 + bob, 24, 26 + bob}, {0.16f, 0.45f, 0.26f, 1});
  img.FillPolygon({22, 56, 32, 56, 30, 30 + bob, 25, 30 + bob}, {0.1f, 0.33f, 0.18f, 1});
  img.FillCircle(32, 22 + bob, 10, {0.93f, 0.8f, 0.66f, 1});
  img.FillPolygon({20, 22 + bob, 44, 22 + bob, 32, 6 + bob}, {0.12f, 0.38f, 0.2f, 1});
  img.FillCircle(28, 23 + bob, 1.6f, {0.1f, 0.1f, 0.15f, 1});
  img.FillCircle(36, 23 + bob, 1.6f, {0.1f, 0.1f, 0.15f, 1});
  // The staff's top and its two glow circles move together by up to 4 pixels sideways.
  float sway = std::sin(t) * 4;
  img.DrawLine(48, 58, 50 + sway, 14, 3, {0.48f, 0.32f, 0.18f, 1});
  img.FillCircle(50 + sway, 13, 4.5f, FromHsv(0.13f, 0.7f, 1, 0.9f));
  img.FillCircle(50 + sway, 13, 8, FromHsv(0.13f, 0.6f, 1, 0.25f));
  return img.EncodePng();
}

// Thornlings: spiky bramble balls that roll; kind changes their colour.
std::string Foe(int frame, int frames, float hue, float size) {
  RasterImage img(64, 64);
  // Over a whole cycle the star turns 2 pi / 7, one spike spacing of a seven-point star, so the
  // last frame joins the first without a jump.
  float turn = frame / float(frames) * 2 * kPi / 7;
  img.FillCircle(32, 56, 12 * size, {0, 0, 0, 0.25f});
  img.FillStar(32, 32, 13 * size, 27 * size, 7, turn, FromHsv(hue, 0.75f, 0.45f));
  img.FillStar(32, 32, 10 * size, 20 * size, 7, turn + 0.2f, FromHsv(hue, 0.65f, 0.6f));
  img.FillCircle(32, 32, 11 * size, FromHsv(hue + 0.05f, 0.55f, 0.35f));
  // On frames 0 and 8 the eyes drop to alpha 0.4.
  float blink = frame % 8 == 0 ? 0.4f : 1.f;
  img.FillCircle(27, 30, 2.6f * size, {1, 0.85f, 0.2f, blink});
  img.FillCircle(37, 30, 2.6f * size, {1, 0.85f, 0.2f, blink});
  return img.EncodePng();
}

// Glowing seeds, the thing to collect; they pulse.
std::string Seed(int frame) {
  RasterImage img(32, 32);
  // pulse runs from 0 to 1 and back once in 8 frames, growing the halo by up to 2 pixels.
  float pulse = 0.5f + 0.5f * std::sin(frame / 8.f * 2 * kPi);
  img.FillCircle(16, 16, 12 + 2 * pulse, {1, 0.9f, 0.4f, 0.18f + 0.1f * pulse});
  img.FillPolygon({16, 5, 24, 17, 16, 27, 8, 17}, {0.98f, 0.78f, 0.22f, 1});
  img.FillPolygon({16, 8, 20, 17, 16, 23, 12, 17}, {1, 0.95f, 0.65f, 1});
  return img.EncodePng();
}

std::string Gem(int i) {
  RasterImage img(32, 32);
  // 24 hues spread round the colour wheel, the side count cycles through 4 to 7, and the first
  // vertex sits straight up at minus pi / 2.
  Rgba c = FromHsv(i / 24.f, 0.7f, 0.95f);
  int sides = 4 + i % 4;
  std::vector<float> xy;
  for (int k = 0; k < sides; ++k) {
    float a = k * 2 * kPi / sides - kPi / 2;
    xy.push_back(16 + 12 * std::cos(a));
    xy.push_back(16 + 12 * std::sin(a));
  }
  img.FillPolygon(xy, c);
  img.FillCircle(13, 12, 3.5f, {1, 1, 1, 0.55f});
  img.FillRing(16, 16, 12, 1.5f, Mix(c, {0, 0, 0, 1}, 0.4f));
  return img.EncodePng();
}

// Ground tiles: grass, moss, path and stone, each with its own noise, so
// they differ byte for byte like real tiles do.
std::string Tile(int i) {
  RasterImage img(64, 64);
  const Rgba bases[4] = {{0.27f, 0.45f, 0.2f, 1},
                         {0.2f, 0.36f, 0.25f, 1},
                         {0.5f, 0.4f, 0.27f, 1},
                         {0.42f, 0.42f, 0.44f, 1}};
  // i / 16 picks the kind: tiles 0 to 15 are grass, 16 to 31 moss, 32 to 47 path and 48 to 63
  // stone, while the seeds differ for every tile.
  Rgba base = bases[i / 16];
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Noise that wraps every 64 pixels keeps neighbouring tiles seamless.
      float n = FractalNoise(x / 8.f, y / 8.f, std::uint32_t(i * 17 + 3), 3);
      float fine = ValueNoise(x * 0.9f, y * 0.9f, std::uint32_t(i + 900));
      Rgba c = Mix(base, {base.r * 1.35f, base.g * 1.35f, base.b * 1.2f, 1}, n);
      c = Mix(c, {0, 0, 0, 1}, fine * 0.18f);
      img.Set(x, y, c);
    }
  // Each tile gets 6 to 10 marks at noise-placed points: grass and moss get blades, path and stone
  // get pebbles.
  for (int k = 0; k < 6 + i % 5; ++k) {
    float x = ValueNoise(float(k) * 3.1f, float(i), 77) * 64,
          y = ValueNoise(float(i), float(k) * 2.3f, 78) * 64;
    if (i / 16 <= 1) {
      img.DrawLine(x, y, x + 2, y - 6, 1.2f, {0.45f, 0.7f, 0.3f, 0.8f});  // blades of grass
    } else {
      img.FillCircle(x, y, 2 + k % 3, {0.3f, 0.28f, 0.26f, 0.6f});  // pebbles
    }
  }
  return img.EncodePng();
}

std::string Icon(int i) {
  RasterImage img(48, 48);
  img.FillCircle(24, 24, 22, {0.12f, 0.1f, 0.16f, 0.85f});
  img.FillRing(24, 24, 21, 2, {0.85f, 0.68f, 0.3f, 1});
  Rgba c = FromHsv(i / 16.f, 0.6f, 0.95f);
  switch (i % 4) {
    case 0:  // heart
      img.FillCircle(19, 20, 6, c);
      img.FillCircle(29, 20, 6, c);
      img.FillPolygon({13, 22, 35, 22, 24, 35}, c);
      break;
    case 1:
      img.FillStar(24, 24, 6, 14, 5, -kPi / 2, c);
      break;
    case 2:
      img.FillRing(24, 24, 9, 4, c);
      break;
    default:
      img.FillStar(24, 24, 4, 13, 4, 0, c);
  }
  return img.EncodePng();
}

std::string Burst(int frame) {
  RasterImage img(64, 64);
  // t runs from 1/12 to 1, so on the last frame the ring reaches radius 28 with alpha 0 and the
  // sparks fade out with it.
  float t = (frame + 1) / 12.f;
  img.FillRing(32, 32, 4 + 24 * t, 6 * (1 - t) + 1, {1, 0.85f, 0.4f, 1 - t});
  for (int k = 0; k < 8; ++k) {
    float a = k * kPi / 4;
    img.FillCircle(32 + std::cos(a) * 26 * t, 32 + std::sin(a) * 26 * t, 3 * (1 - t) + 0.5f,
                   {1, 1, 0.7f, 1 - t});
  }
  return img.EncodePng();
}

// Backdrops: a sky, three ridges of hills and a bramble hedge in front, each
// valley in its own light.
std::string Backdrop(int i) {
  const int w = 1280, h = 720;
  RasterImage img(w, h);
  float hue = 0.55f + i * 0.07f;
  Rgba sky_top = FromHsv(hue, 0.55f, 0.35f + 0.05f * (i % 3));
  Rgba sky_low = FromHsv(hue + 0.45f, 0.35f, 0.95f);
  img.VerticalGradient(sky_top, sky_low);
  // Clouds are drawn only in the upper half, where the noise passes 0.55, more opaque the further
  // it goes above.
  for (int y = 0; y < h / 2; ++y)  // clouds
    for (int x = 0; x < w; ++x) {
      float n = FractalNoise(x / 120.f, y / 40.f, std::uint32_t(i * 7 + 1), 5);
      if (n > 0.55f) img.Blend(x, y, {1, 1, 1, 1}, (n - 0.55f) * 1.6f);
    }
  img.FillCircle(w * (0.2f + 0.06f * i), h * 0.28f, 38, {1, 0.95f, 0.8f, 0.85f});
  // The three ridges are painted back to front, each with a lower base at 0.5, 0.62 and 0.74 of
  // the height and a darker colour, so nearer hills overwrite farther ones.
  for (int layer = 0; layer < 3; ++layer) {
    Rgba c = Mix(FromHsv(hue + 0.3f, 0.45f, 0.45f - layer * 0.12f), sky_low, 0.5f - layer * 0.2f);
    float base = h * (0.5f + layer * 0.12f);
    for (int x = 0; x < w; ++x) {
      // The ridge rises up to 160 pixels above its base, with shorter waves for nearer layers:
      // scales 260, 200 and 140.
      float ridge = base - FractalNoise(x / (260.f - layer * 60), float(layer),
                                        std::uint32_t(i * 31 + layer), 5) *
                               160;
      for (int y = int(ridge); y < h; ++y) {
        float grain = ValueNoise(x / 3.f, y / 3.f, std::uint32_t(layer + i)) * 0.12f;
        img.Set(x, y, Mix(c, {0, 0, 0, 1}, grain + (y - ridge) / h * 0.3f));
      }
    }
  }
  for (int k = 0; k < 40; ++k) {  // brambles along the bottom
    // 40 vines are spaced from x = 0 to the right edge, each rising 40 to 100 pixels from the
    // bottom.
    float x = k * w / 39.f, top = h - 40 - ValueNoise(float(k), 5, std::uint32_t(i)) * 60;
    Rgba vine = {0.12f, 0.2f, 0.12f, 1};
    img.DrawLine(x, float(h), x + 12, top, 5, vine);
    for (int s = 0; s < 4; ++s) {
      // sx follows the vine's slanted line, from x + 12 at the top to x at the bottom edge, so
      // every thorn starts on the vine.
      float sy = top + s * 14 + 6, sx = x + 12 - (sy - top) * 12 / (h - top);
      img.FillPolygon({sx, sy, sx + 9, sy - 3, sx, sy + 3}, vine);
    }
  }
  // Each channel shifts by at most 0.035, and alpha is forced back to 1 before the JPEG at quality
  // 90.
  for (int y = 0; y < h; ++y)  // film grain, as a painted backdrop has
    for (int x = 0; x < w; ++x) {
      float g = ValueNoise(float(x), float(y), std::uint32_t(i + 4242)) - 0.5f;
      Rgba c = img.At(x, y);
      img.Set(x, y, {c.r + g * 0.07f, c.g + g * 0.07f, c.b + g * 0.07f, 1});
    }
  return img.EncodeJpeg(90);
}

std::string LevelConf(int level) {
  static const char* const kNames[] = {"Mossgate",   "Briarhollow", "Ashen Vale", "Glimmerfen",
                                       "Stonethorn", "Duskmere",    "Emberwood",  "Thorncrown"};
  // kNames is indexed with level - 1, so level must be 1 to 8. Level 1 gives backdrop vale_00,
  // tile set 0, 2 foes at speed 67, 4 seeds and path level_01.dat.
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "# Thornvale, valley %d\r\n"
                "name = %s\r\n"
                "backdrop = backdrops/vale_%02d.jpg\r\n"
                "tile_set = %d\r\n"
                "foes = %d\r\n"
                "foe_speed = %d\r\n"
                "seeds = %d\r\n"
                "path = anim/level_%02d.dat\r\n",
                level, kNames[level - 1], (level - 1) % 12, (level - 1) % 4, 1 + level,
                55 + level * 12, 4 + level / 2, level);
  return buf;
}

// The level count matches the eight level files in Assets; lines end in CRLF like those of
// LevelConf.
std::string GameConf() {
  return "# Thornvale: settings the page reads at start\r\n"
         "title = Thornvale\r\n"
         "hearts = 3\r\n"
         "hero_speed = 230\r\n"
         "levels = 8\r\n"
         "seeds_per_level = 8\r\n"
         "invulnerable_ms = 1200\r\n"
         "autoplay_label = 离线挂机\r\n";
}

// Little-endian, low byte first; only the low 16 bits of v are kept.
void PutU16(std::string& out, unsigned v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}

// Animation data: "TVAN", frame count, frames per second, then per frame the
// sprite number and its offset.
std::string Animation(int frames, int fps, int wobble) {
  std::string out = "TVAN";
  PutU16(out, unsigned(frames));
  PutU16(out, unsigned(fps));
  for (int f = 0; f < frames; ++f) {
    PutU16(out, unsigned(f));
    PutU16(out, unsigned(std::int16_t(std::lround(std::sin(f * 2 * kPi / frames) * wobble))));
    PutU16(out, unsigned(std::int16_t(std::lround(std::cos(f * 2 * kPi / frames) * wobble / 2))));
  }
  return out;
}

// Patrol paths of a valley's thornlings: "TVPT", point count, points in the
// game's 960 x 540 field.
std::string PatrolPath(int level) {
  // 24 points on a wavy ellipse around (480, 290), 260 to 300 wide by level % 3 and 150 to 180
  // high by level % 4, with a wiggle of up to 40; every coordinate stays positive, so the unsigned
  // conversion keeps it. The record is 4 + 2 + 24 * 4 = 102 bytes.
  std::string out = "TVPT";
  const int points = 24;
  PutU16(out, points);
  for (int p = 0; p < points; ++p) {
    float a = p * 2 * kPi / points;
    PutU16(out, unsigned(480 + std::cos(a) * (260 + 20 * (level % 3)) + std::sin(a * level) * 40));
    PutU16(out, unsigned(290 + std::sin(a) * (150 + 10 * (level % 4))));
  }
  return out;
}

// The order here fixes the order of GameAssetPaths and of the lines in assets.conf; the table
// holds 198 entries.
std::vector<Asset> Assets() {
  std::vector<Asset> list;
  for (int i = 0; i < 16; ++i)
    list.push_back({Numbered("images/hero/hero_", i, ".png"), [i] { return Hero(i); }});
  for (int i = 0; i < 16; ++i)
    list.push_back(
        {Numbered("images/foes/thornling_", i, ".png"), [i] { return Foe(i, 16, 0.82f, 1); }});
  for (int i = 0; i < 8; ++i)
    list.push_back(
        {Numbered("images/foes/bramble_", i, ".png"), [i] { return Foe(i, 8, 0.3f, 0.8f); }});
  for (int i = 0; i < 8; ++i)
    list.push_back({Numbered("images/items/seed_", i, ".png"), [i] { return Seed(i); }});
  for (int i = 0; i < 24; ++i)
    list.push_back({Numbered("images/items/gem_", i, ".png"), [i] { return Gem(i); }});
  for (int i = 0; i < 64; ++i)
    list.push_back({Numbered("images/tiles/tile_", i, ".png"), [i] { return Tile(i); }});
  for (int i = 0; i < 16; ++i)
    list.push_back({Numbered("images/ui/icon_", i, ".png"), [i] { return Icon(i); }});
  for (int i = 0; i < 12; ++i)
    list.push_back({Numbered("images/fx/burst_", i, ".png"), [i] { return Burst(i); }});
  for (int i = 0; i < 12; ++i)
    list.push_back({Numbered("backdrops/vale_", i, ".jpg"), [i] { return Backdrop(i); }});
  list.push_back({"conf/game.conf", GameConf});
  for (int l = 1; l <= 8; ++l)
    list.push_back({Numbered("conf/level_", l, ".conf"), [l] { return LevelConf(l); }});
  list.push_back({"anim/hero.dat", [] { return Animation(16, 12, 2); }});
  list.push_back({"anim/thornling.dat", [] { return Animation(16, 10, 3); }});
  list.push_back({"anim/bramble.dat", [] { return Animation(8, 8, 2); }});
  list.push_back({"anim/seed.dat", [] { return Animation(8, 10, 1); }});
  list.push_back({"anim/burst.dat", [] { return Animation(12, 24, 0); }});
  for (int l = 1; l <= 8; ++l)
    list.push_back({Numbered("anim/level_", l, ".dat"), [l] { return PatrolPath(l); }});
  return list;
}

// A comment line, then one CRLF line per table path; assets.conf does not list itself.
std::string AssetList(const std::vector<Asset>& assets) {
  std::string text = "# every resource of the game, loaded before the first frame\r\n";
  for (const Asset& a : assets) text += a.path + "\r\n";
  return text;
}

// Creates the parent directories and truncates any old file; a failed open or write leaves the
// stream failed, so the flush check throws with the file's name.
void WriteAll(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

// Builds the table without running any generator; assets.conf comes first, then the 198 table
// paths.
std::vector<std::string> GameAssetPaths() {
  std::vector<std::string> paths{"conf/assets.conf"};
  for (const Asset& a : Assets()) paths.push_back(a.path);
  return paths;
}

// Stops at the first exception, leaving earlier files written; assets.conf is written only after
// every other file has been written.
void WriteGameAssets(const std::string& folder) {
  std::vector<Asset> assets = Assets();
  std::filesystem::path root(folder);
  for (const Asset& a : assets) WriteAll(root / a.path, a.make());
  WriteAll(root / "conf/assets.conf", AssetList(assets));
}

}  // namespace demo
