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
--file-version, with these dinf records (type, 0, offset, length), by
--image:

  kept (default), 64 KiB:
  4  0x00000  0x4000    code
  1  0x04000  0x2000    tone area (kept while the device keeps its tones)
  0  0x08000  0x8000    code

  tone-areas, 512 KiB, for firmware of another tone layout, into which the
  device's tones are carried:
  4  0x00000  0x4000    code
  0  0x08000  0x8000    code
  2  0x60000  0x10000   tone area A, in use: the firmware's own tones
                        (tone memory form, names IMG-tone-NNN), then 0xFF
  2  0x70000  0x10000   tone area B, erased

  code, 0x30000 bytes, for a code update:
  4  0x00000  0x4000    code
  1  0x04000  0x2000    tone area (its own seeded bytes)
  0  0x08000  0x8000    code
  0  0x10000  0x104     code of 130 words, an odd size: the last data message
                        takes 2 words, and the erase clears its whole sector
  3  0x20000  0x10000   empty: every word 0xFFFF

  default-map, 512 KiB, without records: the device takes the family's
  default memory map, eleven records (type, address, length):
  4 0x00000 0x4000, 1 0x04000 0x2000, 1 0x06000 0x2000, 0 0x08000 0x8000,
  0 0x10000 0x10000, 0 0x20000 0x10000, 3 0x30000 0x10000,
  3 0x40000 0x10000, 3 0x50000 0x10000, 2 0x60000 0x10000,
  2 0x70000 0x10000; of these 0x50000 and 0x70000 are empty.

With --image kept, --record TYPE,OFFSET,LENGTH (repeated) gives the records
instead; the payload then reaches to the end of the furthest one.

Each of these records' ranges starts a sector of the device's default map
and lies inside it, so an erase clears that sector alone (given records
should do the same). The code records' 16-bit words are seeded and never all
0xFFFF (in the code and default-map images every record that is not empty);
in the other images the payload outside the records is 0xFF.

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
                         tone areas holding seeded bytes of their own; for
                         the code and default-map images seeded old
                         firmware all through (nothing reads erased), so
                         that an erase left out or one too many shows
  truth/kept.bin         the flash after an update that keeps the tones:
                         every record but the tone area as in the image, the
                         tone area and the rest as in the pre-state
                         (--image kept)
  truth/carried.bin      the flash after an update that carries the tones
                         into the image (--image tone-areas): every record
                         as in the image, except that tone area A holds,
                         at 0x60000 + 160 x number, the device's own tone
                         (raw, as tones.bin has it) for every number of
                         the layout of --device-version (A below 1.06:
                         0x00-0x60 and 0x80-0xBF; C from 2.15: 0x00-0x12A;
                         else B: 0x00-0x108); the rest as in the pre-state
  truth/manifest.json, truth/flash.bin
                         for the code and default-map images: the flash the
                         device holds after the update, worked out from the
                         protocol and the device: the records in order; one
                         of type 1 or 2 is left alone while --options keeps
                         the tones (0x1); any other is erased (the sector
                         holding its address reads 0xFF) and, unless every
                         word of it is 0xFFFF, its words are stored over the
                         erased sector. The manifest: {"device": "zr-flash",
                         "device_id", "flash", "pre_state", "image" (each
                         {"file", "sha256"}, relative to the truth folder;
                         the image is ../payload.bin),
                         "segments": [{"type", "address", "length",
                         "expect": "written", "empty" or "untouched"}],
                         "sent": whether the update may send the device any
                         flash message, "erases_lost": the erases the
                         device drops (--case erase-lost)}
  truth-again/manifest.json
                         the same truth for the run in scenario-again.xml,
                         whose device drops no erase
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
  scenario-again.xml     for the code and default-map images: the same
                         device without faults in a later world, its flash
                         as the first world left it (FOLDER/dump/flash.bin),
                         dumping into FOLDER/dump-again: the run after a
                         failed one, which must end with the same truth

