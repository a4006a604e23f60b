#!/usr/bin/env python3
"""The built artwork has the properties its users rely on.

usage: art_files_test.py TOOL_DIR ART_ROOT ICO

ART_ROOT holds one set of the windows' pictures per display scale (folders
"100", "125", "150", "200"); every property below holds in each set, with
the design sizes and places scaled by the rule the backends use (rounded
edges).

The skin's decoder wants 8-bit RGBA without interlace and colour-manages
with the embedded profile; the layered window shows its alpha as it is; the
main window's colour key turns only exact lime transparent, so its buttons
must carry no partial alpha; every button's hover picture is brighter and
its pressed picture darker; the Windows icon carries every size.
"""

import os
import struct
import sys
import unittest
import zlib

TOOL_DIR, ART_ROOT, ICO = sys.argv[1:4]
sys.path.insert(0, TOOL_DIR)
import artpng  # noqa: E402  (the reader of the tool that wrote the files)

SKIN = (1191, 549)
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
BUTTONS = {"main/minimize": (27, 27), "main/close": (27, 27), "game/tool": (20, 20),
           "game/minimize": (20, 20), "game/maximize": (20, 20), "game/close": (20, 20),
           "game/hook": (62, 20)}


SCALES = (100, 125, 150, 200)


def at(value, scale):
    """A design coordinate at a scale in percent, rounded half up."""
    return (value * scale + 50) // 100


def box_at(box, scale):
    x, y, w, h = box
    return at(x, scale), at(y, scale), at(x + w, scale) - at(x, scale), at(y + h, scale) - at(y, scale)


def expected_sizes(scale=100):
    design = {"Background": SKIN, "game/titlebar": (1, 25), "game/emblem": (24, 24)}
    for name, size in BUTTONS.items():
        for suffix in ("", "_up", "_down"):
            design[name + suffix] = size
    sizes = {name: (at(w, scale), at(h, scale)) for name, (w, h) in design.items()}
    if scale == 100:  # the icon has sizes of its own, in the first set only
        for s in ICON_SIZES:
            sizes["icon/%d" % s] = (s, s)
    return sizes


def path(name, scale=100):
    return os.path.join(ART_ROOT, str(scale), name + ".png")


def load(name, scale=100):
    return artpng.read(path(name, scale))


def chunk_list(name, scale=100):
    with open(path(name, scale), "rb") as f:
        return list(artpng.chunks(f.read()))


def alpha_counts(image, box=None):
    x0, y0, w, h = box or (0, 0, image.width, image.height)
    clear = partial = opaque = 0
    for y in range(y0, y0 + h):
        alphas = image.row(y)[x0 * 4 + 3:(x0 + w) * 4:4]
        clear += alphas.count(0)
        opaque += alphas.count(255)
        partial += len(alphas) - alphas.count(0) - alphas.count(255)
    return clear, partial, opaque


def lightness(image):
    """Mean luma of the visible pixels, weighted by their alpha."""
    total = weight = 0
    p = image.pixels
    for i in range(0, len(p), 4):
        a = p[i + 3]
        total += a * (0.299 * p[i] + 0.587 * p[i + 1] + 0.114 * p[i + 2])
        weight += a
    return total / weight


