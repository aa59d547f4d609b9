#!/usr/bin/env python3
"""Tests of tools/make_zv_image_bundle.py: every PNG form decodes, through a
small decoder of this file, to the pixels its listing states; bundle files
are checked byte by byte; every fault switch puts its fault where its help
says and the listing says what a reader must make of it."""
import os
import struct
import sys
import tempfile
import unittest
import zlib

from generator_runs import Generator

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENERATOR = Generator(os.path.join(ROOT, "tools", "make_zv_image_bundle.py"), None)
tool = GENERATOR.module


class PngError(Exception):
    pass


def png_chunks(data):
    """(type, body) of every chunk up to IEND; raises on a bad signature or CRC."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise PngError("signature")
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc = struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise PngError("CRC of " + kind.decode())
        chunks.append((kind, body))
        at += 12 + length
        if kind == b"IEND":
            return chunks
    raise PngError("no IEND")


def unfilter(kind, row, previous, bpp):
    out = bytearray(row)
    for i in range(len(out)):
        a = out[i - bpp] if i >= bpp else 0
        b = previous[i] if previous else 0
        c = previous[i - bpp] if previous and i >= bpp else 0
        if kind == 1:
            out[i] = (out[i] + a) & 255
        elif kind == 2:
            out[i] = (out[i] + b) & 255
        elif kind == 3:
            out[i] = (out[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            out[i] = (out[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        elif kind != 0:
            raise PngError("filter %d" % kind)
    return bytes(out)


def decode_png(data):
    """Width, height and the (a, r, g, b) pixels of a PNG, colour 0 under alpha 0."""
    chunks = png_chunks(data)
    if chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        raise PngError("chunk order")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    palette = next((body for kind, body in chunks if kind == b"PLTE"), b"")
    trns = next((body for kind, body in chunks if kind == b"tRNS"), b"")
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bits = channels * depth
    bpp = max(1, bits // 8)
    passes = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)) if interlace else ((0, 0, 1, 1),)
    pixels, at = [None] * (width * height), 0
    for x0, y0, dx, dy in passes:
        xs, previous = range(x0, width, dx), None
        if not xs:
            continue
        length = (len(xs) * bits + 7) // 8
        for y in range(y0, height, dy):
            if at + 1 + length > len(raw):
                raise PngError("data ends early")
            row = unfilter(raw[at], raw[at + 1:at + 1 + length], previous, bpp)
            at, previous = at + 1 + length, row
            for i, x in enumerate(xs):
                if depth == 16:
                    samples = struct.unpack(">%dH" % channels, row[i * 2 * channels:(i + 1) * 2 * channels])
                    if any(s % 257 for s in samples):
                        raise PngError("16-bit sample is not a doubled byte")
                    samples = [s // 257 for s in samples]
                elif depth == 8:
                    samples = list(row[i * channels:(i + 1) * channels])
                else:
                    bit = i * depth
                    samples = [(row[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1)]
                if colour == 3:
                    k = samples[0]
                    pixel = (trns[k] if k < len(trns) else 255,) + tuple(palette[3 * k:3 * k + 3])
                else:
                    grey = colour in (0, 4)
                    rgb = samples[:1] * 3 if grey else samples[:3]
                    alpha = samples[-1] if colour in (4, 6) else 255
                    pixel = (alpha,) + tuple(rgb)
                pixels[y * width + x] = (0, 0, 0, 0) if pixel[0] == 0 else pixel
    return width, height, pixels


def run_tool(folder, *args):
    status = GENERATOR.run(args)
    if status.returncode:
        raise AssertionError(status.stderr.decode())


def written(path):
    with open(path, "rb") as f:
        return f.read(), tool.read_listing(path)


def argb_hex(pixel):
    return bytes(pixel).hex().upper()


class PngForms(unittest.TestCase):
    """Each picture in each form it can hold decodes to its listing."""

    CASES = [
        ("solid-3x2-FF102030", ["rgba8", "rgb8", "rgba16", "rgb16", "palette8", "palette4", "rgba8-adam7"]),
        ("grid-4x2-16x16", ["rgba8", "rgb8", "rgb16-adam7", "palette8", "palette4-adam7"]),
        ("ramp-7x5", ["rgba8", "rgba16", "palette8", "rgba8-adam7", "rgba16-adam7"]),
        ("pattern-13x11", ["rgba8", "rgb8", "rgb16", "rgb8-adam7"]),
        ("greys-5x3", ["grey8", "grey16", "greyalpha8", "grey8-adam7", "rgb8"]),
        ("greyramp-6x4", ["greyalpha8", "greyalpha16", "greyalpha8-adam7", "palette8"]),
        ("pattern-1x1", ["rgba8-adam7"]),
        ("pattern-3x9", ["rgb8-adam7"]),
        ("pattern-80x60", ["rgb8"]),
    ]

    def test_every_form_decodes_to_its_listing(self):
        with tempfile.TemporaryDirectory() as folder:
            for picture_text, forms in self.CASES:
                for form in forms:
                    with self.subTest(picture=picture_text, form=form):
                        out = os.path.join(folder, "p.png")
                        run_tool(folder, "png", out, picture_text, form)
                        data, listing = written(out)
                        width, height, pixels = decode_png(data)
                        head = listing[0]
                        self.assertEqual((head["record"], head["decodes"]), ("png", True))
                        self.assertEqual((head["width"], head["height"]), (width, height))
                        self.assertEqual(head["transparent"], any(p[0] != 255 for p in pixels))
                        points = [r for r in listing[1:] if r["record"] == "pixel"]
                        self.assertTrue(points)
                        for r in points:
                            self.assertEqual(r["argb"], argb_hex(pixels[r["y"] * width + r["x"]]), r)
                        if width * height <= tool.ALL_PIXELS_UP_TO:
                            self.assertEqual(len(points), width * height)

    def test_form_details_are_what_the_help_says(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "p.png")
            run_tool(folder, "png", out, "ramp-5x1", "palette4-adam7")
            data, _ = written(out)
            chunks = dict(png_chunks(data))
            self.assertEqual(struct.unpack(">IIBBBBB", chunks[b"IHDR"]), (5, 1, 4, 3, 0, 0, 1))
            # Entries of alpha below 255 first, tRNS over just those.
            self.assertEqual(sorted(chunks[b"tRNS"]), [0, 1, 128, 254])
            self.assertEqual(len(chunks[b"PLTE"]), 3 * 5)

            run_tool(folder, "png", out, "solid-2x1-FF102030", "rgb16")
            data, _ = written(out)
            raw = zlib.decompress(dict(png_chunks(data))[b"IDAT"])
            self.assertEqual(raw, b"\x00" + bytes.fromhex("1010 2020 3030") * 2)

    def test_the_ramp_keeps_alpha_128_colour_and_clears_alpha_0(self):
        pic = tool.picture("ramp-5x1")
        self.assertEqual([p[0] for p in pic.pixels], [0, 128, 255, 1, 254])
        self.assertNotEqual(pic.at(0, 0)[1:], (0, 0, 0))
        self.assertEqual(tool.expected_argb(pic.at(0, 0)), (0, 0, 0, 0))
        self.assertEqual(tool.expected_argb(pic.at(1, 0)), (128, 0x40 + 37, 0x21, 0x77 + 29))

    def test_forms_that_cannot_hold_a_picture_are_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            for picture_text, form in [("ramp-3x3", "rgb8"), ("pattern-4x4", "grey8"),
                                       ("pattern-5x5", "palette4"), ("ramp-3x3", "greyalpha8"),
                                       ("pattern-2x2", "cmyk8"), ("blob-2x2", "rgba8")]:
                with self.subTest(picture=picture_text, form=form):
                    status = GENERATOR.run(["png", os.path.join(folder, "x.png"), picture_text, form])
                    self.assertEqual(status.returncode, 1)


class PngFaults(unittest.TestCase):
    def test_each_fault_is_where_the_help_says_and_decodes_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "f.png")
            run_tool(folder, "png", out, "pattern-8x8", "rgb8", "--corrupt-idat")
            data, listing = written(out)
            chunks = png_chunks(data)  # CRCs still right
            idat = b"".join(body for kind, body in chunks if kind == b"IDAT")
            self.assertEqual(idat[2], 0xFF)
            self.assertRaises(zlib.error, zlib.decompress, idat)
            self.assertEqual(listing, [{"record": "png", "file": "f.png", "decodes": False}])

            run_tool(folder, "png", out, "pattern-8x8", "rgb8", "--claim", "70000x3")
            data, listing = written(out)
            self.assertEqual(struct.unpack(">II", png_chunks(data)[0][1][:8]), (70000, 3))
            self.assertFalse(listing[0]["decodes"])
            self.assertEqual(len(listing), 1)

            run_tool(folder, "png", out, "pattern-8x8", "rgb8", "--short-data")
            data, listing = written(out)
            self.assertRaises(PngError, decode_png, data)
            raw = zlib.decompress(b"".join(body for kind, body in png_chunks(data) if kind == b"IDAT"))
            self.assertEqual(len(raw), 4 * (1 + 8 * 3))
            self.assertFalse(listing[0]["decodes"])

    def test_a_side_past_the_limit_is_listed_as_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            for size, decodes in [("16384x1", True), ("16385x1", False), ("1x16385", False)]:
                with self.subTest(size=size):
                    out = os.path.join(folder, "big.png")
                    run_tool(folder, "png", out, "solid-%s-FF000000" % size, "grey8")
                    data, listing = written(out)
                    self.assertEqual(decode_png(data)[:2], tuple(int(v) for v in size.split("x")))
                    self.assertEqual(listing[0]["decodes"], decodes)


def be_words(data, at, count):
    return list(struct.unpack(">%dI" % count, data[at:at + 4 * count]))


class BundleLayout(unittest.TestCase):
    def test_table_last_byte_by_byte(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "b.imb")
            run_tool(folder, "bundle", out, "--reserved", "0xDEADBEEF", "id=7,rows=2,columns=4,image=grid-4x2-16x16",
                     "id=0x80000001,image=ramp-3x2,form=palette8")
            data, listing = written(out)
            self.assertEqual(data[:4], b"ZVIM")
            table_at, count, reserved = be_words(data, 4, 3)
            self.assertEqual((count, reserved), (2, 0xDEADBEEF))
            self.assertEqual(table_at, len(data) - 40)
            entries = [be_words(data, table_at + 20 * i, 5) for i in range(2)]
            self.assertEqual(entries[0][0], 7)
            self.assertEqual(entries[0][1], 16)
            self.assertEqual(entries[0][3:], [2, 4])
            self.assertEqual(entries[1][0], 0x80000001)
            self.assertEqual(entries[1][1], 16 + entries[0][2])
            self.assertEqual(entries[1][1] + entries[1][2], table_at)
            first = decode_png(data[entries[0][1]:entries[0][1] + entries[0][2]])
            self.assertEqual(first[:2], (64, 32))
            self.assertEqual(first[2][16 * 64 + 16], tool.grid_colour(1, 1, 4))
            second = decode_png(data[entries[1][1]:entries[1][1] + entries[1][2]])
            self.assertEqual(second[:2], (3, 2))

            self.assertEqual(listing[0], {"record": "bundle", "file": "b.imb", "registers": True})
            listed = [r for r in listing if r["record"] == "entry"]
            self.assertEqual([[r[k] for k in ("id", "offset", "size", "rows", "columns")] for r in listed], entries)
            self.assertEqual([(r["width"], r["height"], r["transparent"]) for r in listed],
                             [(64, 32, False), (3, 2, True)])
            pixels = [r for r in listing if r["record"] == "pixel"]
            self.assertEqual(len(pixels), 64 * 32 + 3 * 2)

    def test_table_first_with_a_read_to_end_entry(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "b.imb")
            run_tool(folder, "bundle", out, "--table-first", "id=1,size0,image=pattern-4x4", "id=2,rows=0,columns=0")
            data, listing = written(out)
            table_at, count = be_words(data, 4, 2)
            self.assertEqual((table_at, count), (16, 2))
            one, two = be_words(data, 16, 5), be_words(data, 36, 5)
            self.assertEqual(one[2], 0)
            self.assertEqual(two[1], 56)
            self.assertEqual(one[1], 56 + two[2])
            self.assertEqual(decode_png(data[one[1]:])[:2], (4, 4))
            self.assertEqual(two[3:], [0, 0])
            grid = [(r["grid_rows"], r["grid_columns"]) for r in listing if r["record"] == "entry"]
            self.assertEqual(grid, [(1, 1), (1, 1)])

    def test_size0_must_end_the_file(self):
        with tempfile.TemporaryDirectory() as folder:
            for args in (["id=1,size0"], ["--table-first", "id=1,size0", "id=2,size0"], ["--cut-table"],
                         ["id=1,colour=3"], ["rows=2"]):
                with self.subTest(args=args):
                    self.assertEqual(GENERATOR.run(["bundle", os.path.join(folder, "x.imb")] + args).returncode, 1)


class BundleFaults(unittest.TestCase):
    """Each switch: where its fault lies, and that the reader must register nothing."""

    ENTRIES = ["id=5,image=pattern-4x4", "id=6,image=ramp-3x3"]

    def bundle(self, folder, *more):
        out = os.path.join(folder, "f.imb")
        run_tool(folder, "bundle", out, *self.ENTRIES, *more)
        return written(out)

    def test_switches_that_register_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            whole, _ = self.bundle(folder)
            cases = [
                (["--bad-magic"], lambda data: data[:4] == b"ZVIN" and data[4:] == whole[4:]),
                (["--cut-header", "15"], lambda data: data == whole[:15]),
                (["--cut-header", "0"], lambda data: data == b""),
                (["--cut-table"], lambda data: data == whole[:-10]),
                (["--huge-count"], lambda data: be_words(data, 8, 1) == [0xFFFFFFFF] and data[12:] == whole[12:]),
            ]
            for switches, holds in cases:
                with self.subTest(switches=switches):
                    data, listing = self.bundle(folder, *switches)
                    self.assertTrue(holds(data))
                    self.assertEqual(listing[0], {"record": "bundle", "file": "f.imb", "registers": False})
                    self.assertEqual([(r["record"], r["id"], r["registered"]) for r in listing[1:]],
                                     [("entry", 5, False), ("entry", 6, False)])

    def test_an_entry_past_the_end(self):
        with tempfile.TemporaryDirectory() as folder:
            data, listing = self.bundle(folder, "id=9,past-end")
            entries = [be_words(data, be_words(data, 4, 1)[0] + 20 * i, 5) for i in range(3)]
            self.assertEqual(entries[2][0], 9)
            self.assertGreater(entries[2][1], len(data))
            listed = [r for r in listing if r["record"] == "entry"]
            self.assertEqual([(r["id"], r["decodes"]) for r in listed], [(5, True), (6, True), (9, False)])
            self.assertEqual({r["x"] for r in listing if r["record"] == "pixel"}, {0, 1, 2, 3})

    def test_duplicate_ids_keep_the_first(self):
        with tempfile.TemporaryDirectory() as folder:
            first = os.path.join(folder, "first.imb")
            run_tool(folder, "bundle", first, "id=1,image=solid-1x1-FF010101", "id=1,image=solid-2x2-FF020202",
                     "id=2,image=solid-3x3-FF030303")
            _, listing = written(first)
            self.assertEqual([(r["id"], r["registered"], r["width"]) for r in listing if r["record"] == "entry"],
                             [(1, True, 1), (1, False, 2), (2, True, 3)])
            self.assertEqual([r["argb"] for r in listing if r["record"] == "pixel"], ["FF010101"] + ["FF030303"] * 9)

            second = os.path.join(folder, "second.imb")
            run_tool(folder, "bundle", second, "--after", first, "id=2,image=solid-4x4-FF040404",
                     "id=3,image=solid-1x1-FF050505")
            _, listing = written(second)
            self.assertEqual([(r["id"], r["registered"]) for r in listing if r["record"] == "entry"],
                             [(2, False), (3, True)])
            self.assertEqual([r["argb"] for r in listing if r["record"] == "pixel"], ["FF050505"])


class NamedSources(unittest.TestCase):
    def test_images_at_their_listed_offsets(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "named.bin")
            run_tool(folder, "source", out, "pad=100", "span=2000,grid-3x1-4x4/rgb8", "pad=7", "ramp-4x2/rgba16")
            data, listing = written(out)
            named = [r for r in listing if r["record"] == "named"]
            self.assertEqual([r["name"] for r in named], ["named.bin:100:2000", "named.bin:2107:0"])
            self.assertEqual(decode_png(data[100:2100])[:2], (12, 4))
            self.assertEqual(data[2100:2107], b"\xA5" * 7)
            width, height, pixels = decode_png(data[2107:])
            self.assertEqual((width, height), (4, 2))
            ramp = [r for r in listing[listing.index(named[1]) + 1:]]
            self.assertEqual([r["argb"] for r in ramp], [argb_hex(p) for p in pixels])

    def test_a_span_shorter_than_its_png_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(GENERATOR.run(["source", os.path.join(folder, "x"), "span=10,pattern-4x4"]).returncode, 1)


class Batch(unittest.TestCase):
    def test_a_batch_writes_every_line_and_stops_at_a_bad_one(self):
        with tempfile.TemporaryDirectory() as folder:
            batch = os.path.join(folder, "batch.txt")
            with open(batch, "w") as f:
                f.write("# comment\npng '%s/a.png' solid-1x1-FF000000\n" % folder)
                f.write("bundle '%s/b.imb' id=1\n" % folder)
            run_tool(folder, "--batch", batch)
            self.assertTrue(os.path.exists(os.path.join(folder, "a.png.json")))
            self.assertTrue(os.path.exists(os.path.join(folder, "b.imb.json")))
            with open(batch, "a") as f:
                f.write("png '%s/c.png' nothing-1x1\n" % folder)
            self.assertEqual(GENERATOR.run(["--batch", batch]).returncode, 1)
            self.assertEqual(GENERATOR.run([]).returncode, 2)


if __name__ == "__main__":
    unittest.main()
