#!/usr/bin/env python3
"""Tests of tools/make_tone_dumps.py: dump and J4 layouts checked against
hand-worked bytes, the listing agrees with the bytes of every fixture
description, and every fault switch puts its fault where its help says."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "tools", "make_tone_dumps.py")
DATA = os.path.join(ROOT, "docs", "tests", "data", "tone_dumps")


def run_tool(args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True)


def generate(folder, content, *switches):
    """The bytes and listing lines of one run on a description (a dict, or
    the name of a fixture description)."""
    if isinstance(content, str):
        path = os.path.join(DATA, content + ".json")
    else:
        path = os.path.join(folder, "description.json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump(content, out)
    out = os.path.join(folder, "out")
    run = run_tool([path, *switches, "--out", out])
    if run.returncode:
        raise AssertionError(run.stderr.decode())
    with open(out, "rb") as data_file, open(out + ".content", encoding="utf-8") as listing:
        return data_file.read(), listing.read().splitlines()


def fields(line):
    """The key=value fields of a listing line (a quoted text taken whole)."""
    out = {}
    rest = line.split(" ", 1)[1] if " " in line else ""
    while rest:
        key, rest = rest.split("=", 1)
        if rest.startswith('"'):
            end = rest.index('"', 1)
            while rest[end - 1] == "\\":
                end = rest.index('"', end + 1)
            out[key], rest = json.loads(rest[:end + 1]), rest[end + 2:]
        else:
            value, _, rest = rest.partition(" ")
            out[key] = value
    return out


def le(data, at):
    return struct.unpack("<I", data[at:at + 4])[0]


def be(data, at):
    return struct.unpack(">I", data[at:at + 4])[0]


def block_at(index):
    return 228 + 140 * index


class DumpLayout(unittest.TestCase):
    def test_a_located_dump_byte_by_byte(self):
        description = {"kind": "dump", "header": "0371", "product_id": "0x3000A", "location": "0x0C5",
                       "name": "Ab", "bytes": {"0": "0x11", "127": "0x22"}}
        expected = (bytes.fromhex("F0 00 3F 2A 03 71 0A 01 45") + b"Ab" + bytes(14) + bytes(16)
                    + b"\x11" + bytes(126) + b"\x22" + b"\xF7")
        with tempfile.TemporaryDirectory() as folder:
            data, lines = generate(folder, description)
        self.assertEqual(len(data), 170)
        self.assertEqual(data, expected)
        head = fields(lines[0])
        self.assertEqual((head["length"], head["header"], head["product_byte"], head["location"], head["name"]),
                         ("170", "0371", "0x0A", "0x00C5", "Ab"))
        self.assertEqual(lines[2:], ["set at=0 byte=0x11", "set at=127 byte=0x22"])

    def test_headers_and_lengths(self):
        cases = [("0374", "0x30005", bytes.fromhex("F0 00 3F 2A 03 74 05"), 168),
                 ("0874", "0x80004", bytes.fromhex("F0 00 3F 2A 08 74 04"), 168),
                 ("0101", "0x30085", bytes.fromhex("F0 00 3F 2A 01 01 05"), 168),
                 ("0371", "0x30002", bytes.fromhex("F0 00 3F 2A 03 71 02 00 00"), 170)]
        with tempfile.TemporaryDirectory() as folder:
            for header, product, head, length in cases:
                with self.subTest(header=header):
                    data, _ = generate(folder, {"kind": "dump", "header": header, "product_id": product,
                                                "name": "Tone  ", "image": 1})
                    self.assertEqual(data[:len(head)], head)
                    self.assertEqual(len(data), length)
                    self.assertEqual(data[-1], 0xF7)
                    name_at = len(head)
                    self.assertEqual(data[name_at:name_at + 16], b"Tone  " + bytes(10))
                    self.assertEqual(data[name_at + 16:name_at + 32], bytes(16))

    def test_default_images_are_the_known_ones(self):
        # Data offsets 4, 9 and 87 to 90, as the device data has them.
        cases = {1: "1B 56 7F 02 06 35", 2: "00 7F 7F 04 09 30", 3: "33 66 7F 05 07 74",
                 4: "3E 66 00 01 09 30", 5: "3E 6B 7F 05 09 30"}
        with tempfile.TemporaryDirectory() as folder:
            for image, expected in cases.items():
                with self.subTest(image=image):
                    data, lines = generate(folder, {"kind": "dump", "image": image})
                    area = data[39:167]
                    self.assertEqual(bytes([area[4], area[9]]) + area[87:91], bytes.fromhex(expected))
                    self.assertTrue(all(b < 0x80 for b in area))
                    self.assertEqual(fields(lines[0])["image"], str(image))

    def test_bytes_given_one_by_one_go_over_the_image(self):
        with tempfile.TemporaryDirectory() as folder:
            data, lines = generate(folder, {"kind": "dump", "image": 2, "bytes": {"20": 5}})
        self.assertEqual(data[39 + 20], 5)
        self.assertEqual(data[39 + 7], 0x7F)
        self.assertEqual(fields(lines[1])["bytes"], data[39:167].hex().upper())


class J4Layout(unittest.TestCase):
    DESCRIPTION = {"kind": "j4", "name": "Grün", "version": "0x02000000",
                   "values": [{"slot": "0x10000", "id": "0x3F200001", "value": 1.5},
                              {"slot": "0x10000", "id": "0x3F200023", "value": "0x00012345"},
                              {"slot": "0x10000", "id": "0x3F200006", "value": 2},
                              {"slot": "0x2000F", "id": "0x3F200011", "value": 9}],
                   "blocks": [{"block": 3, "model": "0x2030005", "slot": "0x50003", "enabled": 1, "byte9": 4,
                               "pairs": [["0x3F100000", "0x3F000000"], ["0x3F010001", 7]]}]}

    def test_fields_in_place(self):
        with tempfile.TemporaryDirectory() as folder:
            data, lines = generate(folder, self.DESCRIPTION)
        self.assertEqual(len(data), 2048)
        self.assertEqual(data[:16], "Grün".encode() + bytes(11))
        self.assertEqual(data[32:36], bytes.fromhex("00 00 00 02"))
        self.assertEqual(data[0x38:0x3C], bytes.fromhex("00 00 C0 3F"))
        self.assertEqual(data[0x58:0x5C], bytes.fromhex("45 23 01 00"))
        self.assertEqual(data[0x54], 2)
        self.assertEqual(data[0x30], 9)
        mod = block_at(3)
        self.assertEqual(mod, 648)
        self.assertEqual(data[mod:mod + 28], bytes.fromhex("05 00 03 02  03 00 05 00  01 04 00 02"
                                                            "00 00 10 3F  00 00 00 3F  01 00 01 3F  07 00 00 00"))
        self.assertEqual(data[mod + 28:mod + 140], bytes(112))
        # A block not given: its first slot id, the empty model, nothing else.
        self.assertEqual(data[1348:1360], bytes.fromhex("FF FF FF 7F  04 00 03 00  00 00 00 00"))
        self.assertEqual(data[1908:], bytes(140))
        self.assertEqual(fields(lines[0]), {"length": "2048", "byte_order": "native", "version": "0x02000000",
                                            "name": "Grün"})
        self.assertIn("block index=3 at=648 model=0x02030005 slot=0x00050003 enabled=1 byte9=4 count=2", lines)
        self.assertIn("pair block=3 index=1 id=0x3F010001 word=0x00000007", lines)

    def test_the_other_byte_order_reverses_words_only(self):
        with tempfile.TemporaryDirectory() as folder:
            native, _ = generate(folder, self.DESCRIPTION)
            other, lines = generate(folder, self.DESCRIPTION, "--other-byte-order")
        self.assertEqual(le(other, 1352), 0x04000300)
        self.assertEqual(le(native, 1352), 0x00030004)
        self.assertEqual(fields(lines[0])["byte_order"], "other")
        # Words read in the other order give the native values.
        for at in (32, 0x38, 0x58, block_at(3), block_at(3) + 4, block_at(3) + 12, block_at(3) + 24):
            with self.subTest(at=at):
                self.assertEqual(be(other, at), le(native, at))
        # Byte fields stay where they were.
        for at in (range(0, 16), [0x54, 0x30], range(block_at(3) + 8, block_at(3) + 12)):
            for byte_at in at:
                self.assertEqual(other[byte_at], native[byte_at], byte_at)

    def test_a_slot_holds_two_images(self):
        half = {"kind": "j4", "name": "One", "blocks": [{"block": 0, "model": "0x20005", "enabled": 1}]}
        other_half = dict(half, name="Two")
        with tempfile.TemporaryDirectory() as folder:
            same, same_lines = generate(folder, {"kind": "j4_slot", "halves": [half]})
            image, _ = generate(folder, half)
            two, two_lines = generate(folder, {"kind": "j4_slot", "halves": [half, other_half]})
        self.assertEqual(same, image + image)
        self.assertEqual(len(two), 4096)
        self.assertEqual((two[:2048], two[2048:2051]), (image, b"Two"))
        self.assertEqual(same_lines[0], "j4_slot length=4096 byte_order=native")
        self.assertTrue(any(line.startswith('@1 j4 length=2048') and '"Two"' in line for line in two_lines))
        self.assertIn("@0 block index=0 at=228 model=0x00020005 slot=0x00030000 enabled=1 byte9=0 count=0",
                      same_lines)


class ListingAgreesWithTheBytes(unittest.TestCase):
    def test_every_fixture_description(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in sorted(f[:-5] for f in os.listdir(DATA) if f.endswith(".json")):
                for switches in ([], ["--other-byte-order"]):
                    with open(os.path.join(DATA, name + ".json"), encoding="utf-8") as source:
                        kind = json.load(source)["kind"]
                    if switches and kind == "dump":
                        continue
                    with self.subTest(description=name, switches=switches):
                        data, lines = generate(folder, name, *switches)
                        self.check(data, lines, kind, switches)

    def check(self, data, lines, kind, switches):
        word = be if switches else le
        if kind == "dump":
            head = fields(lines[0])
            start = 41 if head["header"] == "0371" else 39
            self.assertEqual(len(data), int(head["length"]))
            self.assertEqual(data[start:start + 128].hex().upper(), fields(lines[1])["bytes"])
            self.assertEqual(data[6], int(head["product_byte"], 16))
            self.assertEqual(data[start - 32:start - 16].rstrip(b" \0").decode("ascii"), head["name"])
            for line in lines[2:]:
                self.assertEqual(data[start + int(fields(line)["at"])], int(fields(line)["byte"], 16))
            return
        halves = {"": 0} if kind == "j4" else {"@0 ": 0, "@1 ": 2048}
        for prefix, base in halves.items():
            for line in (line[len(prefix):] for line in lines if line.startswith(prefix)):
                record = fields(line)
                if line.startswith("j4 "):
                    self.assertEqual(word(data, base + 32), int(record["version"], 16))
                elif line.startswith("value "):
                    at, width = base + int(record["at"], 16), int(record["width"])
                    stored = data[at] if width == 1 else word(data, at)
                    self.assertEqual(stored, int(record["bits"], 16), line)
                elif line.startswith("block "):
                    at = base + int(record["at"])
                    self.assertEqual((word(data, at), word(data, at + 4)),
                                     (int(record["model"], 16), int(record["slot"], 16)), line)
                    self.assertEqual((data[at + 8], data[at + 9], data[at + 11]),
                                     (int(record["enabled"]), int(record["byte9"]), int(record["count"])), line)
                elif line.startswith("pair "):
                    at = base + block_at(int(record["block"])) + 12 + 8 * int(record["index"])
                    self.assertEqual((word(data, at), word(data, at + 4)),
                                     (int(record["id"], 16), int(record["word"], 16)), line)


class FaultSwitches(unittest.TestCase):
    def test_each_switch_puts_its_fault_in_place(self):
        cases = [
            ("canonical", ["--high-byte", "40"], "high-byte=40",
             lambda d, c: d[39 + 40] == c[39 + 40] | 0x80 and d[:79] == c[:79] and d[80:] == c[80:]),
            # Offset 0 and block 0 are switches used, not left out.
            ("canonical", ["--high-byte", "0"], "high-byte=0", lambda d, c: d[39] == c[39] | 0x80),
            ("j4_image", ["--block-count-255", "0"], "block-count-255=0", lambda d, c: d[block_at(0) + 11] == 255),
            ("canonical", ["--no-f7"], "no-f7", lambda d, c: 0xF7 not in d and d[:-1] == c[:-1] and len(d) == 168),
            ("canonical", ["--maker", "003F2B"], "maker=003F2B",
             lambda d, c: d[1:4] == b"\x00\x3F\x2B" and d[4:] == c[4:]),
            ("canonical", ["--length", "167"], "length=167", lambda d, c: d == c[:166] + b"\xF7"),
            ("canonical", ["--length", "170"], "length=170", lambda d, c: d == c[:167] + b"\0\0\xF7"),
            ("canonical", ["--header", "0371", "--length", "168"], "length=168",
             lambda d, c: len(d) == 168 and d[4:6] == b"\x03\x71" and d[-1] == 0xF7),
            ("j4_image", ["--block-count-255", "2"], "block-count-255=2",
             lambda d, c: d[block_at(2) + 11] == 255 and len(d) == 2048),
            ("j4_slot", ["--block-count-255", "4"], "block-count-255=4",
             lambda d, c: d[block_at(4) + 11] == 255 and d[2048 + block_at(4) + 11] != 255),
            ("j4_image", ["--short-image"], "short-image", lambda d, c: len(d) == 2047),
        ]
        with tempfile.TemporaryDirectory() as folder:
            clean, _ = generate(folder, "canonical")
            for name, switches, fault, check in cases:
                with self.subTest(description=name, switches=switches):
                    data, lines = generate(folder, name, *switches)
                    self.assertTrue(check(data, clean))
                    self.assertEqual([line for line in lines if line.startswith("fault ")], ["fault " + fault])

    def test_the_listing_shows_what_the_faults_wrote(self):
        with tempfile.TemporaryDirectory() as folder:
            data, lines = generate(folder, "canonical", "--high-byte", "40")
            self.assertEqual(fields(lines[1])["bytes"], data[39:167].hex().upper())
            short, short_lines = generate(folder, "j4_image", "--short-image")
            self.assertEqual(fields(short_lines[0])["length"], "2047")
            _, count_lines = generate(folder, "j4_image", "--block-count-255", "2")
        # A reader takes 16 pairs at most.
        self.assertIn("count=255", [line for line in count_lines if line.startswith("block index=2 ")][0])
        self.assertEqual(sum(1 for line in count_lines if line.startswith("pair block=2 ")), 16)

    def test_a_switch_without_its_target_is_refused(self):
        cases = [
            ("canonical", ["--block-count-255", "0"]), ("canonical", ["--short-image"]),
            ("canonical", ["--other-byte-order"]), ("j4_image", ["--no-f7"]), ("j4_image", ["--maker", "003F2B"]),
            ("j4_slot", ["--short-image"]), ("j4_image", ["--header", "0374"]),
            ("canonical", ["--maker", "003F2A"]), ("canonical", ["--maker", "3F2B"]),
            ("canonical", ["--length", "168"]), ("canonical", ["--length", "1"]),
            ("canonical", ["--high-byte", "128"]), ("j4_image", ["--block-count-255", "12"]),
            ("canonical", ["--location", "0x45"]), ("canonical", ["--header", "0371", "--location", "0x4000"]),
            ({"kind": "dump", "name": "Seventeen letters"}, []), ({"kind": "dump", "name": "Grün"}, []),
            ({"kind": "dump", "image": 6}, []), ({"kind": "dump", "image": 1, "data": "00" * 128}, []),
            ({"kind": "dump", "data": "00" * 127}, []), ({"kind": "dump", "bytes": {"128": 0}}, []),
            ({"kind": "dump", "bytes": {"3": 256}}, []),
            ({"kind": "j4", "name": "Seventeen letters"}, []),
            ({"kind": "j4", "values": [{"slot": "0x10000", "id": "0x3F100000", "value": 1}]}, []),
            ({"kind": "j4", "values": [{"slot": "0x10000", "id": "0x3F200006", "value": 256}]}, []),
            ({"kind": "j4", "blocks": [{"block": 12}]}, []),
            ({"kind": "j4", "blocks": [{"block": 1}, {"block": 1}]}, []),
            ({"kind": "j4", "blocks": [{"block": 1, "pairs": [[1, 2]] * 17}]}, []),
            ({"kind": "j4_slot", "halves": []}, []),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, switches in cases:
                with self.subTest(description=name, switches=switches):
                    with self.assertRaises(AssertionError):
                        generate(folder, name, *switches)


if __name__ == "__main__":
    unittest.main()
