#!/usr/bin/env python3
"""Writes a server-assisted USB update's fixture: one secure-element store
that the simulated device and the Tolvex stand-in both start from.

    gen_stelko_fixture.py --out FOLDER [--esn N] [--version V] [--release V]
                          [--address A] [--size N] [--block N] [--per-answer N]
                          [--case CASE]

FOLDER gets:

  store.bin      the device's 64 KiB store: erased (0xFF) but for the
                 identity area (64 bytes at 0, which the server reads to
                 authenticate the device), the ESN (4 bytes little-endian at
                 0x80D0) and the firmware the device runs now (SIZE bytes at
                 ADDRESS). Copy it once for the device and once for the server.
  image.bin      the firmware the server writes: SIZE bytes, none equal to
                 the byte the store holds there before.
  standin.json   the stand-in's settings (origin.py --tolvex): the device by
                 its ESN with its store "server-store.bin", its firmware
                 text and the one release the server has for it (RELEASE as
                 the updater's query names it: 1.10 is "1100", 2.10b
                 "210b"), and the scripts "write" (WRTE) and "write-verified"
                 (WRTV) writing image.bin at ADDRESS in BLOCK-byte blocks,
                 PER_ANSWER blocks an answer; "write" runs after the access
                 is acknowledged.
  manifest.json  the truth: "device": "secure-element", the store, the ESN,
                 the firmware text, and the region the image lands in (file,
                 address, length, SHA-256), plus the areas the update may
                 change besides it (the server's nonce and the device date).

With --case the folder also holds a world to update, for the runner's
chains: scenario.xml (a driver-served device, USB product 0x4650, whose
secure element keeps its store in dump/store.bin, with the case's fault),
scenario-again.xml (the same device without the fault, its store in
dump-again/store.bin, which the second run copies there), dump/store.bin
and server-store.bin (copies of store.bin). Cases:

  intact         no fault
  corrupt-read   one read-back of a verified write answers a bit flipped
                 (the stand-in's script is "write-verified")
  reboot         the device restarts after taking a block in the middle
  unplug         the device leaves after taking a block in the middle and
                 stays away (the second world has it plugged in)
  flip           a stored bit of the image's first block flips after the
                 device took it

The firmware text is what the updater sends as FWVR for VERSION: major, dot
and two minor digits, then the letter, upper-case for "a" to "f". VERSION
is what the scenario's <secure-element version="..."> says (e.g. 1.05 or
2.10b); a product that keeps a 1.08 letter as a build number is not covered. Every value is checked; a bad one ends with a message and status 2.
"""
import argparse
import hashlib
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_wireless_fixture import body as pattern  # noqa: E402  a deterministic byte stream seeded by a text

STORE_SIZE = 0x10000
PRODUCT = 0x4650
# The element counts block transfers in 8-byte pieces, authentication
# included (two pieces for the nonce); these land inside the image.
PIECE = 8
CASES = ("intact", "corrupt-read", "reboot", "unplug", "flip")
IDENTITY = (0x0000, 64)
NONCE = (0x0100, 16)
DATE = (0x80C6, 4)
ESN_AT = 0x80D0


class BadArgument(Exception):
    pass


def firmware_text(version):
    """The FWVR text of a scenario version text "M.mm" or "M.mmx"."""
    match = re.fullmatch(r"([0-9])\.([0-9]{2})([a-z]?)", version)
    if not match:
        raise BadArgument("--version %r is not a version like 1.05 or 2.10b" % version)
    major, minor, letter = match.groups()
    if letter and letter in "abcdef":
        letter = letter.upper()
    return "%s.%s%s" % (major, minor, letter)


def release_text(version):
    """The FWVR text of the updater's firmware query for a version text
    "M.mm" or "M.mmx": major, the two minor digits, then the letter or "0"."""
    match = re.fullmatch(r"([0-9])\.([0-9]{2})([a-z]?)", version)
    if not match:
        raise BadArgument("--release %r is not a version like 1.10 or 2.10b" % version)
    major, minor, letter = match.groups()
    return major + minor + (letter or "0")


def overlaps(start, length, other):
    return start < other[0] + other[1] and other[0] < start + length


def check(args):
    if not 1 <= args.esn <= 0xFFFFFFFF:
        raise BadArgument("--esn must be from 1 to 0xFFFFFFFF (0 means no ESN to the updater)")
    if args.size < 1 or args.address < 0 or args.address + args.size > STORE_SIZE:
        raise BadArgument("the image (0x%x bytes at 0x%x) does not fit the 64 KiB store" % (args.size, args.address))
    for name, area in (("identity area", IDENTITY), ("nonce", NONCE), ("date", DATE), ("ESN", (ESN_AT, 4))):
        if overlaps(args.address, args.size, area):
            raise BadArgument("the image at 0x%x overlaps the %s at 0x%x" % (args.address, name, area[0]))
    if args.block < 1 or args.per_answer < 1:
        raise BadArgument("--block and --per-answer must be at least 1")
    if args.case is not None and args.case not in CASES:
        raise BadArgument("--case %s is not one of %s" % (args.case, ", ".join(CASES)))
    if args.case is not None and args.size < 2 * PIECE:
        raise BadArgument("--case needs an image of at least %d bytes" % (2 * PIECE))