class PictureFiles(unittest.TestCase):
    def test_the_picture_list_names_every_picture(self):
        for scale in SCALES:
            with self.subTest(scale=scale), open(os.path.join(ART_ROOT, str(scale), "pictures.txt")) as f:
                self.assertEqual(set(f.read().split()), set(expected_sizes(scale)))

    def test_every_picture_is_8_bit_rgba_without_interlace_at_its_size_and_density(self):
        for scale in SCALES:
            for name, size in expected_sizes(scale).items():
                with self.subTest(scale=scale, name=name):
                    w, h, depth, colour, interlace = artpng.header(open(path(name, scale), "rb").read())
                    self.assertEqual((w, h), size)
                    self.assertEqual((depth, colour, interlace), (8, 6, 0))
                    density = at(3780, scale)  # 96 ppi times the scale
                    phys = dict(chunk_list(name, scale))["pHYs"]
                    self.assertEqual(struct.unpack(">IIB", phys), (density, density, 1))

    def test_the_skin_carries_profile_and_chromaticities_before_its_data(self):
        for scale in SCALES:
            with self.subTest(scale=scale):
                kinds = [kind for kind, _ in chunk_list("Background", scale)]
                for kind in ("iCCP", "cHRM", "pHYs"):
                    self.assertIn(kind, kinds)
                    self.assertLess(kinds.index(kind), kinds.index("IDAT"))
                self.assertNotIn("sRGB", kinds)  # not beside iCCP
                body = dict(chunk_list("Background", scale))
                white_x, white_y = struct.unpack(">8I", body["cHRM"])[:2]
                self.assertEqual((white_x, white_y), (31270, 32900))  # D65

    def test_the_other_pictures_carry_no_colour_transform(self):
        # Their colours reach the screen as stored: the title strip must
        # equal the colour the game window paints its caption label with.
        for scale in SCALES:
            for name in expected_sizes(scale):
                if name != "Background":
                    kinds = {kind for kind, _ in chunk_list(name, scale)}
                    self.assertFalse(kinds & {"iCCP", "cHRM", "gAMA", "sRGB"}, (scale, name))

    def test_the_skin_profile_is_an_rgb_display_profile(self):
        name, rest = dict(chunk_list("Background"))["iCCP"].split(b"\0", 1)
        self.assertTrue(1 <= len(name) <= 79)
        self.assertEqual(rest[0], 0)  # deflate
        profile = zlib.decompress(rest[1:])
        self.assertEqual(struct.unpack(">I", profile[:4])[0], len(profile))
        self.assertEqual(profile[36:40], b"acsp")
        self.assertEqual((profile[12:16], profile[16:20], profile[20:24]), (b"mntr", b"RGB ", b"XYZ "))
        count = struct.unpack(">I", profile[128:132])[0]
        tags = {profile[132 + 12 * i:136 + 12 * i] for i in range(count)}
        for tag in (b"desc", b"wtpt", b"rXYZ", b"gXYZ", b"bXYZ", b"rTRC", b"gTRC", b"bTRC", b"cprt"):
            self.assertIn(tag, tags)


class Skin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.skins = {scale: load("Background", scale) for scale in SCALES}

    def test_about_a_third_of_the_skin_is_partly_transparent_beside_clear_and_opaque_parts(self):
        for scale, skin in self.skins.items():
            with self.subTest(scale=scale):
                clear, partial, opaque = alpha_counts(skin)
                total = clear + partial + opaque
                self.assertGreater(clear / total, 0.10)
                self.assertGreater(opaque / total, 0.20)
                # Larger sets draw the same soft edges with more whole pixels.
                self.assertTrue(0.20 <= partial / total <= 0.40, partial / total)

    def test_the_skin_is_opaque_behind_the_browser_the_buttons_and_the_version(self):
        # The main window lies on the skin at 0,0; these are its parts.
        for scale, skin in self.skins.items():
            for box in ((483, 161, 557, 322), (988, 124, 27, 27), (1019, 124, 27, 27),
                        (400, 505, 40, 13)):
                with self.subTest(scale=scale, box=box):
                    clear, partial, _ = alpha_counts(skin, box_at(box, scale))
                    self.assertEqual((clear, partial), (0, 0))

    def test_the_version_stands_on_a_dark_ground(self):
        # The label is drawn in the system's window colour, white as a rule.
        for scale, skin in self.skins.items():
            x0, y0, w, h = box_at((400, 505, 40, 13), scale)
            for y in range(y0, y0 + h):
                row = skin.row(y)
                for x in range(x0, x0 + w):
                    r, g, b = row[x * 4:x * 4 + 3]
                    self.assertLess(0.299 * r + 0.587 * g + 0.114 * b, 90, (scale, x, y))

    def test_the_edges_are_clear(self):
        # Shadow and glow fade out inside the picture: any alpha on its edge
        # would show as a straight cut on the desktop.
        for scale, skin in self.skins.items():
            w, h = skin.width, skin.height
            with self.subTest(scale=scale):
                self.assertEqual(alpha_counts(skin, (0, 0, w, 1))[0], w)
                self.assertEqual(alpha_counts(skin, (0, h - 1, w, 1))[0], w)
                self.assertEqual(alpha_counts(skin, (0, 0, 1, h))[0], h)
                self.assertEqual(alpha_counts(skin, (w - 1, 0, 1, h))[0], h)


