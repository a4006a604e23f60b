#!/usr/bin/env python3
"""Finishes the launcher's rendered artwork at build time.

rsvg-convert draws the SVG sources; this tool turns its output into the
files the programs embed, with the standard library alone so that every
build host (Linux and MinGW presets alike) runs it the same way:

  finish IN OUT [--scale PERCENT] [--profile]
                         8-bit RGBA (colour type 6), not interlaced, 3780
                         pixels per metre (pHYs, 96 ppi) times the scale
                         the picture was drawn at; with --profile also an
                         sRGB colour profile (iCCP) and chromaticities (cHRM)
  shade IN OUT FACTOR    the same picture brighter (FACTOR > 1: hover) or
                         darker (FACTOR < 1: pressed); alpha is kept
  ico OUT PNG...         a Windows icon holding each PNG as one size

The module is also the PNG reader of the artwork's test.
"""

import math
import os
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
PIXELS_PER_METRE = 3780  # 96 pixels per inch


class PngError(Exception):
    pass


def chunks(data):
    """Yields (type, body) of every chunk; checks signature and CRCs."""
    if not data.startswith(SIGNATURE):
        raise PngError("not a PNG file")
    pos = len(SIGNATURE)
    while pos < len(data):
        if pos + 8 > len(data):
            raise PngError("truncated chunk header")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(data):
            raise PngError("truncated chunk " + kind.decode("latin-1"))
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise PngError("bad CRC in " + kind.decode("latin-1"))
        yield kind.decode("latin-1"), body
        pos += 12 + length
        if kind == b"IEND":
            return
    raise PngError("no IEND")


class Image:
    """Straight (not premultiplied) RGBA pixels, rows top to bottom."""

    def __init__(self, width, height, pixels, scale=100):
        self.width = width
        self.height = height
        self.pixels = pixels  # bytearray, 4 bytes per pixel
        self.scale = scale  # percent of the design size it was drawn at

    def row(self, y):
        stride = self.width * 4
        return self.pixels[y * stride:(y + 1) * stride]


def header(data):
    """The IHDR fields: width, height, bit depth, colour type, interlace."""
    for kind, body in chunks(data):
        if kind != "IHDR":
            raise PngError("IHDR is not the first chunk")
        w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        return w, h, depth, colour, interlace
    raise PngError("no IHDR")


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(raw, width, height, bpp):
    stride = width * bpp
    out = bytearray(stride * height)
    prev = bytearray(stride)
    pos = 0
    for y in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                if i >= bpp:
                    line[i] = (line[i] + _paeth(line[i - bpp], prev[i], prev[i - bpp])) & 0xFF
                else:
                    line[i] = (line[i] + prev[i]) & 0xFF
        elif kind != 0:
            raise PngError("unknown filter type %d" % kind)
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return out


