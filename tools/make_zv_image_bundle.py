#!/usr/bin/env python3
"""Writes PNG files, image bundle files and named-image source files for the
toolkit's image tests, each with a listing of what a reader must find.

    make_zv_image_bundle.py png OUT PICTURE [FORM] [png switches]
    make_zv_image_bundle.py bundle OUT [bundle switches] ENTRY...
    make_zv_image_bundle.py source OUT PART...
    make_zv_image_bundle.py --batch LIST

--batch runs one line of LIST after the other, each line holding the
arguments of one run (split as a shell would; "#" starts a comment line).
Paths in one batch are taken as they stand; --after names a bundle written
earlier by the same batch or before it.

Pictures (the pixels an image holds, as alpha, red, green, blue bytes):
  solid-WxH-AARRGGBB  every pixel that colour
  grid-CxR-WxH        C columns and R rows of W x H cells; cell k = r * C + c
                      is opaque with red 0x11 + 0x2F * c, green 0x13 + 0x3B * r
                      and blue 0x97 + 0x25 * k (each mod 256; distinct
                      below 256 columns and rows)
  ramp-WxH            pixel i = y * W + x has alpha (0, 128, 255, 1, 254)[i mod 5],
                      red 0x40 + 37 * x, green 0x21 + 53 * y, blue 0x77 + 29 * (x + y)
  pattern-WxH         opaque; red 7 * x + 3 * y, green 11 * y + 5, blue 13 * (x ^ y)
  greys-WxH           opaque grey 17 * i (i = y * W + x)
  greyramp-WxH        grey 0x30 + 17 * i with the alpha of ramp
  (every value mod 256)

Forms (how the PNG stores the picture; a picture the form cannot hold is an
error): rgba8 (default), rgb8, rgba16, rgb16, grey8, greyalpha8, grey16,
greyalpha16, palette8, palette4 (PLTE with the entries of alpha below 255
first and tRNS over those). A "-adam7" suffix interlaces. 16-bit samples hold
each byte twice (v * 257), so both scaling and dropping the low byte give v.
Rows cycle through the five filter types.

png switches:
  --corrupt-idat      the first byte of the deflate data is 0xFF (a block of
                      the reserved type); the chunk's CRC stays right
  --claim WxH         the header states this size; the data is the picture's
  --short-data        the data holds only the first half of the rows
  A PNG over 16384 pixels on a side, or any of these, must be refused.

bundle: header "ZVIM", table offset, entry count, reserved; then the entry
table of 20-byte entries (id, offset, size, rows, columns), all unsigned
32-bit big-endian. The PNG streams follow the header in entry order and the
table comes last, unless --table-first.
  ENTRY: id=N[,rows=N][,columns=N][,image=PICTURE][,form=FORM][,size0]
         [,past-end]  (defaults: rows 1, columns 1, solid-2x2-FF808080,
         rgba8). size0 writes size 0 (read to the end: the entry's PNG is
         then the last bytes of the file); past-end points the entry 100
         bytes past the end of the file and writes no data for it.
  Bundle switches: --table-first, --reserved N, --bad-magic (magic "ZVIN"),
  --cut-header N (only the first N < 16 bytes), --cut-table (the last
  entry loses its last 10 bytes), --huge-count (count 0xFFFFFFFF),
  --after BUNDLE (registered after that bundle: ids it registered are kept
  from it).

source: a named-image file. PART is pad=N (N bytes 0xA5) or
  [span=N,]PICTURE[/FORM]: a PNG where it falls, followed by padding up to N
  bytes when span is given. A reader addresses each image as
  "OUT_NAME:offset:size" (size 0 for the last: up to the end).

Listing: OUT.json beside OUT, JSON Lines (one flat object per line), each
object's "record" saying what it is:
  {"record": "png", "file", "decodes", "width", "height", "transparent"}
  {"record": "bundle", "file", "registers"[, "after"]}: registers false means the
      reader registers nothing from the file (its entries, as written before
      any cut, are then listed with registered false)
  {"record": "entry", "id", "offset", "size", "rows", "columns", "registered",
   "grid_rows", "grid_columns", "decodes", "width", "height", "transparent"}
      every table entry in table order; registered false for an id that an
      earlier entry or bundle holds (that one is kept); pixels follow only
      a registered entry
  {"record": "named", "name", "offset", "size", "decodes", "width", "height",
   "transparent"}
  {"record": "pixel", "x", "y", "argb": "AARRGGBB"} after the png, entry or
      named record it belongs to: every pixel up to 4096 pixels, else the
      corners, the centre and each grid cell's centre. Colour is not
      premultiplied and is 0 where alpha is 0.
Sizes and pixels are given only where the data decodes.
"""
import json
import os
import shlex
import struct
import sys
import zlib

