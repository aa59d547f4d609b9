#!/usr/bin/env python3
"""Draws the account window's pictures and packs them into its image bundle.

    make_keyward_images.py draw [FOLDER]      writes the pictures (default:
                                              keyward/resources/images)
    make_keyward_images.py check [FOLDER]     exit status 1 when a picture
                                              there differs from the drawing
    make_keyward_images.py bundle OUT LIST    writes the image bundle OUT from
                                              the entries of LIST

The pictures: logo.png (the program's mark, a key on a dark red tile),
command.png (the server command's information sign), warning.png (the
old-firmware warning sign), busy.png (eight frames of a spinner), the
progress bar's fill and ground, the device panel's ground, one device
silhouette per model family (dev-<family>.png; the pedalboards by their
number of switches) and the three button strips (button-*.png, four state
images each: normal, pressed, focused, highlighted). The buttons' faces are
the colours of keyward/ui/QvKxColours.h, whose captions must read on them.
Standard library only; the output is the same on every run, so the
committed files can be checked against it.

LIST holds one bundle entry a line: id=N[,rows=N][,columns=N],file=NAME
(NAME in LIST's folder); "#" starts a comment line. The bundle: header
"ZVIM", table offset, entry count, 0; the PNG files as they stand; then the
table of 20-byte entries (id, offset, size, rows, columns), all unsigned
32-bit big-endian.
"""

import math
import struct
import sys
import zlib
from pathlib import Path

CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
BRAND = (137, 2, 15, 255)
BODY = (58, 60, 66, 255)
DETAIL = (168, 170, 176, 255)
SCREEN = (92, 138, 190, 255)
LED = (230, 40, 40, 255)

# The button faces by state (normal, pressed, focused, highlighted): the same
# values as keyward/ui/QvKxColours.h. Focus adds a ring, never a brighter face.
SCAN_FACES = ((236, 236, 236), (204, 204, 204), (236, 236, 236), (250, 250, 250))
SCAN_EDGE, SCAN_RING = (110, 110, 110), (30, 70, 140)
NOTICE_FACES = ((30, 70, 140), (20, 50, 105), (30, 70, 140), (44, 88, 166))
NOTICE_EDGE, NOTICE_RING = (15, 35, 75), (255, 255, 255)
TOP_FACES = ((150, 20, 30), (110, 10, 20), (150, 20, 30), (172, 34, 44))
TOP_EDGE, TOP_RING = (60, 0, 0), (255, 255, 255)


