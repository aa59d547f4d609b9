#!/usr/bin/env python3
"""Writes a flash image file from known content, for tests and benchmarks.

    make_flash_image.py --out IMAGE [options]

Writes IMAGE and, beside it, IMAGE.payload: the payload bytes the image
carries, so that a checker can compare what a device received with the known
content without reading the image format.

The image is an IFF form, every number big-endian:
  "FORM" size form-type          form type "QvFF", "QvFL" or "ZRFL"
  "HEAD"  52 bytes ("ZRFL": the first 36)
          +0 header word, +4 version word, +8 product id, +12 compression,
          +16 uncompressed size (0 when raw), +20 MD5 of the payload (16
          bytes; zero when raw), +36 preset version, +40 zero
  "HDEX"  20 bytes, "ZRFL" only: the version letter's index (a = 1), zero
  "dinf"  16 bytes each: type, value, offset, length
  "data"  the payload, as a zlib stream at level 9 when compressed
A chunk of odd length is followed by one zero byte that its size leaves out.

The version word is major << 24 | minor tens << 20 | minor units << 16 |
build << 8 | letter in "QvFF" and "QvFL", and major << 16 | minor tens << 8 |
minor units in "ZRFL".

A generated payload is deterministic for its size and seed: the first half
pseudo-random bytes, the second half numbered text lines.
"""
import argparse
import hashlib
import os
import struct
import sys
import zlib

FORMS = ("QvFF", "QvFL", "ZRFL")
OLDER_FORM = "ZRFL"
MASK64 = (1 << 64) - 1


def number(text):
    """An integer in decimal or with a 0x prefix."""
    return int(text, 0)


def record(text):
    """A dinf record from TYPE,VALUE,OFFSET,LENGTH."""
    fields = [number(part) for part in text.split(",")]
    if len(fields) != 4:
        raise argparse.ArgumentTypeError("a record is TYPE,VALUE,OFFSET,LENGTH")
    return fields


