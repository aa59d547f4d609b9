#!/usr/bin/env python3
"""Writes the wireless units' images.

    gen_wireless_fixture.py --builtin FOLDER [--restore FILE]

writes the program's five MCU images of the receiver controller into FOLDER:
the two FPGA loaders of the receivers, the controller's own FPGA loader and
the two pass-thru personalities. With --restore it also writes FILE, the
program's copy of the controller's restore file: a flash image (product
0x190014, version 1.02, raw) whose one block, an image block, is the
controller's own MCU image. Each is a 140-byte header ("QVWL", the
image's name, its size, little-endian) and a deterministic body, a whole
number of the unit's pages.
"""
import argparse
import os
import struct
import sys

HEADER = 140

# The controller's restore file.
RESTORE_PRODUCT = 0x190014
RESTORE_IMAGE = ("r63_restore", HEADER + 264 * 40)

# name, size: the receivers' loaders go in pages of 136 bytes, the rest of 264.
BUILTIN = [
    ("wl_fpga_loader_rx.bin", 7892),
    ("wl_fpga_loader_rx2.bin", 7892),
    ("wl_fpga_loader_ctl.bin", 10436),
    ("wl_passthru_tx.bin", 8060),
    ("wl_passthru_rx.bin", 7004),
]


def body(name, size):
    """A deterministic byte stream seeded by the name (32-bit xorshift)."""
    state = 0x9E3779B9
    for char in name.encode("ascii"):
        state = (state * 33 + char) & 0xFFFFFFFF
    out = bytearray()
    for _ in range(size):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out.append(state & 0xFF)
    return bytes(out)


def image(name, size):
    header = b"QVWL" + name.encode("ascii").ljust(32, b"\0") + struct.pack("<I", size)
    header = header.ljust(HEADER, b"\xff")
    return header + body(name, size - HEADER)


def write_restore(path):
    """The restore file through the flash image writer; its payload file goes."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import make_flash_image

    name, size = RESTORE_IMAGE
    payload = path + ".image"
    with open(payload, "wb") as out:
        out.write(image(name, size))
    make_flash_image.main(["--out", path, "--product-id", hex(RESTORE_PRODUCT), "--major", "1", "--minor", "2",
                           "--compression", "0", "--dinf", "0,0,0,%d" % size, "--payload-file", payload])
    os.remove(payload)
    os.remove(path + ".payload")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--builtin", metavar="FOLDER", required=True)
    parser.add_argument("--restore", metavar="FILE")
    args = parser.parse_args()
    os.makedirs(args.builtin, exist_ok=True)
    for name, size in BUILTIN:
        data = image(name, size)
        assert len(data) == size
        with open(os.path.join(args.builtin, name), "wb") as out:
            out.write(data)
    if args.restore:
        write_restore(args.restore)
    return 0


if __name__ == "__main__":
    sys.exit(main())