def png(width, height, pixels):
    """PNG bytes of RGBA pixels (a list of (r, g, b, a), row by row)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixels[y * width + x])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


# Shapes: tests of a point (x, y) in pixel units, pixel centres at .5.
def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        s = (side(a, b, x, y), side(b, c, x, y), side(c, a, x, y))
        return all(v >= 0 for v in s) or all(v <= 0 for v in s)
    return inside


def render(width, height, layers, samples=3):
    """Each pixel the average of samples x samples points, each taking the
    colour of the last layer (shape, colour) that holds it."""
    pixels = []
    step = 1.0 / samples
    for py in range(height):
        for px in range(width):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x, y = px + (sx + 0.5) * step, py + (sy + 0.5) * step
                    colour = CLEAR
                    for shape, paint in layers:
                        if shape(x, y):
                            colour = paint
                    alpha = colour[3]
                    for i in range(3):
                        total[i] += colour[i] * alpha
                    total[3] += alpha
            count = samples * samples
            alpha = total[3]
            if alpha == 0:
                pixels.append(CLEAR)
            else:
                pixels.append(tuple(round(total[i] / alpha) for i in range(3)) + (round(alpha / count),))
    return pixels


def solid(width, height, colour):
    return width, height, [colour] * (width * height)


def logo():
    layers = [
        (rounded(0, 0, 71, 71, 12), BRAND),
        (ring(23, 35.5, 12, 5), WHITE),
        (rect(33, 32.5, 61, 38.5), WHITE),
        (rect(50, 38, 54, 46), WHITE),
        (rect(56, 38, 60, 43), WHITE),
    ]
    return 71, 71, render(71, 71, layers)


def command():
    layers = [
        (disc(37.5, 37.5, 36), (30, 90, 160, 255)),
        (disc(37.5, 21, 5.5), WHITE),
        (rounded(32.5, 31, 42.5, 59, 2), WHITE),
    ]
    return 75, 75, render(75, 75, layers)


def warning():
    layers = [
        (triangle((22.5, 1), (44, 43), (1, 43)), (60, 40, 0, 255)),
        (triangle((22.5, 5.5), (40.5, 40.5), (4.5, 40.5)), (245, 190, 20, 255)),
        (rounded(20, 14, 25, 31, 2), (20, 20, 20, 255)),
        (disc(22.5, 35.5, 2.8), (20, 20, 20, 255)),
    ]
    return 45, 45, render(45, 45, layers)


def busy():
    """Eight 16 x 16 frames side by side: eight dots on a circle, the lit one
    a step further each frame, the ones behind it fading."""
    frames = []
    for frame in range(8):
        layers = []
        for dot in range(8):
            angle = 2 * math.pi * dot / 8 - math.pi / 2
            age = (frame - dot) % 8
            alpha = max(60, 255 - 45 * age)
            layers.append((disc(8 + 5.5 * math.cos(angle), 8 + 5.5 * math.sin(angle), 1.6),
                           (255, 255, 255, alpha)))
        frames.append(render(16, 16, layers))
    pixels = [frames[x // 16][y * 16 + x % 16] for y in range(16) for x in range(128)]
    return 128, 16, pixels


def progress_fill():
    return 8, 16, [(70, 180, 90, 255) if y >= 2 else (120, 210, 135, 255) for y in range(16) for x in range(8)]


def progress_ground():
    def colour(x, y):
        edge = x in (0, 301) or y in (0, 17)
        return (140, 140, 140, 255) if edge else (46, 46, 46, 255)
    return 302, 18, [colour(x, y) for y in range(18) for x in range(302)]


def buttons(width, height, faces, edge, ring_colour):
    """Four state images stacked: a face with a 1-pixel edge; the focused one
    (the third) carries a ring two pixels in."""
    strip = []
    for state, face in enumerate(faces):
        layers = [(rounded(0, 0, width, height, 3), edge + (255,)),
                  (rounded(1, 1, width - 1, height - 1, 2), face + (255,))]
        if state == 2:
            layers += [(rounded(2, 2, width - 2, height - 2, 2), ring_colour + (255,)),
                       (rounded(3, 3, width - 3, height - 3, 1), face + (255,))]
        strip += render(width, height, layers, samples=2)
    return width, 4 * height, strip


def computer():
    return [
        (rounded(6, 8, 58, 44, 3), BODY),
        (rect(10, 12, 54, 40), SCREEN),
        (rect(29, 44, 35, 51), BODY),
        (rounded(19, 50, 45, 55, 2), BODY),
    ]


def hushbox():
    return [
        (rounded(8, 16, 56, 50, 4), BODY),
        (disc(24, 33, 9), DETAIL),
        (disc(24, 33, 6.5), BODY),
        (rect(23, 24, 25, 30), DETAIL),
        (disc(42, 27, 4), DETAIL),
        (disc(42, 40, 4), DETAIL),
        (disc(50, 21, 1.6), LED),
    ]


def desk():
    layers = [(rounded(3, 22, 61, 48, 3), BODY)]
    for i, level in enumerate((30, 36, 28, 40)):
        x = 10 + 9 * i
        layers += [(rect(x, 26, x + 2, 44), DETAIL), (rect(x - 2, level, x + 4, level + 3), WHITE)]
    layers += [(rect(47, 27, 57, 35), SCREEN), (disc(52, 41, 2.5), DETAIL)]
    return layers


def pedalboard(switches):
    columns = switches if switches <= 4 else switches // 2
    rows = 1 if switches <= 4 else 2
    layers = [(rounded(3, 18 if rows == 2 else 24, 61, 52, 4), BODY)]
    for row in range(rows):
        for column in range(columns):
            x = 3 + 58 * (column + 0.5) / columns
            y = 44 - 14 * row if rows == 2 else 40
            layers += [(disc(x, y, 4.2), DETAIL), (disc(x, y - 6.5, 1.2), LED)]
    return layers


def floor_unit():
    layers = [
        (rounded(3, 20, 48, 54, 4), BODY),
        (rect(8, 25, 30, 33), SCREEN),
        (disc(36, 29, 3), DETAIL),
        (disc(43, 29, 3), DETAIL),
    ]
    for i in range(3):
        layers.append((disc(11 + 13 * i, 45, 4), DETAIL))
    layers += [(rounded(51, 14, 61, 54, 2), BODY)]
    for y in range(19, 50, 5):
        layers.append((rect(53, y, 59, y + 1.5), DETAIL))
    return layers


def compact_pedal():
    return [
        (rounded(17, 6, 47, 58, 4), BODY),
        (disc(25, 16, 4), DETAIL),
        (disc(39, 16, 4), DETAIL),
        (disc(32, 29, 1.8), LED),
        (disc(32, 45, 6), DETAIL),
        (disc(32, 45, 4), BODY),
    ]


# The silhouettes by file name.
DEVICES = {
    "dev-computer.png": computer(),
    "dev-hushbox.png": hushbox(),
    "dev-desk.png": desk(),
    "dev-pedalboard-4.png": pedalboard(4),
    "dev-pedalboard-6.png": pedalboard(6),
    "dev-pedalboard-8.png": pedalboard(8),
    "dev-floor.png": floor_unit(),
    "dev-pedal.png": compact_pedal(),
}


def drawings():
    """Every picture: file name -> (width, height, pixels)."""
    pictures = {
        "logo.png": logo(),
        "command.png": command(),
        "warning.png": warning(),
        "busy.png": busy(),
        "progress-fill.png": progress_fill(),
        "progress-ground.png": progress_ground(),
        "panel-ground.png": solid(540, 445, (0xE8, 0xE4, 0xDC, 255)),
        "button-scan.png": buttons(80, 14, SCAN_FACES, SCAN_EDGE, SCAN_RING),
        "button-notice.png": buttons(120, 24, NOTICE_FACES, NOTICE_EDGE, NOTICE_RING),
        "button-top.png": buttons(80, 24, TOP_FACES, TOP_EDGE, TOP_RING),
    }
    for name, layers in DEVICES.items():
        pictures[name] = (64, 64, render(64, 64, layers))
    return {name: png(*picture) for name, picture in pictures.items()}


def parse_entry(text):
    entry = {"rows": 1, "columns": 1}
    for item in text.split(","):
        key, has_value, value = item.partition("=")
        if not has_value or key not in ("id", "rows", "columns", "file"):
            raise ValueError("bad entry item %r in %r" % (item, text))
        entry[key] = value if key == "file" else int(value, 0)
    if "id" not in entry or "file" not in entry:
        raise ValueError("entry %r needs an id and a file" % text)
    return entry


def bundle(out, listing):
    folder = Path(listing).parent
    entries = [parse_entry(line.strip()) for line in Path(listing).read_text().splitlines()
               if line.strip() and not line.lstrip().startswith("#")]
    blob, table = bytearray(), bytearray()
    for entry in entries:
        data = (folder / entry["file"]).read_bytes()
        table += struct.pack(">5I", entry["id"], 16 + len(blob), len(data), entry["rows"], entry["columns"])
        blob += data
    header = struct.pack(">4sIII", b"ZVIM", 16 + len(blob), len(entries), 0)
    Path(out).write_bytes(header + blob + table)


def main(argv):
    default = Path(__file__).resolve().parent.parent / "keyward" / "resources" / "images"
    if len(argv) >= 1 and argv[0] == "bundle" and len(argv) == 3:
        bundle(argv[1], argv[2])
        return 0
    if len(argv) not in (1, 2) or argv[0] not in ("draw", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    folder = Path(argv[1]) if len(argv) == 2 else default
    pictures = drawings()
    if argv[0] == "check":
        differing = sorted(name for name, data in pictures.items()
                           if not (folder / name).is_file() or (folder / name).read_bytes() != data)
        for name in differing:
            print("%s differs from its drawing: run tools/make_keyward_images.py draw" % (folder / name))
        return 1 if differing else 0
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in pictures.items():
        (folder / name).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