MAX_SIDE = 16384
ALL_PIXELS_UP_TO = 4096
RAMP_ALPHAS = (0, 128, 255, 1, 254)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Fault(Exception):
    """A description the tool cannot write."""


# ---- pictures ----------------------------------------------------------------

class Picture:
    """Width x height pixels as (a, r, g, b) tuples, row by row, and the grid
    whose cell centres the listing samples."""

    def __init__(self, width, height, pixels, grid=(1, 1)):
        self.width, self.height, self.pixels, self.grid = width, height, pixels, grid

    def at(self, x, y):
        return self.pixels[y * self.width + x]


def _size(text):
    try:
        width, height = (int(v) for v in text.split("x"))
    except ValueError:
        raise Fault("bad size %r (WxH)" % text)
    if width < 1 or height < 1:
        raise Fault("bad size %r" % text)
    return width, height


def _fill(width, height, paint):
    return [paint(x, y) for y in range(height) for x in range(width)]


def grid_colour(c, r, columns):
    k = r * columns + c
    return (255, (0x11 + 0x2F * c) & 255, (0x13 + 0x3B * r) & 255, (0x97 + 0x25 * k) & 255)


def picture(text):
    kind, _, rest = text.partition("-")
    if kind == "solid":
        size, _, colour = rest.partition("-")
        width, height = _size(size)
        if len(colour) != 8:
            raise Fault("bad colour %r (AARRGGBB)" % colour)
        argb = tuple(bytes.fromhex(colour))
        return Picture(width, height, [argb] * (width * height))
    if kind == "grid":
        cells, _, cell = rest.partition("-")
        columns, rows = _size(cells)
        cell_w, cell_h = _size(cell)
        pixels = _fill(columns * cell_w, rows * cell_h,
                       lambda x, y: grid_colour(x // cell_w, y // cell_h, columns))
        return Picture(columns * cell_w, rows * cell_h, pixels, (columns, rows))
    width, height = _size(rest)
    painters = {
        "ramp": lambda x, y: (RAMP_ALPHAS[(y * width + x) % 5], (0x40 + 37 * x) & 255, (0x21 + 53 * y) & 255,
                              (0x77 + 29 * (x + y)) & 255),
        "pattern": lambda x, y: (255, (7 * x + 3 * y) & 255, (11 * y + 5) & 255, (13 * (x ^ y)) & 255),
        "greys": lambda x, y: (255,) + ((17 * (y * width + x)) & 255,) * 3,
        "greyramp": lambda x, y: (RAMP_ALPHAS[(y * width + x) % 5],) + ((0x30 + 17 * (y * width + x)) & 255,) * 3,
    }
    if kind not in painters:
        raise Fault("unknown picture %r" % text)
    return Picture(width, height, _fill(width, height, painters[kind]))


def expected_argb(pixel):
    """What a reader hands out for a stored pixel: colour 0 under alpha 0."""
    return (0, 0, 0, 0) if pixel[0] == 0 else pixel


# ---- PNG writing -------------------------------------------------------------

def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


class Form:
    """A PNG colour type and bit depth, optionally interlaced."""

    TYPES = {  # name: (colour type, bit depth)
        "rgba8": (6, 8), "rgb8": (2, 8), "rgba16": (6, 16), "rgb16": (2, 16),
        "grey8": (0, 8), "greyalpha8": (4, 8), "grey16": (0, 16), "greyalpha16": (4, 16),
        "palette8": (3, 8), "palette4": (3, 4),
    }
    CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}

    def __init__(self, text):
        name = text[:-len("-adam7")] if text.endswith("-adam7") else text
        if name not in self.TYPES:
            raise Fault("unknown form %r" % text)
        self.colour_type, self.depth = self.TYPES[name]
        self.interlaced = name != text
        self.name = text

    def bits_per_pixel(self):
        return self.CHANNELS[self.colour_type] * self.depth


def _samples(form, pic, palette_index):
    """Each pixel's channel values as the form stores them."""
    wide = 257 if form.depth == 16 else 1
    rows = []
    for y in range(pic.height):
        row = []
        for x in range(pic.width):
            a, r, g, b = pic.at(x, y)
            t = form.colour_type
            if t in (0, 4) and not r == g == b:
                raise Fault("form %s needs grey pixels" % form.name)
            if t in (0, 2) and a != 255:
                raise Fault("form %s needs opaque pixels" % form.name)
            channels = {0: (r,), 2: (r, g, b), 4: (r, a), 6: (r, g, b, a)}.get(t)
            row.append((palette_index[(a, r, g, b)],) if t == 3 else tuple(v * wide for v in channels))
        rows.append(row)
    return rows


def _pack_row(form, samples):
    if form.depth == 16:
        return b"".join(struct.pack(">%dH" % len(s), *s) for s in samples)
    if form.depth == 8:
        return bytes(v for s in samples for v in s)
    bits = "".join(format(s[0], "0%db" % form.depth) for s in samples)
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, previous, bpp):
    out = bytearray([kind])
    for i, value in enumerate(row):
        left = row[i - bpp] if i >= bpp else 0
        up = previous[i] if previous else 0
        up_left = previous[i - bpp] if previous and i >= bpp else 0
        predictor = (0, left, up, (left + up) // 2, _paeth(left, up, up_left))[kind]
        out.append((value - predictor) & 255)
    return bytes(out)


ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


def _scanlines(form, rows):
    """The filtered data of every pass (one pass unless interlaced)."""
    height, width = len(rows), len(rows[0])
    passes = ADAM7 if form.interlaced else ((0, 0, 1, 1),)
    bpp = max(1, form.bits_per_pixel() // 8)
    data, count = bytearray(), 0
    for x0, y0, dx, dy in passes:
        previous = None
        for y in range(y0, height, dy):
            line = [rows[y][x] for x in range(x0, width, dx)]
            if not line:
                break
            packed = _pack_row(form, line)
            data += filter_row(count % 5, packed, previous, bpp)
            previous, count = packed, count + 1
    return bytes(data)


def _palette(form, pic):
    colours = sorted(set(pic.pixels), key=lambda p: (p[0] == 255, p))
    if len(colours) > 1 << form.depth:
        raise Fault("form %s holds at most %d colours" % (form.name, 1 << form.depth))
    index = {colour: i for i, colour in enumerate(colours)}
    plte = b"".join(bytes(c[1:]) for c in colours)
    trns = bytes(c[0] for c in colours if c[0] != 255)
    return index, plte, trns


def write_png(pic, form, corrupt_idat=False, claim=None, short_data=False):
    """The bytes of pic stored in form, with the png switches applied."""
    index, plte, trns = _palette(form, pic) if form.colour_type == 3 else ({}, b"", b"")
    rows = _samples(form, pic, index)
    if short_data:
        rows = rows[:max(1, len(rows) // 2)]
    width, height = claim or (pic.width, pic.height)
    ihdr = struct.pack(">IIBBBBB", width, height, form.depth, form.colour_type, 0, 0, 1 if form.interlaced else 0)
    body = bytearray(zlib.compress(_scanlines(form, rows), 9))
    if corrupt_idat:
        body[2] = 0xFF
    out = PNG_SIGNATURE + chunk(b"IHDR", ihdr)
    if plte:
        out += chunk(b"PLTE", plte)
    if trns:
        out += chunk(b"tRNS", trns)
    # Two IDAT chunks when there is enough data: readers join them.
    split = len(body) // 2 if len(body) > 64 else len(body)
    out += chunk(b"IDAT", bytes(body[:split]))
    if split < len(body):
        out += chunk(b"IDAT", bytes(body[split:]))
    return out + chunk(b"IEND", b"")


# ---- listings ----------------------------------------------------------------

def sample_points(pic):
    if pic.width * pic.height <= ALL_PIXELS_UP_TO:
        return [(x, y) for y in range(pic.height) for x in range(pic.width)]
    w, h = pic.width, pic.height
    points = [(0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1), (w // 2, h // 2)]
    columns, rows = pic.grid
    for r in range(rows):
        for c in range(columns):
            points.append((c * w // columns + w // columns // 2, r * h // rows + h // rows // 2))
    return list(dict.fromkeys(points))


def image_fields(pic, decodes):
    if not decodes:
        return {"decodes": False}
    transparent = any(p[0] != 255 for p in pic.pixels)
    return {"decodes": True, "width": pic.width, "height": pic.height, "transparent": transparent}


def pixel_records(pic, decodes):
    if not decodes:
        return []
    return [{"record": "pixel", "x": x, "y": y, "argb": bytes(expected_argb(pic.at(x, y))).hex().upper()}
            for x, y in sample_points(pic)]


def write_outputs(out, data, records):
    with open(out, "wb") as f:
        f.write(data)
    with open(out + ".json", "w") as f:
        for record in records:
            f.write(json.dumps(record) + "\n")


def read_listing(path):
    with open(path + ".json") as f:
        return [json.loads(line) for line in f if line.strip()]


# ---- commands ----------------------------------------------------------------

def _take(args, switch, has_value=False):
    """Removes a switch (and its value) from args; its value, True, or None."""
    if switch not in args:
        return None
    at = args.index(switch)
    if not has_value:
        del args[at]
        return True
    if at + 1 >= len(args):
        raise Fault("%s needs a value" % switch)
    value = args[at + 1]
    del args[at:at + 2]
    return value


def _no_switches_left(args):
    for arg in args:
        if arg.startswith("--"):
            raise Fault("unknown switch %s" % arg)


def make_png(args):
    corrupt = bool(_take(args, "--corrupt-idat"))
    claim_text = _take(args, "--claim", True)
    short_data = bool(_take(args, "--short-data"))
    _no_switches_left(args)
    if len(args) not in (2, 3):
        raise Fault("png OUT PICTURE [FORM]")
    out, pic = args[0], picture(args[1])
    form = Form(args[2] if len(args) == 3 else "rgba8")
    claim = _size(claim_text) if claim_text else None
    data = write_png(pic, form, corrupt, claim, short_data)
    decodes = not (corrupt or claim or short_data) and max(pic.width, pic.height) <= MAX_SIDE
    record = {"record": "png", "file": os.path.basename(out)}
    record.update(image_fields(pic, decodes))
    write_outputs(out, data, [record] + pixel_records(pic, decodes))


def parse_entry(text):
    entry = {"rows": 1, "columns": 1, "image": "solid-2x2-FF808080", "form": "rgba8", "size0": False,
             "past-end": False}
    for item in text.split(","):
        key, has_value, value = item.partition("=")
        if key in ("size0", "past-end") and not has_value:
            entry[key] = True
        elif key in ("id", "rows", "columns") and has_value:
            entry[key] = int(value, 0)
        elif key in ("image", "form") and has_value:
            entry[key] = value
        else:
            raise Fault("bad entry item %r" % item)
    if "id" not in entry:
        raise Fault("entry %r has no id" % text)
    return entry


def make_bundle(args):
    table_first = bool(_take(args, "--table-first"))
    reserved = int(_take(args, "--reserved", True) or "0", 0)
    bad_magic = bool(_take(args, "--bad-magic"))
    cut_header = _take(args, "--cut-header", True)
    cut_table = bool(_take(args, "--cut-table"))
    huge_count = bool(_take(args, "--huge-count"))
    after = _take(args, "--after", True)
    _no_switches_left(args)
    if len(args) < 1:
        raise Fault("bundle OUT [switches] ENTRY...")
    out, entries = args[0], [parse_entry(text) for text in args[1:]]
    if sum(e["size0"] for e in entries) > 1:
        raise Fault("only one entry can read to the end")
    if cut_table and (table_first or not entries):
        raise Fault("--cut-table needs an entry and the table last")
    if any(e["size0"] for e in entries) and not table_first:
        raise Fault("size0 needs --table-first (its PNG must end the file)")

    # PNG streams in entry order, the read-to-end one last.
    ordered = sorted((e for e in entries if not e["past-end"]), key=lambda e: e["size0"])
    data_at = 16 + 20 * len(entries) if table_first else 16
    blob, pictures = bytearray(), {}
    for e in ordered:
        pic = picture(e["image"])
        png = write_png(pic, Form(e["form"]))
        e["offset"], e["size"] = data_at + len(blob), 0 if e["size0"] else len(png)
        pictures[id(e)] = pic
        blob += png
    table_at = 16 if table_first else 16 + len(blob)
    file_length = 16 + len(blob) + 20 * len(entries)
    for e in entries:
        if e["past-end"]:
            e["offset"], e["size"] = file_length + 100, 64

    table = b"".join(struct.pack(">5I", e["id"], e["offset"], e["size"], e["rows"], e["columns"]) for e in entries)
    count = 0xFFFFFFFF if huge_count else len(entries)
    header = struct.pack(">4sIII", b"ZVIN" if bad_magic else b"ZVIM", table_at, count, reserved)
    data = header + (table + blob if table_first else blob + table)
    if cut_table:
        data = data[:table_at + len(table) - 10]
    if cut_header is not None:
        if not 0 <= int(cut_header) < 16:
            raise Fault("--cut-header takes 0 to 15")
        data = data[:int(cut_header)]

    registers = not (bad_magic or cut_header is not None or cut_table or huge_count) and bool(entries)
    records = [{"record": "bundle", "file": os.path.basename(out), "registers": registers}]
    held = set()
    if after:
        records[0]["after"] = os.path.basename(after)
        held = {r["id"] for r in read_listing(after) if r["record"] == "entry" and r["registered"]}
    for e in entries:
        pic = pictures.get(id(e))
        decodes = pic is not None and max(pic.width, pic.height) <= MAX_SIDE
        record = {"record": "entry", "id": e["id"], "offset": e["offset"], "size": e["size"],
                  "rows": e["rows"], "columns": e["columns"], "registered": registers and e["id"] not in held,
                  "grid_rows": max(1, e["rows"]), "grid_columns": max(1, e["columns"])}
        held.add(e["id"])
        record.update(image_fields(pic, decodes))
        records.append(record)
        if record["registered"]:
            records += pixel_records(pic, decodes)
    write_outputs(out, data, records)


def make_source(args):
    if len(args) < 2:
        raise Fault("source OUT PART...")
    out, name = args[0], os.path.basename(args[0])
    data, placed = bytearray(), []
    for part in args[1:]:
        if part.startswith("pad="):
            data += b"\xA5" * int(part[4:], 0)
            continue
        span = None
        if part.startswith("span="):
            span_text, _, part = part.partition(",")
            span = int(span_text[5:], 0)
        picture_text, _, form_text = part.partition("/")
        pic = picture(picture_text)
        png = write_png(pic, Form(form_text or "rgba8"))
        if span is not None and span < len(png):
            raise Fault("span %d is shorter than the PNG (%d bytes)" % (span, len(png)))
        placed.append((len(data), span or len(png), pic))
        data += png + b"\xA5" * ((span or len(png)) - len(png))
    records = []
    for i, (offset, size, pic) in enumerate(placed):
        last = i == len(placed) - 1 and offset + size == len(data)
        size = 0 if last else size
        record = {"record": "named", "name": "%s:%d:%d" % (name, offset, size), "offset": offset, "size": size}
        record.update(image_fields(pic, True))
        records += [record] + pixel_records(pic, True)
    write_outputs(out, bytes(data), records)


COMMANDS = {"png": make_png, "bundle": make_bundle, "source": make_source}


def run(args):
    if not args or args[0] not in COMMANDS:
        raise Fault("expected png, bundle, source or --batch (see --help)")
    COMMANDS[args[0]](list(args[1:]))


def main(argv=None):
    args = list(sys.argv[1:] if argv is None else argv)
    if not args or args[0] in ("-h", "--help"):
        print(__doc__)
        return 0 if args else 2
    try:
        if args[0] == "--batch":
            if len(args) != 2:
                raise Fault("--batch LIST")
            with open(args[1]) as f:
                for line in f:
                    if line.strip() and not line.lstrip().startswith("#"):
                        run(shlex.split(line))
        else:
            run(args)
    except (Fault, OSError, ValueError) as fault:
        print("make_zv_image_bundle.py: %s" % fault, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
