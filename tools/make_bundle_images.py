#!/usr/bin/env python3
"""Draws the updater's bundle pictures as plain RGBA PNG files.

Writes, under the resources folder given (default: tandrel/resources of this
tree): SplashMac.png (480x300, a dark ground with a lighter band, so that
white text reads), about.png (128x128) and the 32x32 icons icons/CHCK.png (a
tick), QUES.png (a question mark), NONE.png (a crossed circle) and TNDR.png
(the program's mark). Standard library only; the output is the same on every
run, so the committed files can be checked against it.

Usage: tools/make_bundle_images.py [resources folder]
"""

import struct
import sys
import zlib
from pathlib import Path


def png(width, height, pixel):
    """PNG bytes of an RGBA picture; pixel(x, y) gives (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


CLEAR = (0, 0, 0, 0)


def splash(x, y):
    shade = 24 + (y * 24) // 300
    if 120 <= y < 124:
        return (90, 140, 200, 255)
    return (shade, shade + 6, shade + 16, 255)


def disc(cx, cy, r, x, y):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width, x, y):
    d = (x - cx) ** 2 + (y - cy) ** 2
    return (r - width) ** 2 <= d <= r * r


def near_segment(x, y, a, b, width):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / float(dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= width * width


def about(x, y):
    if disc(64, 64, 60, x, y):
        if near_segment(x, y, (40, 36), (88, 36), 6) or near_segment(x, y, (64, 36), (64, 96), 6):
            return (255, 255, 255, 255)
        return (40, 70, 120, 255)
    return CLEAR


def check(x, y):
    if near_segment(x, y, (6, 17), (13, 25), 2.5) or near_segment(x, y, (13, 25), (26, 7), 2.5):
        return (30, 150, 60, 255)
    return CLEAR


def question(x, y):
    if ring(16, 11, 7, 3, x, y) and not (y > 11 and x < 16):
        return (40, 90, 190, 255)
    if near_segment(x, y, (16, 18), (16, 21), 1.5) or disc(16, 26, 2, x, y):
        return (40, 90, 190, 255)
    return CLEAR


def none(x, y):
    if ring(16, 16, 13, 3, x, y) or near_segment(x, y, (8, 24), (24, 8), 1.5):
        return (190, 40, 40, 255)
    return CLEAR


def mark(x, y):
    if disc(16, 16, 14, x, y):
        if near_segment(x, y, (9, 10), (23, 10), 2) or near_segment(x, y, (16, 10), (16, 24), 2):
            return (255, 255, 255, 255)
        return (40, 70, 120, 255)
    return CLEAR


PICTURES = {
    "SplashMac.png": (480, 300, splash),
    "about.png": (128, 128, about),
    "icons/CHCK.png": (32, 32, check),
    "icons/QUES.png": (32, 32, question),
    "icons/NONE.png": (32, 32, none),
    "icons/TNDR.png": (32, 32, mark),
}


def main(argv):
    folder = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "tandrel" / "resources"
    for name, (width, height, pixel) in PICTURES.items():
        target = folder / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(png(width, height, pixel))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
