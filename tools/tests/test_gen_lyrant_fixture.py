#!/usr/bin/env python3
"""Tests of tools/gen_lyrant_fixture.py and of the guitar's checks in
tools/check_fw_dump.py. The generator's files are read back from the formats
(the flash file's chunks, the guitar's areas, the tone name lines); the
checker is run on dumps made from a generated truth, each with one thing
changed."""
import contextlib
import io
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import check_fw_dump  # noqa: E402
import gen_lyrant_fixture as gen  # noqa: E402

AREAS = {"code": 0x100000, "boot": 0x10000, "user": 0x40000, "factory": 0x40000}


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def chunks(image):
    """(id, data) of the IFF form's chunks, and the form type."""
    assert image[:4] == b"FORM"
    form = image[8:12]
    found = []
    at = 12
    while at < len(image):
        name, size = image[at:at + 4], struct.unpack(">I", image[at + 4:at + 8])[0]
        found.append((name, image[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return form, found


def image_parts(folder):
    """Header word, version word, product id, the dinf records and the payload."""
    form, found = chunks(read(os.path.join(folder, "image.flash")))
    head = next(data for name, data in found if name == b"HEAD")
    records = [struct.unpack(">4I", data) for name, data in found if name == b"dinf"]
    payload = next(data for name, data in found if name == b"data")
    word, version, product = struct.unpack(">3I", head[:12])
    return form, word, version, product, records, payload


def generate(folder, *args):
    out = os.path.join(folder, "fixture")
    with contextlib.redirect_stdout(io.StringIO()):
        assert gen.main(["--out", out] + list(args)) == 0
    return out


def areas(out):
    return {name: read(os.path.join(out, "truth", name + ".bin")) for name in AREAS}


def coded(data):
    """The run-length coding written out plainly: runs of 0x00 and 0xFF as byte and count."""
    out, i = [], 0
    while i < len(data):
        out.append(data[i])
        if data[i] in (0, 0xFF):
            n = 1
            while n < 254 and i + n < len(data) and data[i + n] == data[i]:
                n += 1
            out.append(n)
            i += n
        else:
            i += 1
    return out


class Generated(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def fixture(self, name, *args):
        return generate(os.path.join(self.temp.name, name), *args)

    def test_the_file_holds_one_record_per_part_in_order(self):
        out = self.fixture("file", "--device-id", "0x70000", "--device-version", "1.00", "--file-version", "1.10",
                           "--parts", "code,user,factory,boot")
        form, word, version, product, records, payload = image_parts(out)
        self.assertEqual((form, word, product), (b"QvFF", 0x10000, 0x70000))
        self.assertEqual(version >> 16, 1 << 8 | 1 << 4 | 0, "1.10 is 1.1.0")
        self.assertEqual(payload, read(os.path.join(out, "payload.bin")))
        self.assertEqual([(kind, length) for kind, _, _, length in records],
                         [(0, 3072), (1, 3 * 65536), (2, 50 * 2619), (5, 1024)])
        offsets = [offset for _, _, offset, _ in records]
        self.assertEqual(offsets, [0, 3072, 3072 + 3 * 65536, 3072 + 3 * 65536 + 50 * 2619])

    def test_a_version_letter_goes_into_the_version_word_alone(self):
        common = ["--device-id", "0x70005", "--device-version", "2.00", "--file-version", "2.11", "--brand", "5"]
        plain_out = self.fixture("no-letter", *common)
        for letter in ("c", "d", "z"):
            with self.subTest(letter):
                out = self.fixture("letter-" + letter, *common, "--version-letter", letter)
                parts, plain_parts = image_parts(out), image_parts(plain_out)
                self.assertEqual(parts[2], 2 << 24 | 1 << 20 | 1 << 16 | ord(letter), "2.11 and the letter")
                self.assertEqual(plain_parts[2], 2 << 24 | 1 << 20 | 1 << 16, "no letter: a zero low byte")
                # The letter changes the file's version only: the records, the
                # payload and what the guitar must hold stay the same.
                self.assertEqual(parts[:2] + parts[3:], plain_parts[:2] + plain_parts[3:])
                self.assertEqual(areas(out), areas(plain_out))

    def test_a_wrong_header_leaves_the_guitar_as_it_was(self):
        out = self.fixture("header", "--case", "wrong-header")
        self.assertEqual(image_parts(out)[1], 1)
        for name, area in areas(out).items():
            self.assertEqual(area, b"\x5A" * AREAS[name], name)
        self.assertEqual(read(os.path.join(out, "truth", "names.txt")), b"")

    def test_the_compressed_code_places_its_runs_on_the_chunk_boundaries(self):
        out = self.fixture("compressed", "--device-id", "0x70005", "--device-version", "1.90")
        _, _, _, _, records, payload = image_parts(out)
        code = payload[records[0][2]:records[0][2] + records[0][3]]
        stream = coded(code)
        # A run's byte at 0x3FFF, so its count would fall at 0x4000.
        self.assertIn(stream[0x3FFF], (0x00, 0xFF))
        # A run of zeros whose coding reaches across coded byte 0x8000.
        source_at = code.index(b"\x00" * 600)
        self.assertLess(len(coded(code[:source_at])), 0x8000)
        self.assertGreater(len(coded(code[:source_at + 600])), 0x8000)
        # Compressed segments are stored whole; the guitar's areas hold them.
        held = areas(out)
        for (kind, _, offset, length), area in zip(records, ("code", "user", "factory")):
            self.assertEqual(held[area][:length], payload[offset:offset + length], area)
            self.assertEqual(held[area][length:], b"\xFF" * (AREAS[area] - length), area)

    def test_the_tone_layouts_as_the_guitar_receives_them(self):
        cases = [
            # name, generator args, tone bytes, the image's distance between tones, bank trailer after 20 tones
            ("packed banks", ["--device-id", "0x70000", "--device-version", "1.00", "--file-version", "1.10"],
             3276, None, True),
            ("spaced for a 3.04 file", ["--device-id", "0x70004", "--device-version", "3.00", "--file-version",
                                        "3.04"], 3276, 4096, True),
            ("Acoustic700", ["--device-id", "0x70001", "--device-version", "3.10", "--file-version", "3.20",
                             "--parts", "code,user"], 2841, 4096, False),
            ("Bass705", ["--device-id", "0x70006", "--device-version", "3.10", "--file-version", "3.20",
                         "--parts", "code,user"], 3825, 4096, False),
        ]
        for name, args, size, spacing, banks in cases:
            with self.subTest(name):
                out = self.fixture(name.replace(" ", "-"), *args)
                _, _, _, _, records, payload = image_parts(out)
                user_record = next(r for r in records if r[0] == 1)
                record = payload[user_record[2]:user_record[2] + user_record[3]]
                user = areas(out)["user"]
                for tone in (0, 1, 19, 20, 31):
                    bank, within = divmod(tone, 20)
                    at = tone * size + (bank * 16 if banks else 0)
                    source = tone * spacing if spacing else bank * 65536 + within * 3276
                    self.assertEqual(user[at:at + size], record[source:source + size], tone)
                if banks:
                    for bank in range(3):
                        trailer = user[(bank + 1) * 20 * 3276 + bank * 16:][:16]
                        self.assertEqual(trailer, b"\xFF" * 12 + b"\xFF\x45\xFF" + bytes([bank]), bank)

    def test_names_boot_code_and_sector_erases(self):
        names_out = self.fixture("names", "--device-id", "0x70000", "--device-version", "1.00", "--file-version",
                                 "1.10", "--options", "1", "--parts", "code,factory")
        lines = read(os.path.join(names_out, "truth", "names.txt"), "r").splitlines()
        self.assertEqual(len(lines), 60)
        self.assertEqual(lines[0], "0\tClean - 5" + " " * 9)
        self.assertEqual(lines[4], "4\tClean - 1" + " " * 9)
        self.assertEqual(lines[59], "59\tCustom - 1" + " " * 8)
        self.assertEqual(areas(names_out)["user"], b"\x5A" * AREAS["user"], "kept tones are untouched")

        boot_out = self.fixture("boot", "--device-id", "0x70004", "--device-version", "3.00", "--file-version",
                                "3.10", "--update-mode", "--options", "8000001", "--parts", "code,boot")
        _, _, _, _, records, payload = image_parts(boot_out)
        held = areas(boot_out)
        boot = next(r for r in records if r[0] == 5)
        self.assertEqual(held["boot"][:1024], payload[boot[2]:boot[2] + 1024])
        # Sectors 0x40 to 0x7E of the user tones erased, sector 0x7F as it was.
        self.assertEqual(held["user"][:63 * 4096], b"\xFF" * 63 * 4096)
        self.assertEqual(held["user"][63 * 4096:], b"\x5A" * 4096)
        self.assertEqual(held["factory"], b"\x5A" * AREAS["factory"], "new generation, but no factory record")

    def test_worlds(self):
        out = self.fixture("worlds", "--case", "unplug", "--case-value", "300", "--reboot-ms", "200")
        first = read(os.path.join(out, "scenario.xml"), "r")
        self.assertIn('<fault kind="ly-unplug-after" value="300"/>', first)
        self.assertIn('model="lyrant-guitar" device-id="0x070005" version="1.90"', first)
        self.assertIn('reboot-ms="200"', first)
        self.assertIn('dump="%s"' % os.path.join(out, "dump"), first)
        self.assertNotIn('id="amp"', first)
        again = read(os.path.join(out, "scenario-again.xml"), "r")
        self.assertNotIn("<fault", again)
        osmar = read(os.path.join(self.fixture("osmar", "--through-osmar"), "scenario.xml"), "r")
        self.assertEqual(osmar.count('<platform-port device="Lyrant" source="Lyrant Out" destination="Lyrant In"'), 2)
        self.assertIn('<midi model="identity" device-id="0x030008" version="2.10">', osmar)
        self.assertIn('dump="%s"' % os.path.join(out, "dump-again"), again)


class Refused(unittest.TestCase):
    def test_refused_options(self):
        cases = [
            ("another family", ["--device-id", "0x30008"]),
            ("a part twice", ["--parts", "code,code"]),
            ("an unknown part", ["--parts", "code,presets"]),
            ("a version without two minor digits", ["--file-version", "1.9"]),
            ("a device version that is no version", ["--device-version", "new"]),
            ("older code not in words", ["--device-id", "0x70000", "--code-size", "1000"]),
            ("a header check a member class lacks", ["--device-id", "0x70002", "--case", "wrong-header"]),
            ("a brand past 7 bits", ["--brand", "128"]),
            ("a capital version letter", ["--version-letter", "D"]),
            ("two version letters", ["--version-letter", "cd"]),
            ("a version digit for a letter", ["--version-letter", "1"]),
        ]
        for what, args in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                with contextlib.redirect_stderr(io.StringIO()), self.assertRaises(SystemExit) as exit:
                    gen.main(args + ["--out", os.path.join(folder, "x")])
                self.assertEqual(exit.exception.code, 2)
                self.assertFalse(os.path.exists(os.path.join(folder, "x")))


class Checked(unittest.TestCase):
    """check_fw_dump.py on a guitar's dump made from a generated truth."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.out = generate(cls.temp.name, "--device-id", "0x70000", "--device-version", "1.00", "--file-version",
                           "1.10", "--options", "1", "--parts", "code,factory")

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def run_checker(self, change=None):
        dump = os.path.join(self.temp.name, "dump")
        shutil.rmtree(dump, ignore_errors=True)
        os.makedirs(dump)
        files = {name + ".bin": bytearray(data) for name, data in areas(self.out).items()}
        files["names.txt"] = bytearray(read(os.path.join(self.out, "truth", "names.txt")))
        manifest = {"model": "lyrant-guitar", "large_buffers": False, "large_buffer_switches": 0,
                    "pass_through": True, "events_dropped": 0}
        truth = json.loads(read(os.path.join(self.out, "truth", "manifest.json")))
        if change:
            change(files, manifest, truth)
        for name, data in files.items():
            with open(os.path.join(dump, name), "wb") as f:
                f.write(data)
        with open(os.path.join(dump, "manifest.json"), "w") as f:
            json.dump(manifest, f)
        truth_folder = os.path.join(self.temp.name, "truth")
        shutil.rmtree(truth_folder, ignore_errors=True)
        shutil.copytree(os.path.join(self.out, "truth"), truth_folder)
        with open(os.path.join(truth_folder, "manifest.json"), "w") as f:
            json.dump(truth, f)
        report = io.StringIO()
        with contextlib.redirect_stdout(report), contextlib.redirect_stderr(report):
            status = check_fw_dump.main([truth_folder, dump])
        return status, report.getvalue()

    def test_an_intact_guitar_passes(self):
        self.assertEqual(self.run_checker(), (0, "intact\n"))

    def test_each_fault_is_reported_with_its_cause(self):
        def flip(area, at):
            return lambda files, manifest, truth: files[area + ".bin"].__setitem__(at, files[area + ".bin"][at] ^ 1)

        def names(text):
            return lambda files, manifest, truth: files.__setitem__("names.txt", bytearray(text.encode()))

        cases = [
            ("a code byte", flip("code", 10), "code: the guitar's code area differs"),
            ("a factory byte past the record", flip("factory", 0x30000), "factory: the guitar's factory area"),
            ("a user byte of kept tones", flip("user", 0), "user: the guitar's user area differs"),
            ("an area cut short", lambda files, manifest, truth: files.__setitem__("boot.bin", files["boot.bin"][:9]),
             "boot: the guitar's boot area holds 9 of its 65536 bytes"),
            ("a name changed", lambda files, manifest, truth: files.__setitem__(
                "names.txt", files["names.txt"].replace(b"Rock - 3", b"Rock - 2")), "tone name at 17: 'Rock - 2"),
            ("names missing", names(""), "tone name at 0: None, expected 'Clean - 5"),
            ("a name too many", names(read(os.path.join(self.out, "truth", "names.txt"), "r") + "60\tExtra\n"),
             "tone name at 60: 'Extra', expected None"),
            ("large buffers left on", lambda files, manifest, truth: manifest.update(large_buffers=True),
             "large buffers: left on at the end of the run"),
            ("large buffers never switched", lambda files, manifest, truth: truth.update(large_buffers=True),
             "large buffers: switched 0 times, expected on and then off"),
            ("no pass-through through an amplifier",
             lambda files, manifest, truth: (manifest.update(pass_through=False), truth.update(pass_through=True)),
             "pass-through: False at the end, expected True"),
            ("events dropped", lambda files, manifest, truth: manifest.update(events_dropped=2),
             "event log: 2 events were dropped"),
        ]
        for what, change, cause in cases:
            with self.subTest(what):
                status, report = self.run_checker(change)
                self.assertEqual(status, 1, report)
                self.assertIn(cause, report)

    def test_unreadable_input_answers_2(self):
        cases = [
            ("another model's dump", lambda files, manifest, truth: manifest.update(model="osmar-amp"),
             "the dump of a osmar-amp, not of a lyrant-guitar"),
            ("an area file missing", lambda files, manifest, truth: files.pop("user.bin"), "user.bin"),
            ("a truth file changed", lambda files, manifest, truth: truth["areas"]["code"].update(sha256="0" * 64),
             "code.bin: does not match its SHA-256 in the truth"),
        ]
        for what, change, cause in cases:
            with self.subTest(what):
                status, report = self.run_checker(change)
                self.assertEqual(status, 2, report)
                self.assertIn(cause, report)


if __name__ == "__main__":
    unittest.main()