def seeded_payload(size, seed):
    half = size // 2
    state = seed & MASK64
    words = []
    for _ in range((half + 7) // 8):
        # splitmix64
        state = (state + 0x9E3779B97F4A7C15) & MASK64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        words.append(z ^ (z >> 31))
    random_part = struct.pack("<%dQ" % len(words), *words)[:half]
    lines = []
    length = 0
    line_number = 0
    while length < size - half:
        line = b"block %08X of seed %d\n" % (line_number, seed)
        lines.append(line)
        length += len(line)
        line_number += 1
    return random_part + b"".join(lines)[: size - half]


def chunk(chunk_id, data, stated=None):
    """A chunk head, the data and the pad byte of an odd length."""
    size = len(data) if stated is None else stated
    pad = b"\0" if size % 2 else b""
    return chunk_id.encode("ascii") + struct.pack(">I", size) + data + pad


def version_word(args):
    tens, units = divmod(args.minor, 10)
    if args.form == OLDER_FORM:
        return args.major << 16 | tens << 8 | units
    letter = ord(args.letter) if args.letter else 0
    return args.major << 24 | tens << 20 | units << 16 | args.build << 8 | letter


def head(args, payload, stated_size, digest):
    words = struct.pack(">IIIII", args.header_word, version_word(args), args.product_id, args.compression,
                        stated_size)
    body = words + digest + struct.pack(">I", args.preset_version) + bytes(12)
    return body[:36] if args.form == OLDER_FORM else body


def build(args, payload):
    compressed = args.compression == 1
    digest = bytes(16)
    stated_size = 0
    data = payload
    if compressed:
        checked = payload
        if args.wrong_md5:
            checked = bytes([payload[0] ^ 0xFF]) + payload[1:]
        digest = hashlib.md5(checked).digest()
        stated_size = len(payload) - 1 if args.stated_size_too_small else len(payload)
        data = zlib.compress(payload, 9)
        if args.broken_zlib:
            data = bytes([data[0] ^ 0xFF]) + data[1:]

    chunks = [chunk("HEAD", head(args, payload, stated_size, digest))]
    if args.form == OLDER_FORM and not args.no_hdex:
        letter_index = ord(args.letter) - 0x60 if args.letter else 0
        chunks.append(chunk("HDEX", struct.pack(">I", letter_index) + bytes(16)))
    for fields in args.dinf:
        chunks.append(chunk("dinf", struct.pack(">IIII", *fields)))
    if not args.no_data:
        data_chunk = chunk("data", data)
        if args.truncate_data:
            # The head states the whole chunk; half of its bytes follow.
            data_chunk = data_chunk[: 8 + len(data) // 2]
            form_size = 4 + sum(len(c) for c in chunks) + len(chunk("data", data))
            return b"FORM" + struct.pack(">I", form_size) + args.form.encode("ascii") + b"".join(chunks) + data_chunk
        chunks.append(data_chunk)
    body = args.form.encode("ascii") + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[2:]))
    parser.add_argument("--out", required=True, help="the image file; the payload goes to OUT.payload")
    parser.add_argument("--form", choices=FORMS, default="QvFF", help="form type (default QvFF)")
    parser.add_argument("--product-id", type=number, default=0xFFFFFFFF, help="device id (default 0xFFFFFFFF)")
    parser.add_argument("--major", type=number, default=1, help="version major number (default 1)")
    parser.add_argument("--minor", type=number, default=0, help="version minor number, 0 to 99 (default 0)")
    parser.add_argument("--build", type=number, default=0, help="version build number, 0 to 255 (default 0)")
    parser.add_argument("--letter", default="", help="version letter, a to z (default none)")
    parser.add_argument("--preset-version", type=number, default=0,
                        help="preset version word, packed like the version (default 0)")
    parser.add_argument("--compression", type=number, choices=(0, 1), default=1,
                        help="1: zlib at level 9 with MD5 (default), 0: raw")
    parser.add_argument("--header-word", type=number,
                        help="head word +0 (default 0x10000, 1 for ZRFL)")
    parser.add_argument("--dinf", type=record, action="append", default=[], metavar="TYPE,VALUE,OFFSET,LENGTH",
                        help="one block record; repeat for more")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--payload-file", help="payload bytes from this file")
    source.add_argument("--payload-size", type=number, help="a generated payload of this many bytes")
    parser.add_argument("--seed", type=number, default=1, help="seed of the generated payload (default 1)")
    parser.add_argument("--odd-payload", action="store_true",
                        help="drop the payload's last byte when its length is even")
    faults = parser.add_argument_group("faults")
    faults.add_argument("--wrong-md5", action="store_true",
                        help="the digest is taken over the payload with its first byte changed")
    faults.add_argument("--broken-zlib", action="store_true", help="the zlib stream's first byte is changed")
    faults.add_argument("--stated-size-too-small", action="store_true",
                        help="the head states one byte fewer than the payload holds")
    faults.add_argument("--truncate-data", action="store_true",
                        help="the file ends halfway through the data chunk")
    faults.add_argument("--no-data", action="store_true", help="leave out the data chunk")
    faults.add_argument("--no-hdex", action="store_true", help="leave out the HDEX chunk")
    args = parser.parse_args(argv)

    if args.header_word is None:
        args.header_word = 1 if args.form == OLDER_FORM else 0x10000
    if not 0 <= args.minor <= 99:
        parser.error("--minor takes 0 to 99")
    if not 0 <= args.build <= 255 or not 0 <= args.major <= 255:
        parser.error("--major and --build take 0 to 255")
    if args.letter and not (len(args.letter) == 1 and "a" <= args.letter <= "z"):
        parser.error("--letter takes one of a to z")
    zlib_faults = args.wrong_md5 or args.broken_zlib or args.stated_size_too_small
    if zlib_faults and args.compression != 1:
        parser.error("--wrong-md5, --broken-zlib and --stated-size-too-small need --compression 1")
    return args


def main(argv):
    args = parse(argv)
    if args.payload_file:
        with open(args.payload_file, "rb") as source:
            payload = source.read()
    else:
        payload = seeded_payload(args.payload_size, args.seed)
    if args.odd_payload and len(payload) % 2 == 0:
        payload = payload[:-1]
    if (args.wrong_md5 or args.stated_size_too_small or args.truncate_data) and not payload:
        sys.exit("make_flash_image.py: this fault needs a payload")

    # The folder may be shared with fixtures written at the same time.
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "wb") as image:
        image.write(build(args, payload))
    with open(args.out + ".payload", "wb") as known:
        known.write(payload)


if __name__ == "__main__":
    main(sys.argv[1:])
