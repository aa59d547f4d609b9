#!/usr/bin/env python3
"""Writes system-exclusive tone dumps and J4 tone images from a JSON
description, for tests, fuzz seeds and device models.

    make_tone_dumps.py DESCRIPTION.json --out FILE [options] [fault switches]
    make_tone_dumps.py --batch LIST

--batch runs one line of LIST after the other, each line holding the
arguments of one run (split as a shell would; "#" starts a comment line).

Writes FILE and, beside it, FILE.content: a listing of the fields set in the
file, so that checkers compare content without reading the format.

Formats:
  dump     168 bytes (170 with header 03 71): F0, the maker's manufacturer id
           00 3F 2A, the two header bytes (03 74, 03 71, 08 74 or 01 01), the
           low 7 bits of the product id; for 03 71 the 14-bit memory location
           (high 7 bits, then low 7 bits); the name, 16 bytes (its characters,
           then NUL bytes); 16 zero bytes; the 128 data bytes; F7.
  j4       2048 bytes, 32-bit words little-endian: name (16 bytes, then 16
           zero bytes), product version at 32, the value-table values (below),
           and from 228 twelve 140-byte blocks: model id, slot id, enabled
           byte, byte +9, a zero byte, count byte, then 16 pairs (parameter id,
           value word). Every other byte is 0.
  j4_slot  4096 bytes: two j4 images.
  With --other-byte-order every 32-bit field of a j4 image is stored in the
  other byte order: the words at 32-35, 56-79, 88-219, and in each of the 13
  140-byte blocks from 228 the words at +0, +4 and +12..+139. The slot word of
  block 8 (byte 1352) then reads 0x04000300 where it reads 0x00030004
  in the native order.

Description (JSON; numbers may be given as "0x..." strings):
  {"kind": "dump", "header": "0374" | "0371" | "0874" | "0101",
   "product_id": "0x30005", "location": "0x045" (header 0371 only, default 0),
   "name": "Lead" (at most 16 characters 0x20-0x7E),
   "image": N (the default data image N, 1 to 5) or "data": "128 bytes in hex"
   (spaces allowed); without either the data bytes are 0,
   "bytes": {"OFFSET": BYTE, ...} data bytes set one by one after that}
  {"kind": "j4", "name": "Clean" (at most 16 bytes once encoded),
   "name_encoding": "utf-8" (default) or "mac_roman", "version": "0x02000000",
   "values": [{"slot": "0x10000", "id": "0x3F200001", "value": 1.5}, ...]
     (placed by the value tables below; a float value is stored as its bits,
     an integer as a byte or a word by the width; "bits" gives the stored
     value as it stands),
   "blocks": [{"block": 0, "model": "0x20005", "slot": "0x30000",
               "enabled": 1, "byte9": 0, "count": N (default: the pairs given),
               "pairs": [["0x3F100000", "0x3F000000"], ...] (at most 16)}, ...]}
     A block not given has its first slot id, model 0x7FFFFFFF, enabled 0,
     byte +9 0, count 0.
  {"kind": "j4_slot", "halves": [J4, J4]}  (one half given: both are that one)

Blocks, in order, with their slot ids (the first is the default):
  0 Amp 0x30000; 1 Cab 0x30001; 2 Stomp 0x20003, 0x50001; 3 Mod 0x20004,
  0x50003; 4 Delay 0x20005, 0x50004; 5 Reverb 0x20006, 0x50005; 6 Noise Gate
  0x20000; 7 Compressor 0x50000; 8 Post EQ 0x30004; 9 Wah 0x20002; 10 Volume
  0x20001, 0x50002; 11 0x2000C, 0x50009.

Value tables (slot: parameter id, type (1 float, 0 integer), width, offset):
  0x10000: 0x3F200001 float 0x38; 0x3F200006 byte 0x54; 0x3F200017 float 0x64;
     0x3F200018 byte 0x57; 0x3F20001E byte 0x55; 0x3F20001F float 0x3C;
     0x3F200020 byte 0x50; 0x3F200021 byte 0x51; 0x3F200022 byte 0x56;
     0x3F200023 word 0x58; 0x3F200024 byte 0x36; 0x3F200025 float 0x60;
     0x3F200026 float 0x5C; 0x3F200027 byte 0xDC; 0x3F200016 byte 0x35
  0x30003: 0x3F100000 float 0x44        0x30001: 0x3F000000 byte 0x52
  0x2000D: 0x3F200009 byte 0x28; 0x3F20000A byte 0x29
  0x2000E: 0x3F20000B byte 0x2A; 0x3F20000C byte 0x2B; 0x3F20000D byte 0x2C
  0x2000F: 0x3F20000E byte 0x2D; 0x3F20000F byte 0x2E; 0x3F200010 byte 0x2F;
           0x3F200011 byte 0x30

Options:
  --header H, --product-id ID, --location L
                         (dump) replace the description's header, product id
                         or location, so that one description serves several
                         products and kinds
  --other-byte-order     (j4, j4_slot) the other byte order, as above

Fault switches (a switch that does not apply to the description's kind, or
whose target it lacks, is refused with exit status 2):
  --high-byte D          (dump) data byte D gets bit 7 set (0x80 or more)
  --no-f7                (dump) the last byte is 0x00 instead of F7
  --maker HEX            (dump) bytes 1-3 are these three bytes (e.g. 003F2B)
  --length N             (dump) the dump is N bytes long (N >= 2, not its own
                         length): its bytes cut, or zero bytes added, before
                         the last byte F7
  --block-count-255 K    (j4, j4_slot) block K of the first image has count 255
  --short-image          (j4) the image is 2047 bytes: its last byte is cut

Listing (UTF-8; one record per line, fields as key=value, texts as JSON
strings, numbers in hexadecimal with 8 digits unless named otherwise):
  dump length=N header=0374 maker=003F2A product_byte=0xNN location=0xNNNN|none
       name="..." image=N|none
       (name as a reader takes it: trailing spaces and NUL bytes dropped)
  data bytes=HEX                       the 128 data bytes as written, 256 hex
                                       digits, data offset 0 first
  set at=D byte=0xNN                   a data byte given one by one (D decimal)
  j4 length=2048 byte_order=native|other version=0x.. name="..."
       (name as a reader takes it: trailing spaces and NUL bytes dropped, then
       UTF-8 when valid, else Mac Roman)
  value slot=0x.. id=0x.. type=N width=N at=0xNN bits=0x..
  block index=N at=N model=0x.. slot=0x.. enabled=N byte9=N count=N
                                       (at: the block's byte offset, decimal)
  pair block=N index=N id=0x.. word=0x..   the first min(count, 16) pairs
  j4_slot length=4096 byte_order=native|other
  @H <j4 line>                         a line of the image in half H (0 or 1)
  fault NAME[=VALUE]                   a fault switch that was used
Data offsets count from the first data byte (byte 39, or 41 with header 03 71).
"""
import argparse
import json
import shlex
import struct
import sys