def read(path):
    """Reads an 8-bit RGBA or RGB PNG without interlace (what rsvg-convert
    and this tool write)."""
    with open(path, "rb") as f:
        data = f.read()
    w, h, depth, colour, interlace = header(data)
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise PngError("%s: only 8-bit RGB(A) without interlace is read" % path)
    idat = b"".join(body for kind, body in chunks(data) if kind == "IDAT")
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    if len(raw) != h * (1 + w * bpp):
        raise PngError("%s: image data has the wrong length" % path)
    pixels = _unfilter(raw, w, h, bpp)
    scale = 100
    for kind, body in chunks(data):
        if kind == "pHYs" and len(body) == 9 and body[8] == 1:
            scale = (struct.unpack(">I", body[:4])[0] * 100 + PIXELS_PER_METRE // 2) // PIXELS_PER_METRE
    if colour == 2:
        rgba = bytearray(w * h * 4)
        for i in range(w * h):
            rgba[i * 4:i * 4 + 3] = pixels[i * 3:i * 3 + 3]
            rgba[i * 4 + 3] = 255
        pixels = rgba
    return Image(w, h, pixels, scale)


# ---- sRGB colour profile

def _s15f16(v):
    return struct.pack(">i", int(round(v * 65536)))


def _xyz(x, y, z):
    return b"XYZ " + bytes(4) + _s15f16(x) + _s15f16(y) + _s15f16(z)


def _srgb_to_linear(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def srgb_profile():
    """A version 2 display profile of sRGB (IEC 61966-2.1), D50-adapted
    primaries and the sRGB tone curve sampled at 1024 points. Built here so
    that the output does not depend on which profile files a host has."""
    text = b"sRGB IEC61966-2.1"
    desc = (b"desc" + bytes(4) + struct.pack(">I", len(text) + 1) + text + b"\0"
            + bytes(8) + bytes(3) + bytes(67))
    cprt = b"text" + bytes(4) + b"No copyright, use freely\0"
    curve = [int(round(_srgb_to_linear(i / 1023) * 65535)) for i in range(1024)]
    trc = b"curv" + bytes(4) + struct.pack(">I%dH" % len(curve), len(curve), *curve)
    tags = [
        (b"desc", desc),
        (b"cprt", cprt),
        (b"wtpt", _xyz(0.9642, 1.0, 0.8249)),
        (b"rXYZ", _xyz(0.4361, 0.2225, 0.0139)),
        (b"gXYZ", _xyz(0.3851, 0.7169, 0.0971)),
        (b"bXYZ", _xyz(0.1431, 0.0606, 0.7141)),
        (b"rTRC", trc),
    ]
    shared = {b"gTRC": b"rTRC", b"bTRC": b"rTRC"}  # one curve for all three
    table_size = 4 + 12 * (len(tags) + len(shared))
    offset = 128 + table_size
    entries, blobs, where = [], b"", {}
    for sig, body in tags:
        where[sig] = (offset, len(body))
        entries.append(struct.pack(">4sII", sig, offset, len(body)))
        padded = body + bytes((-len(body)) % 4)
        blobs += padded
        offset += len(padded)
    for sig, same in shared.items():
        entries.append(struct.pack(">4sII", sig, *where[same]))
    size = offset
    head = struct.pack(">I4sI4s4s4s6H4s4sI4sIQI", size, b"\0\0\0\0", 0x02100000, b"mntr",
                       b"RGB ", b"XYZ ", 2026, 1, 1, 0, 0, 0, b"acsp", b"\0\0\0\0", 0,
                       b"\0\0\0\0", 0, 0, 0)
    head += _s15f16(0.9642) + _s15f16(1.0) + _s15f16(0.8249) + bytes(4)
    head += bytes(128 - len(head))
    return head + struct.pack(">I", len(entries)) + b"".join(entries) + blobs


# ---- writing

def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def _filtered(image):
    """Each row with the Sub filter, which suits the artwork's gradients."""
    out = bytearray()
    for y in range(image.height):
        line = image.row(y)
        sub = bytearray(line)
        for i in range(len(line) - 1, 3, -1):
            sub[i] = (line[i] - line[i - 4]) & 0xFF
        out.append(1)
        out += sub
    return bytes(out)


def encode(image, profile=False, scale=100):
    """A PNG of the image. Without a profile a decoder takes the colours as
    stored (sRGB), which keeps e.g. the title strip equal to the colour the
    program paints beside it; the skin carries its profile."""
    ihdr = struct.pack(">IIBBBBB", image.width, image.height, 8, 6, 0, 0, 0)
    colour = b""
    if profile:
        icc = zlib.compress(srgb_profile(), 9)
        # White point and primaries of sRGB, times 100000.
        chrm = struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)
        colour = _chunk(b"iCCP", b"sRGB\0\0" + icc) + _chunk(b"cHRM", chrm)
    density = (PIXELS_PER_METRE * scale + 50) // 100
    phys = struct.pack(">IIB", density, density, 1)
    return (SIGNATURE + _chunk(b"IHDR", ihdr) + colour + _chunk(b"pHYs", phys)
            + _chunk(b"IDAT", zlib.compress(_filtered(image), 9)) + _chunk(b"IEND", b""))


def write(image, path, profile=False, scale=100):
    """Writes through a temporary file, so that an interrupted build never
    leaves a half-written picture that looks finished."""
    _write_whole(path, encode(image, profile, scale))


def _write_whole(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


# ---- derived pictures

def shaded(image, factor):
    """factor > 1 lifts each colour by a gamma of 1/factor, which brightens
    the dark parts most and keeps the hue of the gold; factor < 1 scales
    each colour toward black. Alpha is kept, so the shape stays."""
    table = bytearray(256)
    for v in range(256):
        if factor >= 1:
            table[v] = int(round(255 * (v / 255) ** (1 / factor)))
        else:
            table[v] = int(round(v * factor))
    out = bytearray(image.pixels)
    for i in range(0, len(out), 4):
        out[i] = table[out[i]]
        out[i + 1] = table[out[i + 1]]
        out[i + 2] = table[out[i + 2]]
    return Image(image.width, image.height, out, image.scale)


# ---- Windows icon

def _dib(image):
    """A 32-bit icon bitmap: header with double height, BGRA rows bottom up,
    then the AND mask (set where the pixel is fully transparent)."""
    w, h = image.width, image.height
    mask_stride = ((w + 31) // 32) * 4
    colour = bytearray()
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        line = image.row(y)
        bits = bytearray(mask_stride)
        for x in range(w):
            r, g, b, a = line[x * 4:x * 4 + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return info + bytes(colour) + bytes(mask)


def ico(paths):
    """Sizes up to 128 as bitmaps (every Windows version reads them), 256
    as PNG (the form Windows uses for that size)."""
    images = []
    for path in paths:
        image = read(path)
        if image.width != image.height or image.width > 256:
            raise PngError("%s: an icon is square, at most 256 pixels" % path)
        body = encode(image) if image.width == 256 else _dib(image)
        images.append((image.width, body))
    images.sort(key=lambda item: item[0])
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, body in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    return out + b"".join(body for _, body in images)


def main(argv):
    if len(argv) >= 3 and argv[0] == "finish":
        options = argv[3:]
        profile = "--profile" in options
        if profile:
            options.remove("--profile")
        scale = 100
        if options[:1] == ["--scale"] and len(options) == 2 and options[1].isdigit():
            scale = int(options[1])
            options = []
        if options or not 100 <= scale <= 400:
            print(__doc__, file=sys.stderr)
            return 2
        write(read(argv[1]), argv[2], profile=profile, scale=scale)
    elif len(argv) == 4 and argv[0] == "shade":
        factor = float(argv[3])
        if not math.isfinite(factor) or factor <= 0 or factor > 2:
            raise SystemExit("shade factor must lie in (0, 2]")
        image = read(argv[1])
        write(shaded(image, factor), argv[2], scale=image.scale)
    elif len(argv) >= 3 and argv[0] == "ico":
        _write_whole(argv[1], ico(argv[2:]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (OSError, PngError, zlib.error) as e:
        print("artpng: %s" % e, file=sys.stderr)
        sys.exit(1)