class Buttons(unittest.TestCase):
    def test_hover_is_brighter_and_pressed_darker_with_the_same_alpha(self):
        for scale in SCALES:
            for name in BUTTONS:
                with self.subTest(scale=scale, name=name):
                    normal, up, down = (load(name + suffix, scale) for suffix in ("", "_up", "_down"))
                    self.assertGreater(lightness(up), lightness(normal) + 10)
                    self.assertLess(lightness(down), lightness(normal) - 10)
                    for other in (up, down):
                        self.assertEqual(other.pixels[3::4], normal.pixels[3::4])

    def test_the_main_window_buttons_are_opaque(self):
        # The main window's colour key removes exact lime only: a partly
        # transparent pixel would blend with lime into a green fringe.
        for scale in SCALES:
            for name in ("main/minimize", "main/close"):
                for suffix in ("", "_up", "_down"):
                    clear, partial, _ = alpha_counts(load(name + suffix, scale))
                    self.assertEqual((clear, partial), (0, 0), (scale, name + suffix))

    def test_the_title_strip_is_one_opaque_colour(self):
        for scale in SCALES:
            strip = load("game/titlebar", scale)
            self.assertEqual(bytes(strip.pixels), bytes((0x22, 0x1E, 0x1B, 255)) * strip.width * strip.height,
                             scale)

    def test_the_emblem_and_game_buttons_have_shape(self):
        for scale in SCALES:
            for name in ("game/emblem", "game/tool", "game/minimize", "game/maximize", "game/close",
                         "game/hook"):
                with self.subTest(scale=scale, name=name):
                    clear, _, opaque = alpha_counts(load(name, scale))
                    self.assertGreater(clear, 0)
                    self.assertGreater(opaque, 0)


class Icon(unittest.TestCase):
    def test_each_icon_size_is_a_shape_with_clear_corners(self):
        for s in ICON_SIZES:
            with self.subTest(size=s):
                icon = load("icon/%d" % s)
                self.assertEqual(icon.row(0)[3], 0)
                self.assertEqual(icon.row(s // 2)[(s // 2) * 4 + 3], 255)

    def test_the_ico_holds_every_size_with_the_pngs_pixels(self):
        with open(ICO, "rb") as f:
            data = f.read()
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind), (0, 1))
        found = []
        for i in range(count):
            w, h, colours, _, planes, bpp, size, offset = struct.unpack(
                "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
            side = w or 256
            self.assertEqual((w, h, bpp), (side % 256, side % 256, 32))
            body = data[offset:offset + size]
            self.assertEqual(len(body), size)
            found.append(side)
            expected = load("icon/%d" % side)
            with self.subTest(size=side):
                if body.startswith(artpng.SIGNATURE):
                    self.assertEqual(artpng.header(body)[:2], (side, side))
                else:
                    self.assertEqual(self.dib_pixels(body, side), bytes(expected.pixels))
        self.assertEqual(sorted(found), list(ICON_SIZES))

    @staticmethod
    def dib_pixels(body, side):
        width, height, _, bpp = struct.unpack("<iiHH", body[4:16])
        assert (width, height, bpp) == (side, 2 * side, 32)
        rows = [body[40 + y * side * 4:40 + (y + 1) * side * 4] for y in range(side)]
        out = bytearray()
        for row in reversed(rows):  # bottom up
            for x in range(side):
                b, g, r, a = row[x * 4:x * 4 + 4]
                out += bytes((r, g, b, a))
        return bytes(out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
