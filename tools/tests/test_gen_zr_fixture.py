#!/usr/bin/env python3
"""Tests of tools/gen_zr_fixture.py, read back from the formats as its
docstring gives them: the tone memory and its listing, the flash truth of an
update that keeps the tones, the worlds, and the options it refuses."""
import contextlib
import hashlib
import io
import json
import os
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import gen_zr_fixture as gen  # noqa: E402

TONES = 0x12B
TONE_BYTES = 160


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


class Generated(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.out = os.path.join(cls.temp.name, "fixture")
        assert gen.main(["--out", cls.out, "--prefix", "Q", "--case", "unplug", "--replug-prefix", "F",
                         "--case-value", "3", "--link-bytes-per-second", "3125"]) == 0

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def test_tone_memories_and_their_listings(self):
        for memory_file, listing_file, prefix in (("tones.bin", "tones.jsonl", "Q"),
                                                  ("replug-tones.bin", "replug-tones.jsonl", "F")):
            with self.subTest(memory_file):
                memory = read(os.path.join(self.out, memory_file))
                self.assertEqual(len(memory), TONES * TONE_BYTES)
                lines = read(os.path.join(self.out, listing_file), "r").splitlines()
                self.assertEqual(len(lines), TONES)
                for number, line in enumerate(lines):
                    tone = memory[number * TONE_BYTES:(number + 1) * TONE_BYTES]
                    entry = json.loads(line)
                    name = "%s-tone-%03d" % (prefix, number)
                    self.assertEqual(entry, {"number": number, "name": name,
                                             "sha256": hashlib.sha256(tone).hexdigest()})
                    self.assertEqual(tone[:16], name.encode().ljust(16, b"\0"))
                    self.assertEqual(tone[16:32], bytes(16))
                    self.assertTrue(all(b < 0x80 for b in tone[32:]), number)

    def test_kept_flash_is_the_image_with_the_tone_area_as_before(self):
        payload = read(os.path.join(self.out, "payload.bin"))
        before = read(os.path.join(self.out, "truth", "pre-state.bin"))
        kept = read(os.path.join(self.out, "truth", "kept.bin"))
        self.assertEqual(len(before), 0x80000)
        self.assertEqual(len(kept), 0x80000)
        for start, length, from_image in ((0x0000, 0x4000, True), (0x4000, 0x2000, False), (0x8000, 0x8000, True)):
            with self.subTest(hex(start)):
                expected = payload if from_image else before
                self.assertEqual(kept[start:start + length], expected[start:start + length])
                words = [payload[i:i + 2] for i in range(start, start + length, 2)]
                self.assertNotIn(b"\xFF\xFF", words, "a word reads erased")
        self.assertNotEqual(before[0x4000:0x6000], b"\xFF" * 0x2000, "the tone area holds nothing to keep")
        self.assertEqual(kept[0x10000:], b"\xFF" * (0x80000 - 0x10000))
        image = read(os.path.join(self.out, "image.flash"))
        self.assertEqual(image[8:12], b"QvFF")
        for record in ((4, 0, 0x0000, 0x4000), (1, 0, 0x4000, 0x2000), (0, 0, 0x8000, 0x8000)):
            self.assertIn(b"".join(v.to_bytes(4, "big") for v in record), image)

    def test_worlds(self):
        first = read(os.path.join(self.out, "scenario.xml"), "r")
        self.assertIn('<fault kind="zr-unplug-after" value="3"/>', first)
        self.assertIn('link-bytes-per-second="3125"', first)
        self.assertIn('tones="%s"' % os.path.join(self.out, "tones.bin"), first)
        replug = read(os.path.join(self.out, "scenario-replug.xml"), "r")
        self.assertNotIn("<fault", replug)
        self.assertIn('memory="%s"' % os.path.join(self.out, "dump", "flash.bin"), replug)
        self.assertIn('tones="%s"' % os.path.join(self.out, "replug-tones.bin"), replug)


class GivenRecords(unittest.TestCase):
    def test_one_code_record_past_the_default_image(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "fixture")
            self.assertEqual(gen.main(["--out", out, "--record", "0,0x10000,0x10000"]), 0)
            payload = read(os.path.join(out, "payload.bin"))
            self.assertEqual(len(payload), 0x20000, "the payload reaches to the record's end")
            image = read(os.path.join(out, "image.flash"))
            self.assertIn(b"".join(v.to_bytes(4, "big") for v in (0, 0, 0x10000, 0x10000)), image)
            self.assertNotIn(b"".join(v.to_bytes(4, "big") for v in (1, 0, 0x4000, 0x2000)), image)
            before = read(os.path.join(out, "truth", "pre-state.bin"))
            self.assertEqual(before, b"\xFF" * 0x80000, "no tone area to seed")
            kept = read(os.path.join(out, "truth", "kept.bin"))
            self.assertEqual(kept[0x10000:0x20000], payload[0x10000:])
            self.assertEqual(kept[:0x10000] + kept[0x20000:], b"\xFF" * (0x80000 - 0x10000))


class Refused(unittest.TestCase):
    def test_refused_options(self):
        cases = [
            ("another family", ["--device-id", "0x150001"]),
            ("a replug without an unplug", ["--replug-prefix", "F"]),
            ("an unplug without factory tones", ["--case", "unplug"]),
            ("a prefix too long", ["--prefix", "ABCDE"]),
            ("a version without two minor digits", ["--file-version", "1.5"]),
            ("a device version that is no version", ["--device-version", "new"]),
            ("a record of two fields", ["--record", "0,0x10000"]),
            ("a record at an odd offset", ["--record", "0,1,2"]),
            ("a record past the flash", ["--record", "0,0x70000,0x20000"]),
        ]
        for what, args in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                with contextlib.redirect_stderr(io.StringIO()), self.assertRaises(SystemExit) as exit:
                    gen.main(args + ["--out", os.path.join(folder, "x")])
                self.assertEqual(exit.exception.code, 2)
                self.assertFalse(os.path.exists(os.path.join(folder, "x")))


if __name__ == "__main__":
    unittest.main()
