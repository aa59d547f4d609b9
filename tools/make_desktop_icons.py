#!/usr/bin/env python3
"""Draws the two programs' desktop icons as plain RGBA PNG files.

Writes, under the folder given (default: desktop/icons of this tree),
quorvel-tandrel.png (the updater's "T" on a blue disc) and
quorvel-keyward.png (the account window's "K" on a green disc), 128x128
each, the size the desktop entries' icons are installed at. Standard library
only; the output is the same on every run.

Usage: tools/make_desktop_icons.py [folder]
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_bundle_images import CLEAR, disc, near_segment, png  # noqa: E402

SIZE = 128
WHITE = (255, 255, 255, 255)


def lettered_disc(strokes, ground):
    """A disc of the ground colour with white strokes of (start, end) points."""

    def pixel(x, y):
        if not disc(64, 64, 60, x, y):
            return CLEAR
        if any(near_segment(x, y, a, b, 7) for a, b in strokes):
            return WHITE
        return ground

    return pixel


ICONS = {
    "quorvel-tandrel.png": lettered_disc([((38, 36), (90, 36)), ((64, 36), (64, 96))], (40, 70, 120, 255)),
    "quorvel-keyward.png": lettered_disc(
        [((46, 32), (46, 96)), ((46, 66), (84, 32)), ((58, 56), (86, 96))], (30, 110, 70, 255)),
}


def main(argv):
    folder = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "desktop" / "icons"
    folder.mkdir(parents=True, exist_ok=True)
    for name, pixel in ICONS.items():
        (folder / name).write_bytes(png(SIZE, SIZE, pixel))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