Cases for the code and default-map images (--case-value is the fault's
value): erase-lost (the next --case-value erases are neither done nor
answered), ping-corrupt (the next --case-value identity replies in test
mode carry a changed byte), unplug (the device leaves after storing data
message --case-value), reboot (data message --case-value is lost and the
device restarts, down for --reboot-ms), flip (a bit of data message
--case-value flips as it is stored: the truth stays that of an intact run),
wrong-image (the file names another device of the family: nothing may be
sent, the truth is the pre-state).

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
TONE_TYPES = (1, 2)
MAPS = {
    "kept": ([(4, 0x00000, 0x4000), (1, 0x04000, 0x2000), (0, 0x08000, 0x8000)], 0x10000),
    "tone-areas": ([(4, 0x00000, 0x4000), (0, 0x08000, 0x8000), (2, 0x60000, 0x10000), (2, 0x70000, 0x10000)],
                   0x80000),
}
# The family's default memory map, and its erase sectors (their starts and lengths).
DEFAULT_MAP = [(4, 0x00000, 0x4000), (1, 0x04000, 0x2000), (1, 0x06000, 0x2000), (0, 0x08000, 0x8000),
               (0, 0x10000, 0x10000), (0, 0x20000, 0x10000), (3, 0x30000, 0x10000), (3, 0x40000, 0x10000),
               (3, 0x50000, 0x10000), (2, 0x60000, 0x10000), (2, 0x70000, 0x10000)]
SECTORS = [(offset, length) for _, offset, length in DEFAULT_MAP]
MAPS["code"] = ([(4, 0x00000, 0x4000), (1, 0x04000, 0x2000), (0, 0x08000, 0x8000), (0, 0x10000, 0x104),
                 (3, 0x20000, 0x10000)], 0x30000)
MAPS["default-map"] = (DEFAULT_MAP, FLASH_SIZE)
# The code images, which carry a truth manifest, and the records they leave empty.
EMPTY = {"code": (0x20000,), "default-map": (0x50000, 0x70000)}
KEEP_PATCHES = 0x1
AREA_IN_USE = 0x60000
IMAGE_TONES_PREFIX = "IMG"
CASES = {"intact": None, "unplug": "zr-unplug-after", "erase-lost": "zr-erase-lost",
         "ping-corrupt": "zr-ping-corrupt", "reboot": "zr-reboot-after", "flip": "zr-flip", "wrong-image": None}
CODE_CASES = ("erase-lost", "ping-corrupt", "reboot", "flip", "wrong-image")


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


def seeded(rng, count):
    """Seeded bytes without 0xFF, so that no word reads erased."""
    return rng.randbytes(count).replace(b"\xFF", b"\xFE")


