#!/usr/bin/env python3
"""Writes a fixture for a ZR-base device (family 3) from known content: its
tone memory, a flash image for it, and the simulated world that holds it.

    gen_zr_fixture.py --out FOLDER [options]

Tone memory: tone numbers 0 to 0x12A, 160 bytes each, in the form a tone
dump carries after its number bytes and the tone document writes back as it
read it:

  +0    the name, 16 bytes: its characters (0x20-0x7E), then NUL bytes
  +16   16 zero bytes
  +32   128 data bytes, each below 0x80

Every name is PREFIX-tone-NNN (NNN the tone number in decimal), so that two
fixtures with different prefixes tell their tones apart. The data bytes are
one of the dump products' five default data images (those of
tools/make_tone_dumps.py), image (number mod 5) + 1: a tone document reads
its parameters from them and writes the same bytes back.

Flash image: an uncompressed "QvFF" image (by tools/make_flash_image.py) of
the device's flash from address 0, product --device-id, version
--file-version, with these dinf records (type, 0, offset, length):

  4  0x00000  0x4000    code
  1  0x04000  0x2000    tone area (kept while the device keeps its tones)
  0  0x08000  0x8000    code

--record TYPE,OFFSET,LENGTH (repeated) gives the records instead; the
payload then reaches to the end of the furthest one.

Each of these records' ranges lines up with one sector of the device's
default map, so an erase touches that record alone (given records should do
the same). The payload's 16-bit words are seeded and never all 0xFFFF in a
record.

The generator writes into FOLDER:

  tones.bin              the tone memory (299 x 160 bytes)
  tones.jsonl            its listing: one line per tone with "number",
                         "name" and "sha256" of its 160 bytes
  replug-tones.bin, replug-tones.jsonl
                         with --replug-prefix: the tone memory of the
                         device as it comes back after --case unplug (its
                         factory tones), and its listing
  payload.bin            the image's payload
  image.flash            the flash image
  truth/pre-state.bin    the device's flash before the update: 0xFF, the
                         tone area holding seeded bytes of its own
  truth/kept.bin         the flash after an update that keeps the tones:
                         every record but the tone area as in the image, the
                         tone area and the rest as in the pre-state
  scenario.xml           the world: a "zr-flash" device with that id and
                         --device-version, its flash the pre-state, its tone
                         memory tones.bin, --reply-delay-ms, on the platform
                         port "ZR" ("ZR Out" to the host, "ZR In" from it)
                         at --link-bytes-per-second (0: without a limit),
                         dumping into FOLDER/dump when the world ends (a dump
                         left there by an earlier run is removed); --case
                         unplug unplugs it after data message --case-value
  scenario-replug.xml    with --case unplug: the same device plugged in
                         again in a later world, without faults, its flash as
                         the first world left it (FOLDER/dump/flash.bin) and
                         its tone memory replug-tones.bin, dumping into
                         FOLDER/dump-replug

Everything is deterministic for the options.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
from xml.sax.saxutils import quoteattr

from make_tone_dumps import DEFAULT_IMAGES

TONE_COUNT = 0x12B
TONE_BYTES = 160
NAME_BYTES = 16
DATA_AT = 32
FLASH_SIZE = 0x80000
TONES = 1
RECORDS = [(4, 0x00000, 0x4000), (1, 0x04000, 0x2000), (0, 0x08000, 0x8000)]
IMAGE_SIZE = 0x10000


def number(text):
    return int(text, 0)


def version(text):
    """A version "M.mm" as major and minor (1.05 is 1 and 5)."""
    major, _, minor = text.partition(".")
    if not major.isdigit() or not minor.isdigit() or len(minor) != 2:
        raise argparse.ArgumentTypeError("a version is MAJOR.MM, as 1.05")
    return int(major), int(minor)


def prefix(text):
    if not text or len(text) > 4 or not all(0x21 <= ord(c) <= 0x7E for c in text):
        raise argparse.ArgumentTypeError("a prefix is 1 to 4 printable characters")
    return text


def tone_memory(name_prefix):
    memory = bytearray()
    for tone in range(TONE_COUNT):
        name = ("%s-tone-%03d" % (name_prefix, tone)).encode("ascii")
        memory += name.ljust(NAME_BYTES, b"\0")
        memory += bytes(DATA_AT - NAME_BYTES)
        memory += DEFAULT_IMAGES[tone % len(DEFAULT_IMAGES) + 1]
    return bytes(memory)


def listing(memory):
    lines = []
    for tone in range(TONE_COUNT):
        data = memory[tone * TONE_BYTES:(tone + 1) * TONE_BYTES]
        name = data[:NAME_BYTES].rstrip(b"\0").decode("ascii")
        lines.append(json.dumps({"number": tone, "name": name, "sha256": hashlib.sha256(data).hexdigest()}))
    return "\n".join(lines) + "\n"


def record(text):
    """A record "TYPE,OFFSET,LENGTH" inside the flash, offset and length even."""
    try:
        kind, offset, length = (int(part, 0) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError("a record is TYPE,OFFSET,LENGTH, as 0,0x10000,0x10000")
    if kind < 0 or offset < 0 or length <= 0 or offset % 2 or length % 2 or offset + length > FLASH_SIZE:
        raise argparse.ArgumentTypeError("a record lies inside the flash, at an even offset and length")
    return kind, offset, length


def payload(seed, size=IMAGE_SIZE):
    rng = random.Random(seed)
    # 0xFFFF words would make a record look erased; keep every word below it.
    words = [rng.randrange(0xFFFF) for _ in range(size // 2)]
    return b"".join(w.to_bytes(2, "big") for w in words)


def pre_state(seed, records=RECORDS):
    flash = bytearray(b"\xFF" * FLASH_SIZE)
    rng = random.Random("pre/%d" % seed)
    for kind, offset, length in records:
        if kind == TONES:
            flash[offset:offset + length] = bytes(rng.randrange(0x100) for _ in range(length))
    return bytes(flash)


def kept(image, before, records=RECORDS):
    flash = bytearray(before)
    for kind, offset, length in records:
        if kind != TONES:
            flash[offset:offset + length] = image[offset:offset + length]
    return bytes(flash)


def scenario(args, memory, tones, dump, faults):
    device = "0x%06X" % args.device_id
    text = "<quorvel-sim>\n<device id=\"zr\">\n"
    text += ("<midi model=\"zr-flash\" device-id=%s version=%s erase-ms=\"20\" store-ms=\"20\" "
             "reply-delay-ms=\"%d\" memory=%s tones=%s dump=%s>\n" %
             (quoteattr(device), quoteattr(args.device_version), args.reply_delay_ms, quoteattr(memory),
              quoteattr(tones), quoteattr(dump)))
    rate = " link-bytes-per-second=\"%d\"" % args.link_bytes_per_second if args.link_bytes_per_second else ""
    text += ("<platform-port device=\"ZR\" source=\"ZR Out\" destination=\"ZR In\" stays=\"false\"%s/>\n"
             "</midi>\n" % rate)
    text += faults
    text += "</device>\n</quorvel-sim>\n"
    return text


def write(path, data):
    mode = "w" if isinstance(data, str) else "wb"
    with open(path, mode) as out:
        out.write(data)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="the fixture's folder (made; its earlier content replaced)")
    parser.add_argument("--device-id", type=number, default=0x30002, help="family-3 device id (default 0x30002)")
    parser.add_argument("--device-version", default="1.05", help="the device's firmware version (default 1.05)")
    parser.add_argument("--file-version", type=version, default=(1, 5), help="the image's version (default 1.05)")
    parser.add_argument("--prefix", type=prefix, default="A", help="the tone names' prefix (default A)")
    parser.add_argument("--replug-prefix", type=prefix, help="with --case unplug: the factory tones' prefix")
    parser.add_argument("--seed", type=number, default=1, help="the payload's seed (default 1)")
    parser.add_argument("--reply-delay-ms", type=number, default=0, help="the device's reply delay (default 0)")
    parser.add_argument("--link-bytes-per-second", type=number, default=0,
                        help="the port's byte rate (default 0: without a limit)")
    parser.add_argument("--record", type=record, action="append",
                        help="TYPE,OFFSET,LENGTH: an image record in place of the three (repeatable)")
    parser.add_argument("--case", choices=("intact", "unplug"), default="intact")
    parser.add_argument("--case-value", type=number, default=8,
                        help="--case unplug: the data message after which the device leaves (default 8)")
    args = parser.parse_args(argv)
    try:
        version(args.device_version)
    except argparse.ArgumentTypeError as problem:
        parser.error("--device-version: %s" % problem)
    if (args.device_id >> 16) != 3:
        parser.error("--device-id is not of family 3")
    if (args.case == "unplug") != (args.replug_prefix is not None):
        parser.error("--replug-prefix goes with --case unplug, and only with it")

    out = os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "truth"))

    memory = tone_memory(args.prefix)
    write(os.path.join(out, "tones.bin"), memory)
    write(os.path.join(out, "tones.jsonl"), listing(memory))

    records = args.record or RECORDS
    image = payload(args.seed, max(offset + length for _, offset, length in records))
    write(os.path.join(out, "payload.bin"), image)
    major, minor = args.file_version
    command = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_flash_image.py"),
               "--out", os.path.join(out, "image.flash"), "--form", "QvFF", "--compression", "0",
               "--product-id", hex(args.device_id), "--major", str(major), "--minor", str(minor),
               "--payload-file", os.path.join(out, "payload.bin")]
    for kind, offset, length in records:
        command += ["--dinf", "%d,0,%d,%d" % (kind, offset, length)]
    subprocess.run(command, check=True)

    before = pre_state(args.seed, records)
    write(os.path.join(out, "truth", "pre-state.bin"), before)
    write(os.path.join(out, "truth", "kept.bin"), kept(image, before, records))

    faults = ""
    if args.case == "unplug":
        faults = "<fault kind=\"zr-unplug-after\" value=\"%d\"/>\n" % args.case_value
    write(os.path.join(out, "scenario.xml"),
          scenario(args, os.path.join(out, "truth", "pre-state.bin"), os.path.join(out, "tones.bin"),
                   os.path.join(out, "dump"), faults))
    if args.case == "unplug":
        factory = tone_memory(args.replug_prefix)
        write(os.path.join(out, "replug-tones.bin"), factory)
        write(os.path.join(out, "replug-tones.jsonl"), listing(factory))
        write(os.path.join(out, "scenario-replug.xml"),
              scenario(args, os.path.join(out, "dump", "flash.bin"), os.path.join(out, "replug-tones.bin"),
                       os.path.join(out, "dump-replug"), ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