def faults(args):
    """The scenario's fault switches of the case, as (kind, value)."""
    if args.case == "corrupt-read":
        # Past the few pieces read before the image (the version words, the
        # identity area and the nonce): halfway through the first block's
        # read-backs.
        return [("se-corrupt-read", 2 + 64 // PIECE + 16 // PIECE + min(args.block, args.size) // PIECE // 2)]
    if args.case in ("reboot", "unplug"):
        kind = "se-reboot-after" if args.case == "reboot" else "se-unplug-after"
        return [(kind, 16 // PIECE + args.size // PIECE // 2)]
    if args.case == "flip":
        # The piece whose last byte is the image's eighth.
        return [("se-flip", (args.address + PIECE) // PIECE)]
    return []


def scenario(args, store_path, fault_list):
    shown = "".join('    <fault kind="%s" value="%d"/>\n' % fault for fault in fault_list)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<quorvel-sim version="1">\n'
            '  <device id="unit">\n'
            '    <usb product="0x%04X" location="0x14100000" name="Quorvel Rack" served="driver"/>\n'
            '    <driver unique-id="RACK"/>\n'
            '    <secure-element esn="0x%08X" version="%s" iop-version="0.31" iop-checksum="0x1234"'
            ' reboot-ms="500" link-bytes-per-second="4000" image="%s"/>\n%s'
            '  </device>\n'
            '</quorvel-sim>\n') % (PRODUCT, args.esn, args.version, store_path, shown)


def build(args):
    """The store, the image and the files' texts."""
    store = bytearray(b"\xff" * STORE_SIZE)
    identity = b"QVSE" + args.esn.to_bytes(4, "little") + pattern("identity-%08x" % args.esn, IDENTITY[1] - 8)
    store[IDENTITY[0]:IDENTITY[0] + IDENTITY[1]] = identity
    store[ESN_AT:ESN_AT + 4] = args.esn.to_bytes(4, "little")
    old = pattern("running-%08x" % args.esn, args.size)
    store[args.address:args.address + args.size] = old
    # The new image differs from the running one at every byte, so any block
    # left unwritten shows.
    image = bytes(b if b != o else b ^ 0x5A for b, o in zip(pattern("image-%08x" % args.esn, args.size), old))
    text = firmware_text(args.version)
    script = {"image": "image.bin", "address": args.address, "block": args.block, "per_answer": args.per_answer,
              "finish": True}
    standin = {
        "auth": "device",
        "devices": [{"esn": args.esn, "firmware": text, "image": "server-store.bin",
                     "releases": [release_text(args.release)]}],
        "scripts": {"write": dict(script, write="WRTE"), "write-verified": dict(script, write="WRTV")},
        "access_script": "write-verified" if args.case == "corrupt-read" else "write",
    }
    manifest = {
        "device": "secure-element",
        "store": "store.bin",
        "store_sha256": hashlib.sha256(store).hexdigest(),
        "esn": args.esn,
        "firmware": text,
        "regions": [{"name": "firmware", "file": "image.bin", "address": args.address, "length": args.size,
                     "sha256": hashlib.sha256(image).hexdigest()}],
        "volatile": [{"name": "nonce", "address": NONCE[0], "length": NONCE[1]},
                     {"name": "date", "address": DATE[0], "length": DATE[1]}],
    }
    return bytes(store), image, standin, manifest


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    number = lambda text: int(text, 0)  # noqa: E731
    parser.add_argument("--out", metavar="FOLDER", required=True)
    parser.add_argument("--esn", type=number, default=0x0A0B0C0D)
    parser.add_argument("--version", default="1.05")
    parser.add_argument("--release", default="1.10")
    parser.add_argument("--address", type=number, default=0x1000)
    parser.add_argument("--size", type=number, default=12 * 1024)
    parser.add_argument("--block", type=number, default=1024)
    parser.add_argument("--per-answer", type=number, default=4)
    parser.add_argument("--case", metavar="CASE")
    args = parser.parse_args(argv)
    try:
        check(args)
        store, image, standin, manifest = build(args)
    except BadArgument as error:
        print("gen_stelko_fixture.py: %s" % error, file=sys.stderr)
        return 2
    os.makedirs(args.out, exist_ok=True)
    write(os.path.join(args.out, "store.bin"), store)
    write(os.path.join(args.out, "image.bin"), image)
    write(os.path.join(args.out, "standin.json"), (json.dumps(standin, indent=2) + "\n").encode("ascii"))
    write(os.path.join(args.out, "manifest.json"), (json.dumps(manifest, indent=2) + "\n").encode("ascii"))
    if args.case is not None:
        write(os.path.join(args.out, "server-store.bin"), store)
        for dump, name, fault_list in (("dump", "scenario.xml", faults(args)), ("dump-again", "scenario-again.xml", [])):
            folder = os.path.join(os.path.abspath(args.out), dump)
            os.makedirs(folder, exist_ok=True)
            store_path = os.path.join(folder, "store.bin")
            text = scenario(args, store_path, fault_list)
            write(os.path.join(args.out, name), text.encode("utf-8"))
        write(os.path.join(args.out, "dump", "store.bin"), store)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