from make_tone_files import float_bits, hex8, legacy_text, number, quoted

MAKER = bytes.fromhex("003F2A")
HEADERS = ("0374", "0371", "0874", "0101")
LOCATED_HEADER = "0371"
NAME_BYTES = 16
DATA_BYTES = 128
END = 0xF7

# The default data images of the dump products, data offsets 0-127.
DEFAULT_IMAGES = {
    1: bytes.fromhex("00 00 00 00 1B 00 00 7F 00 56 00 00 13 67 7F 7C 7F 64 21 00 3C 6B 7F 32 0F 7F 00 00 00 2E 16 09"
                     "00 50 35 61 00 01 6D 21 11 7F 3C 00 00 00 00 00 00 00 00 0C 46 40 4C 00 6B 7F 06 00 1C 1B 27 00"
                     "00 00 00 00 00 00 00 13 00 00 00 03 40 76 00 12 62 30 00 00 00 00 00 7F 02 06 35 00 00 00 00 00"
                     "00 00 00 00 00 00 00 00 00 64 00 00 0D 00 00 00 00 00 01 00 45 5A 00 0D 00 00 00 00 00 00 00 00"),
    2: bytes.fromhex("00 00 00 00 00 00 00 7F 00 7F 00 00 00 3F 40 3F 3F 7F 00 00 66 40 00 60 00 00 00 00 00 00 00 00"
                     "00 00 00 00 00 09 40 3F 00 40 05 00 00 00 00 7F 00 00 00 00 00 40 3F 00 00 7F 00 00 00 00 00 00"
                     "00 00 00 00 00 00 00 00 00 00 00 00 5A 7F 00 00 00 00 00 00 00 00 00 7F 04 09 30 00 00 00 00 00"
                     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
    3: bytes.fromhex("00 00 00 00 33 00 00 7F 00 66 00 00 01 00 30 4F 00 7F 1E 00 00 00 00 60 1B 00 7F 40 00 06 11 09"
                     "00 2C 1B 3A 00 0C 56 26 22 7F 32 00 00 00 00 00 00 00 00 00 4D 33 41 00 42 7F 00 00 24 04 6C 00"
                     "00 00 02 00 00 00 00 00 00 00 00 7F 00 37 00 2F 62 30 00 00 00 46 00 7F 05 07 74 00 40 30 20 4F"
                     "00 00 00 00 00 00 20 4F 00 00 00 00 00 00 00 00 00 00 30 00 3A 40 00 4F 00 00 00 00 00 00 00 00"),
    4: bytes.fromhex("00 00 00 00 3E 00 00 7F 00 66 00 00 13 7F 7F 4C 6A 7F 19 00 40 55 00 60 1C 00 7F 00 00 02 1F 06"
                     "00 26 16 40 7F 05 40 50 11 7F 40 00 00 00 00 00 00 00 00 00 40 40 4C 00 35 7F 00 00 40 3E 03 00"
                     "00 00 00 00 00 00 00 12 00 00 00 00 0F 40 00 40 40 40 00 00 00 40 00 00 01 09 30 00 00 00 00 00"
                     "00 00 00 00 00 00 00 00 00 64 00 00 0F 00 00 00 00 00 40 00 40 40 00 40 00 00 00 00 00 00 00 00"),
    5: bytes.fromhex("00 00 00 00 3E 00 00 7F 00 6B 00 00 06 4A 1F 40 4B 7F 19 00 02 49 00 50 0F 00 7F 40 00 10 16 00"
                     "00 32 18 40 00 05 40 40 40 7F 1C 00 00 00 00 00 00 00 00 00 47 34 5B 00 53 7F 00 00 24 60 64 00"
                     "00 00 02 00 00 00 00 00 00 00 00 7F 00 41 00 33 62 30 00 00 00 40 00 7F 05 09 30 00 00 31 21 00"
                     "00 00 00 00 00 00 10 41 00 64 00 00 0F 00 00 00 00 00 31 00 40 40 00 47 00 00 00 00 00 00 00 00"),
}

J4_LENGTH = 2048
J4_NAME_AT = 0
J4_VERSION_AT = 32
BLOCKS_AT = 228
BLOCK_SIZE = 140
PAIRS = 16
EMPTY_MODEL = 0x7FFFFFFF
BLOCK_SLOTS = ((0x30000,), (0x30001,), (0x20003, 0x50001), (0x20004, 0x50003), (0x20005, 0x50004),
               (0x20006, 0x50005), (0x20000,), (0x50000,), (0x30004,), (0x20002,), (0x20001, 0x50002),
               (0x2000C, 0x50009))
FLOAT, INTEGER = 1, 0
# Per slot: parameter id -> (type, width, offset).
VALUE_TABLES = {
    0x10000: {0x3F200001: (FLOAT, 4, 0x38), 0x3F200006: (INTEGER, 1, 0x54), 0x3F200017: (FLOAT, 4, 0x64),
              0x3F200018: (INTEGER, 1, 0x57), 0x3F20001E: (INTEGER, 1, 0x55), 0x3F20001F: (FLOAT, 4, 0x3C),
              0x3F200020: (INTEGER, 1, 0x50), 0x3F200021: (INTEGER, 1, 0x51), 0x3F200022: (INTEGER, 1, 0x56),
              0x3F200023: (INTEGER, 4, 0x58), 0x3F200024: (INTEGER, 1, 0x36), 0x3F200025: (FLOAT, 4, 0x60),
              0x3F200026: (FLOAT, 4, 0x5C), 0x3F200027: (INTEGER, 1, 0xDC), 0x3F200016: (INTEGER, 1, 0x35)},
    0x30003: {0x3F100000: (FLOAT, 4, 0x44)},
    0x30001: {0x3F000000: (INTEGER, 1, 0x52)},
    0x2000D: {0x3F200009: (INTEGER, 1, 0x28), 0x3F20000A: (INTEGER, 1, 0x29)},
    0x2000E: {0x3F20000B: (INTEGER, 1, 0x2A), 0x3F20000C: (INTEGER, 1, 0x2B), 0x3F20000D: (INTEGER, 1, 0x2C)},
    0x2000F: {0x3F20000E: (INTEGER, 1, 0x2D), 0x3F20000F: (INTEGER, 1, 0x2E), 0x3F200010: (INTEGER, 1, 0x2F),
              0x3F200011: (INTEGER, 1, 0x30)},
}
# The 32-bit fields of an image outside its blocks, as (first byte, end);
# each block holds words at +0 and +4 and from +12 to its end. The 13th
# block ends at byte 2048.
WORD_SPANS = ((32, 36), (56, 80), (88, 220))
WORD_BLOCKS = 13
BLOCK_WORD_SPANS = ((0, 8), (12, BLOCK_SIZE))

DUMP_FAULTS = ("high_byte", "no_f7", "maker", "length")
DUMP_OVERRIDES = ("header", "product_id", "location")
J4_FAULTS = ("block_count_255", "short_image")
KIND_SWITCHES = {
    "dump": DUMP_FAULTS + DUMP_OVERRIDES,
    "j4": J4_FAULTS + ("other_byte_order",),
    "j4_slot": ("block_count_255", "other_byte_order"),
}
SWITCHES = DUMP_FAULTS + DUMP_OVERRIDES + J4_FAULTS + ("other_byte_order",)


def byte_value(value, what):
    value = number(value)
    if not 0 <= value <= 0xFF:
        raise ValueError(f"{what} is a byte, 0 to 255")
    return value


def name_field(name):
    """The 16 name bytes of a dump: 7-bit printable characters, then NUL bytes."""
    if len(name) > NAME_BYTES or any(not 0x20 <= ord(ch) <= 0x7E for ch in name):
        raise ValueError("a dump name has at most 16 characters 0x20-0x7E")
    return name.encode("ascii").ljust(NAME_BYTES, b"\0")


def read_name(field):
    return field.rstrip(b" \0")


def dump_data(description):
    """The 128 data bytes, the image number and the bytes set one by one."""
    if "image" in description and "data" in description:
        raise ValueError("give either image or data")
    image = None
    if "image" in description:
        image = number(description["image"])
        if image not in DEFAULT_IMAGES:
            raise ValueError("the default images are 1 to 5")
        data = bytearray(DEFAULT_IMAGES[image])
    elif "data" in description:
        data = bytearray(bytes.fromhex(description["data"]))
        if len(data) != DATA_BYTES:
            raise ValueError("data has 128 bytes")
    else:
        data = bytearray(DATA_BYTES)
    placed = []
    for offset, value in description.get("bytes", {}).items():
        offset = number(offset)
        if not 0 <= offset < DATA_BYTES:
            raise ValueError("data offsets are 0 to 127")
        data[offset] = byte_value(value, "a data byte")
        placed.append(offset)
    return data, image, placed


def dump(description, args):
    """A dump's bytes and listing lines, the overrides and dump faults applied."""
    description = dict(description)
    for key in DUMP_OVERRIDES:
        if getattr(args, key) is not None:
            description[key] = getattr(args, key)
    header = description.get("header", "0374")
    if header not in HEADERS:
        raise ValueError(f"a dump header is one of {', '.join(HEADERS)}")
    located = header == LOCATED_HEADER
    if "location" in description and not located:
        raise ValueError("only a 0371 dump has a location")
    location = number(description.get("location", 0))
    if not 0 <= location <= 0x3FFF:
        raise ValueError("a location has 14 bits")
    product_byte = number(description.get("product_id", 0x30005)) & 0x7F
    name = name_field(description.get("name", ""))
    data, image, placed = dump_data(description)
    if args.high_byte is not None:
        if not 0 <= args.high_byte < DATA_BYTES:
            raise ValueError("--high-byte needs a data offset, 0 to 127")
        data[args.high_byte] |= 0x80
    maker = MAKER if args.maker is None else bytes.fromhex(args.maker)
    if len(maker) != 3 or (args.maker is not None and maker == MAKER):
        raise ValueError("--maker needs three bytes other than the maker's own")
    out = bytearray([0xF0]) + maker + bytes.fromhex(header) + bytes([product_byte])
    if located:
        out += bytes([location >> 7, location & 0x7F])
    out += name + bytes(16) + data + bytes([0x00 if args.no_f7 else END])
    if args.length is not None:
        if args.length < 2 or args.length == len(out):
            raise ValueError(f"--length needs N >= 2 other than {len(out)}, the dump's own length")
        body = out[:-1]
        out = body[:args.length - 1] + bytes(max(0, args.length - len(out))) + out[-1:]
    shown_location = f"0x{location:04X}" if located else "none"
    lines = [f"dump length={len(out)} header={header} maker={maker.hex().upper()} product_byte=0x{product_byte:02X}"
             f" location={shown_location} name={quoted(read_name(name).decode('ascii'))}"
             f" image={image if image is not None else 'none'}",
             f"data bytes={bytes(data).hex().upper()}"]
    lines += [f"set at={offset} byte=0x{data[offset]:02X}" for offset in sorted(placed)]
    return bytes(out), lines


def j4_name(description):
    encoding = description.get("name_encoding", "utf-8")
    if encoding not in ("utf-8", "mac_roman"):
        raise ValueError("a name encoding is utf-8 or mac_roman")
    name = description.get("name", "").encode(encoding)
    if len(name) > NAME_BYTES:
        raise ValueError("a J4 name has at most 16 bytes")
    return name.ljust(NAME_BYTES, b"\0")


def put(image, at, width, value):
    image[at:at + width] = value.to_bytes(width, "little")


def j4_values(image, description):
    lines = []
    for value in description.get("values", []):
        slot, ident = number(value["slot"]), number(value["id"])
        if ident not in VALUE_TABLES.get(slot, {}):
            raise ValueError(f"no value table row for slot {hex8(slot)}, parameter {hex8(ident)}")
        kind, width, at = VALUE_TABLES[slot][ident]
        if "bits" in value:
            bits = number(value["bits"]) & 0xFFFFFFFF
        elif kind == FLOAT:
            bits = float_bits(value["value"])
        else:
            bits = number(value["value"]) & 0xFFFFFFFF
        if bits >> (8 * width):
            raise ValueError(f"parameter {hex8(ident)} takes one byte")
        put(image, at, width, bits)
        lines.append(f"value slot={hex8(slot)} id={hex8(ident)} type={kind} width={width} at=0x{at:02X}"
                     f" bits={hex8(bits)}")
    return lines


def j4_blocks(image, description, count_255):
    given = {}
    for block in description.get("blocks", []):
        index = number(block["block"])
        if not 0 <= index < len(BLOCK_SLOTS) or index in given:
            raise ValueError(f"block {index}: blocks are 0 to 11, each given once")
        given[index] = block
    if count_255 is not None and not 0 <= count_255 < len(BLOCK_SLOTS):
        raise ValueError("--block-count-255 needs a block, 0 to 11")
    lines = []
    for index, slots in enumerate(BLOCK_SLOTS):
        block = given.get(index, {})
        at = BLOCKS_AT + index * BLOCK_SIZE
        model = number(block.get("model", EMPTY_MODEL)) & 0xFFFFFFFF
        slot = number(block.get("slot", slots[0])) & 0xFFFFFFFF
        enabled = byte_value(block.get("enabled", 0), "enabled")
        byte9 = byte_value(block.get("byte9", 0), "byte9")
        pairs = [(number(i) & 0xFFFFFFFF, number(w) & 0xFFFFFFFF) for i, w in block.get("pairs", [])]
        if len(pairs) > PAIRS:
            raise ValueError("a block has at most 16 pairs")
        count = 255 if index == count_255 else byte_value(block.get("count", len(pairs)), "count")
        put(image, at, 4, model)
        put(image, at + 4, 4, slot)
        image[at + 8:at + 12] = bytes([enabled, byte9, 0, count])
        for n, (ident, value) in enumerate(pairs):
            put(image, at + 12 + 8 * n, 4, ident)
            put(image, at + 16 + 8 * n, 4, value)
        lines.append(f"block index={index} at={at} model={hex8(model)} slot={hex8(slot)} enabled={enabled}"
                     f" byte9={byte9} count={count}")
        for n in range(min(count, PAIRS)):
            ident, value = pairs[n] if n < len(pairs) else (0, 0)
            lines.append(f"pair block={index} index={n} id={hex8(ident)} word={hex8(value)}")
    return lines


def other_byte_order(image):
    """The image with every 32-bit field's bytes reversed."""
    spans = list(WORD_SPANS)
    for index in range(WORD_BLOCKS):
        at = BLOCKS_AT + index * BLOCK_SIZE
        spans += [(at + start, at + end) for start, end in BLOCK_WORD_SPANS]
    out = bytearray(image)
    for start, end in spans:
        for at in range(start, end, 4):
            out[at:at + 4] = out[at:at + 4][::-1]
    return out


def j4_image(description, args, count_255):
    """One 2048-byte image and its listing lines."""
    image = bytearray(J4_LENGTH)
    name = j4_name(description)
    image[J4_NAME_AT:J4_NAME_AT + NAME_BYTES] = name
    version = number(description.get("version", 0)) & 0xFFFFFFFF
    put(image, J4_VERSION_AT, 4, version)
    order = "other" if args.other_byte_order else "native"
    lines = [f"j4 length={J4_LENGTH} byte_order={order} version={hex8(version)}"
             f" name={quoted(legacy_text(read_name(name)))}"]
    lines += j4_values(image, description)
    lines += j4_blocks(image, description, count_255)
    if args.other_byte_order:
        image = other_byte_order(image)
    return image, lines


def j4_slot(description, args):
    halves = description.get("halves", [])
    if len(halves) == 1:
        halves = halves * 2
    if len(halves) != 2:
        raise ValueError("a j4_slot has one or two halves")
    out = bytearray()
    lines = [f"j4_slot length={2 * J4_LENGTH} byte_order={'other' if args.other_byte_order else 'native'}"]
    for half, image_description in enumerate(halves):
        image, image_lines = j4_image(image_description, args, args.block_count_255 if half == 0 else None)
        out += image
        lines += [f"@{half} {line}" for line in image_lines]
    return bytes(out), lines


def used(args, switch):
    return getattr(args, switch) is not None and getattr(args, switch) is not False


def build(description, args):
    """The file's bytes and listing lines, the fault switches applied."""
    kind = description.get("kind", "dump")
    if kind not in KIND_SWITCHES:
        raise ValueError(f"unknown kind {kind}")
    for switch in SWITCHES:
        if used(args, switch) and switch not in KIND_SWITCHES[kind]:
            raise ValueError(f"--{switch.replace('_', '-')} does not apply to a {kind} description")
    if kind == "dump":
        data, lines = dump(description, args)
    elif kind == "j4":
        data, lines = j4_image(description, args, args.block_count_255)
        if args.short_image:
            data = data[:-1]
            lines[0] = lines[0].replace(f"length={J4_LENGTH}", f"length={J4_LENGTH - 1}", 1)
    else:
        data, lines = j4_slot(description, args)
    for switch in DUMP_FAULTS + J4_FAULTS:
        value = getattr(args, switch)
        if value is True:
            lines.append(f"fault {switch.replace('_', '-')}")
        elif used(args, switch):
            lines.append(f"fault {switch.replace('_', '-')}={value}")
    return bytes(data), lines


def run_batch(path):
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if line.strip() and not line.lstrip().startswith("#"):
                status = main(shlex.split(line))
                if status:
                    return status
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("description", nargs="?", help="the JSON description")
    parser.add_argument("--out", help="the file to write; the listing goes to OUT.content")
    parser.add_argument("--batch", metavar="LIST", help="one run per line of LIST")
    parser.add_argument("--other-byte-order", action="store_true")
    parser.add_argument("--header", choices=HEADERS)
    parser.add_argument("--product-id", metavar="ID")
    parser.add_argument("--location", metavar="L")
    parser.add_argument("--high-byte", type=int, metavar="D")
    parser.add_argument("--no-f7", action="store_true")
    parser.add_argument("--maker", metavar="HEX")
    parser.add_argument("--length", type=int, metavar="N")
    parser.add_argument("--block-count-255", type=int, metavar="K")
    parser.add_argument("--short-image", action="store_true")
    args = parser.parse_args(argv)
    if args.batch is not None:
        return run_batch(args.batch)
    if args.out is None or args.description is None:
        parser.error("give a description and --out")
    with open(args.description, encoding="utf-8") as source:
        description = json.load(source)
    try:
        data, lines = build(description, args)
    except (KeyError, ValueError, TypeError) as error:
        print(f"make_tone_dumps.py: {error}", file=sys.stderr)
        return 2
    with open(args.out, "wb") as out:
        out.write(data)
    with open(args.out + ".content", "w", encoding="utf-8") as listing:
        listing.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
