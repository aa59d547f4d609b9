#!/usr/bin/env python3
"""Draws the updater's bundle pictures as plain RGBA PNG files.

Writes, under the resources folder given (default: tandrel/resources of this
tree): SplashMac.png (480x300, a dark ground with a lighter band, so that
white text reads), about.png (128x128) and the 32x32 icons icons/CHCK.png (a
tick), QUES.png (a question mark), NONE.png (a crossed circle) and TNDR.png
(the program's mark), the main window's tandrel.png (96x96) and one
placeholder per device picture of the main window's table (96x96, a frame
with the model name): dev-<hex id>.png for the supported ids of
gen_device_names.py, the wireless unit's second id sharing the first one's,
and three for the modelling guitar 0x70005 by edition; osmarCombo.png
(360x120), the amplifier's front panel with the buttons its update wizard
names. Standard library
only; the output is the same on every run, so the committed files can be
checked against it.

Usage: tools/make_bundle_images.py [resources folder]
"""

import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from gen_device_names import ROWS, SUPPORTED_IDS  # noqa: E402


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


# A 3x5 capital font for the model names: each glyph five rows of three bits.
FONT = {
    " ": (0, 0, 0, 0, 0), "-": (0, 0, 7, 0, 0),
    "0": (7, 5, 5, 5, 7), "1": (2, 6, 2, 2, 7), "2": (7, 1, 7, 4, 7), "3": (7, 1, 3, 1, 7), "4": (5, 5, 7, 1, 1),
    "5": (7, 4, 7, 1, 7), "6": (7, 4, 7, 5, 7), "7": (7, 1, 1, 2, 2), "8": (7, 5, 7, 5, 7), "9": (7, 5, 7, 1, 7),
    "A": (2, 5, 7, 5, 5), "B": (6, 5, 6, 5, 6), "C": (3, 4, 4, 4, 3), "D": (6, 5, 5, 5, 6), "E": (7, 4, 6, 4, 7),
    "F": (7, 4, 6, 4, 4), "G": (3, 4, 5, 5, 3), "H": (5, 5, 7, 5, 5), "I": (7, 2, 2, 2, 7), "J": (1, 1, 1, 5, 2),
    "K": (5, 5, 6, 5, 5), "L": (4, 4, 4, 4, 7), "M": (5, 7, 7, 5, 5), "N": (5, 7, 7, 7, 5), "O": (2, 5, 5, 5, 2),
    "P": (6, 5, 6, 4, 4), "Q": (2, 5, 5, 7, 3), "R": (6, 5, 6, 5, 5), "S": (3, 4, 2, 1, 6), "T": (7, 2, 2, 2, 2),
    "U": (5, 5, 5, 5, 7), "V": (5, 5, 5, 5, 2), "W": (5, 5, 7, 7, 5), "X": (5, 5, 2, 5, 5), "Y": (5, 5, 2, 2, 2),
    "Z": (7, 1, 2, 4, 7),
}
SCALE = 2
ADVANCE = 4 * SCALE
LINE = 7 * SCALE


def text_lines(name, width):
    """The name's words on lines of at most width pixels."""
    lines, line = [], ""
    for word in name.upper().split():
        candidate = f"{line} {word}" if line else word
        if line and len(candidate) * ADVANCE > width:
            lines.append(line)
            line = word
        else:
            line = candidate
    return lines + [line]


def framed_name(name, size=96):
    """A frame with the model name centred in it, as a pixel function."""
    lines = text_lines(name, size - 12)
    top = (size - len(lines) * LINE) // 2
    ink = set()
    for row, line in enumerate(lines):
        left = (size - len(line) * ADVANCE + SCALE) // 2
        for column, char in enumerate(line):
            for y, bits in enumerate(FONT.get(char, FONT[" "])):
                for x in range(3):
                    if bits & (4 >> x):
                        for dy in range(SCALE):
                            for dx in range(SCALE):
                                ink.add((left + column * ADVANCE + x * SCALE + dx, top + row * LINE + y * SCALE + dy))

    def pixel(x, y):
        if x < 3 or y < 3 or x >= size - 3 or y >= size - 3:
            return (60, 80, 110, 255)
        if (x, y) in ink:
            return (20, 30, 50, 255)
        return (232, 236, 242, 255)

    return pixel


def osmar_panel(width=360, height=120):
    """The amplifier's front panel: two displays over a row of labelled buttons."""
    buttons = ["COMP", "EDIT", "SAVE", "TAP", "REVERB", "TREMOLO"]
    pitch = width // len(buttons)
    ink = set()
    for index, label in enumerate(buttons):
        left = index * pitch + (pitch - len(label) * ADVANCE + SCALE) // 2
        for column, char in enumerate(label):
            for y, bits in enumerate(FONT[char]):
                for x in range(3):
                    if bits & (4 >> x):
                        for dy in range(SCALE):
                            for dx in range(SCALE):
                                ink.add((left + column * ADVANCE + x * SCALE + dx, 96 + y * SCALE + dy))

    def pixel(x, y):
        if x < 3 or y < 3 or x >= width - 3 or y >= height - 3:
            return (90, 90, 96, 255)
        if (x, y) in ink:
            return (235, 235, 235, 255)
        if 14 <= y < 44 and (12 <= x < 172 or 188 <= x < 348):
            return (70, 160, 90, 255)
        for index in range(len(buttons)):
            if disc(index * pitch + pitch // 2, 72, 10, x, y):
                return (200, 60, 50, 255) if ring(index * pitch + pitch // 2, 72, 10, 3, x, y) else (40, 40, 44, 255)
        return (28, 28, 32, 255)

    return pixel


def app_picture(x, y):
    if disc(48, 48, 44, x, y):
        if near_segment(x, y, (28, 28), (68, 28), 5) or near_segment(x, y, (48, 28), (48, 72), 5):
            return (255, 255, 255, 255)
        return (40, 70, 120, 255)
    return CLEAR


def device_pictures():
    """Picture name to pixel function for every picture of the main window's table."""
    names = dict(ROWS)
    pictures = {}
    for device_id in SUPPORTED_IDS:
        if device_id in (0x070005, 0x190015):
            continue
        pictures[f"dev-{device_id:x}.png"] = framed_name(names[device_id])
    pictures["dev-70005.png"] = framed_name(names[0x070005])
    pictures["dev-70005-standard.png"] = framed_name("Lyrant Standard")
    pictures["dev-70005-qs.png"] = framed_name("Pellam Lyrant QS")
    return pictures


PICTURES = {
    "SplashMac.png": (480, 300, splash),
    "about.png": (128, 128, about),
    "icons/CHCK.png": (32, 32, check),
    "icons/QUES.png": (32, 32, question),
    "icons/NONE.png": (32, 32, none),
    "icons/TNDR.png": (32, 32, mark),
    "tandrel.png": (96, 96, app_picture),
    "osmarCombo.png": (360, 120, osmar_panel()),
}
PICTURES.update({name: (96, 96, pixel) for name, pixel in device_pictures().items()})


def main(argv):
    folder = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "tandrel" / "resources"
    for name, (width, height, pixel) in PICTURES.items():
        target = folder / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(png(width, height, pixel))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
