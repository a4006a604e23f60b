#!/usr/bin/env python3
"""Plain stand-in pictures for the Windows resources until the rendered
artwork is part of the build: each picture at its size in one colour with an
alpha channel, and a one-size icon. Prints the picture names."""
import os
import struct
import sys
import zlib

PICTURES = {
    "Background": (1175, 556, (40, 36, 30, 230)),
    "main/minimize": (27, 27, (90, 90, 90, 255)),
    "main/close": (27, 27, (160, 40, 40, 255)),
    "game/titlebar": (1, 25, (34, 30, 27, 255)),
    "game/emblem": (24, 24, (194, 159, 94, 255)),
}
for button in ("tool", "minimize", "maximize", "close"):
    PICTURES["game/" + button] = (20, 20, (120, 110, 100, 255))
PICTURES["game/hook"] = (62, 20, (120, 110, 100, 255))


def png(width, height, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\0" + bytes(rgba) * width
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def main(out):
    names = []
    for name, (w, h, colour) in sorted(PICTURES.items()):
        variants = [""] if name in ("Background", "game/titlebar", "game/emblem") else ["", "_down", "_up"]
        for suffix in variants:
            path = os.path.join(out, name + suffix + ".png")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(png(w, h, colour))
            names.append(name + suffix)
    icon = png(32, 32, (194, 159, 94, 255))
    with open(os.path.join(out, "launcher.ico"), "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1))
        f.write(struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(icon), 22))
        f.write(icon)
    print(";".join(names))


if __name__ == "__main__":
    main(sys.argv[1])