def payload(seed, image_map, records):
    size = max(offset + length for _, offset, length in records) if image_map == "kept" else MAPS[image_map][1]
    rng = random.Random(seed)
    if image_map in EMPTY:
        image = bytearray(b"\xFF" * size)
        for _, offset, length in records:
            if offset not in EMPTY[image_map]:
                image[offset:offset + length] = seeded(rng, length)
        return bytes(image)
    if image_map == "kept":
        # 0xFFFF words would make a record look erased; keep every word below it.
        words = [rng.randrange(0xFFFF) for _ in range(size // 2)]
        return b"".join(w.to_bytes(2, "big") for w in words)
    image = bytearray(b"\xFF" * size)
    for kind, offset, length in records:
        if kind not in TONE_TYPES:
            image[offset:offset + length] = b"".join(rng.randrange(0xFFFF).to_bytes(2, "big")
                                                     for _ in range(length // 2))
    factory = tone_memory(IMAGE_TONES_PREFIX)
    image[AREA_IN_USE:AREA_IN_USE + len(factory)] = factory
    return bytes(image)


def pre_state(seed, image_map, records):
    rng = random.Random("pre/%d" % seed)
    if image_map in EMPTY:
        # Old firmware: no byte reads erased.
        return seeded(rng, FLASH_SIZE)
    flash = bytearray(b"\xFF" * FLASH_SIZE)
    for kind, offset, length in records:
        if kind in TONE_TYPES:
            flash[offset:offset + length] = bytes(rng.randrange(0x100) for _ in range(length))
    return bytes(flash)


def kept(image, before, records):
    flash = bytearray(before)
    for kind, offset, length in records:
        if kind not in TONE_TYPES:
            flash[offset:offset + length] = image[offset:offset + length]
    return bytes(flash)


def sector_of(address):
    return next((start, length) for start, length in SECTORS if start <= address < start + length)


def updated(image, before, records, options, sent):
    """The flash after the update, record by record as the device takes
    them, and what each record holds then ("written", "empty" or
    "untouched")."""
    flash = bytearray(before)
    segments = []
    for kind, offset, length in records:
        expect = "untouched"
        if sent and not (kind in TONE_TYPES and options & KEEP_PATCHES):
            start, size = sector_of(offset)
            flash[start:start + size] = b"\xFF" * size
            expect = "empty"
            if image[offset:offset + length] != b"\xFF" * length:
                # Storing clears bits only.
                stored = int.from_bytes(flash[offset:offset + length], "big") & \
                    int.from_bytes(image[offset:offset + length], "big")
                flash[offset:offset + length] = stored.to_bytes(length, "big")
                expect = "written"
        segments.append({"type": kind, "address": offset, "length": length, "expect": expect})
    return bytes(flash), segments


def truth_entry(folder, name, data):
    write(os.path.join(folder, name), data)
    return {"file": name, "sha256": hashlib.sha256(data).hexdigest()}


def layout_numbers(device_version):
    """The tone numbers a device at that version reads into a bundle."""
    if device_version < (1, 6):
        return list(range(0x00, 0x61)) + list(range(0x80, 0xC0))
    return list(range(0x109 if device_version < (2, 15) else TONE_COUNT))


def carried(image, before, records, memory, device_version):
    flash = bytearray(before)
    for _, offset, length in records:
        flash[offset:offset + length] = image[offset:offset + length]
    for tone in layout_numbers(device_version):
        at = AREA_IN_USE + tone * TONE_BYTES
        flash[at:at + TONE_BYTES] = memory[tone * TONE_BYTES:(tone + 1) * TONE_BYTES]
    return bytes(flash)


def scenario(args, memory, tones, dump, faults):
    device = "0x%06X" % args.device_id
    reboot = " reboot-ms=\"%d\"" % args.reboot_ms if args.case == "reboot" else ""
    text = "<quorvel-sim>\n<device id=\"zr\">\n"
    text += ("<midi model=\"zr-flash\" device-id=%s version=%s erase-ms=\"20\" store-ms=\"20\"%s "
             "reply-delay-ms=\"%d\" memory=%s tones=%s dump=%s>\n" %
             (quoteattr(device), quoteattr(args.device_version), reboot, args.reply_delay_ms, quoteattr(memory),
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
    parser.add_argument("--image", choices=sorted(MAPS), default="kept", help="the image's map (default kept)")
    parser.add_argument("--record", type=record, action="append",
                        help="TYPE,OFFSET,LENGTH: an image record in place of the three (repeatable)")
    parser.add_argument("--options", type=lambda text: int(text, 16), default=0,
                        help="the options word of the run, hexadecimal (default 0; code images)")
    parser.add_argument("--case", choices=sorted(CASES), default="intact")
    parser.add_argument("--case-value", type=number, default=8,
                        help="the fault's value: for unplug the data message after which the device leaves "
                             "(default 8)")
    parser.add_argument("--reboot-ms", type=number, default=1000, help="--case reboot: the time down (default 1000)")
    args = parser.parse_args(argv)
    try:
        version(args.device_version)
    except argparse.ArgumentTypeError as problem:
        parser.error("--device-version: %s" % problem)
    if (args.device_id >> 16) != 3:
        parser.error("--device-id is not of family 3")
    if args.record and args.image != "kept":
        parser.error("--record goes with --image kept")
    code = args.image in EMPTY
    if code and args.replug_prefix is not None:
        parser.error("--replug-prefix goes with the kept and tone-areas images")
    if not code and (args.case == "unplug") != (args.replug_prefix is not None):
        parser.error("--replug-prefix goes with --case unplug, and only with it")
    if not code and (args.case in CODE_CASES or args.options):
        parser.error("--case %s and --options go with the code and default-map images" % args.case)
    if args.case_value < 1:
        parser.error("--case-value is at least 1")

    out = os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "truth"))

    memory = tone_memory(args.prefix)
    write(os.path.join(out, "tones.bin"), memory)
    write(os.path.join(out, "tones.jsonl"), listing(memory))

    records = args.record or MAPS[args.image][0]
    image = payload(args.seed, args.image, records)
    write(os.path.join(out, "payload.bin"), image)
    major, minor = args.file_version
    product = args.device_id
    if args.case == "wrong-image":
        product = 0x30005 if args.device_id == 0x30002 else 0x30002
    command = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_flash_image.py"),
               "--out", os.path.join(out, "image.flash"), "--form", "QvFF", "--compression", "0",
               "--product-id", hex(product), "--major", str(major), "--minor", str(minor),
               "--payload-file", os.path.join(out, "payload.bin")]
    if args.image != "default-map":
        for kind, offset, length in records:
            command += ["--dinf", "%d,0,%d,%d" % (kind, offset, length)]
    subprocess.run(command, check=True)

    before = pre_state(args.seed, args.image, records)
    write(os.path.join(out, "truth", "pre-state.bin"), before)
    if code:
        sent = args.case != "wrong-image"
        flash, segments = updated(image, before, records, args.options, sent)
        truth = os.path.join(out, "truth")
        manifest = {"device": "zr-flash", "device_id": args.device_id,
                    "flash": truth_entry(truth, "flash.bin", flash),
                    "pre_state": {"file": "pre-state.bin", "sha256": hashlib.sha256(before).hexdigest()},
                    "image": {"file": "../payload.bin", "sha256": hashlib.sha256(image).hexdigest()},
                    "segments": segments, "sent": sent,
                    "erases_lost": args.case_value if args.case == "erase-lost" else 0}
        write(os.path.join(truth, "manifest.json"), json.dumps(manifest, indent=2) + "\n")
        # The run in the world without faults: the same flash, from the truth's files.
        again = dict(manifest, erases_lost=0)
        for key in ("flash", "pre_state", "image"):
            path = os.path.normpath(os.path.join("..", "truth", manifest[key]["file"]))
            again[key] = dict(manifest[key], file=path)
        os.makedirs(os.path.join(out, "truth-again"))
        write(os.path.join(out, "truth-again", "manifest.json"), json.dumps(again, indent=2) + "\n")
    elif args.image == "kept":
        write(os.path.join(out, "truth", "kept.bin"), kept(image, before, records))
    else:
        write(os.path.join(out, "truth", "carried.bin"),
              carried(image, before, records, memory, version(args.device_version)))

    faults = ""
    if CASES[args.case]:
        faults = "<fault kind=\"%s\" value=\"%d\"/>\n" % (CASES[args.case], args.case_value)
    write(os.path.join(out, "scenario.xml"),
          scenario(args, os.path.join(out, "truth", "pre-state.bin"), os.path.join(out, "tones.bin"),
                   os.path.join(out, "dump"), faults))
    if code:
        write(os.path.join(out, "scenario-again.xml"),
              scenario(argparse.Namespace(**dict(vars(args), case="intact")), os.path.join(out, "dump", "flash.bin"),
                       os.path.join(out, "tones.bin"), os.path.join(out, "dump-again"), ""))
    elif args.case == "unplug":
        factory = tone_memory(args.replug_prefix)
        write(os.path.join(out, "replug-tones.bin"), factory)
        write(os.path.join(out, "replug-tones.jsonl"), listing(factory))
        write(os.path.join(out, "scenario-replug.xml"),
              scenario(args, os.path.join(out, "dump", "flash.bin"), os.path.join(out, "replug-tones.bin"),
                       os.path.join(out, "dump-replug"), ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
