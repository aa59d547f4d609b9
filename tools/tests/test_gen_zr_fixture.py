#!/usr/bin/env python3
"""Tests of tools/gen_zr_fixture.py, read back from the formats as its
docstring gives them: the tone memory and its listing, the flash truth of an
update that keeps the tones, the code images with their truth and fault
worlds, the worlds, and the options it refuses; and the ZR flash part of
tools/check_fw_dump.py on dumps made from a generated truth."""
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

import check_fw_dump  # noqa: E402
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


class ToneAreas(unittest.TestCase):
    """An image of another tone layout, and the flash after the device's
    tones were carried into its tone area A."""

    def test_carried_flash_by_device_layout(self):
        # The device's version, and tone numbers in and out of its layout.
        cases = [("1.02", (0x00, 0x60, 0x80, 0xBF), (0x61, 0x7F, 0xC0, 0x108, 0x12A)),
                 ("2.10", (0x00, 0x7F, 0xC0, 0x108), (0x109, 0x12A)),
                 ("2.15", (0x00, 0x108, 0x12A), ())]
        for device_version, inside, outside in cases:
            with self.subTest(device_version), tempfile.TemporaryDirectory() as folder:
                out = os.path.join(folder, "fixture")
                self.assertEqual(gen.main(["--out", out, "--prefix", "L", "--image", "tone-areas",
                                           "--device-version", device_version, "--file-version", "2.20"]), 0)
                payload = read(os.path.join(out, "payload.bin"))
                before = read(os.path.join(out, "truth", "pre-state.bin"))
                carried = read(os.path.join(out, "truth", "carried.bin"))
                memory = read(os.path.join(out, "tones.bin"))
                self.assertEqual(len(payload), 0x80000)
                self.assertEqual(carried[:0x4000], payload[:0x4000])
                self.assertEqual(carried[0x8000:0x10000], payload[0x8000:0x10000])
                self.assertEqual(carried[0x4000:0x8000], before[0x4000:0x8000], "no record: the pre-state")
                self.assertEqual(carried[0x70000:], b"\xFF" * 0x10000, "area B erased as in the image")
                for area in (0x60000, 0x70000):
                    self.assertNotEqual(before[area:area + 0x10000], b"\xFF" * 0x10000, "nothing to overwrite")
                for tone in inside:
                    at = 0x60000 + tone * TONE_BYTES
                    self.assertEqual(carried[at:at + TONE_BYTES], memory[tone * TONE_BYTES:(tone + 1) * TONE_BYTES])
                for tone in outside:
                    at = 0x60000 + tone * TONE_BYTES
                    self.assertEqual(carried[at:at + 16], ("IMG-tone-%03d" % tone).encode().ljust(16, b"\0"))
                end = 0x60000 + TONES * TONE_BYTES
                self.assertEqual(carried[end:0x70000], b"\xFF" * (0x70000 - end))
                image = read(os.path.join(out, "image.flash"))
                for record in ((2, 0, 0x60000, 0x10000), (2, 0, 0x70000, 0x10000)):
                    self.assertIn(b"".join(v.to_bytes(4, "big") for v in record), image)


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
            ("an unknown image map", ["--image", "both"]),
            ("a record of two fields", ["--record", "0,0x10000"]),
            ("a record at an odd offset", ["--record", "0,1,2"]),
            ("a record past the flash", ["--record", "0,0x70000,0x20000"]),
            ("records with the tone-areas image", ["--image", "tone-areas", "--record", "0,0,0x10"]),
            ("records with the code image", ["--image", "code", "--record", "0,0,0x10"]),
            ("factory tones with a code image", ["--image", "code", "--case", "unplug", "--replug-prefix", "F"]),
            ("a code fault with the kept image", ["--case", "flip"]),
            ("an options word with the tone-areas image", ["--image", "tone-areas", "--options", "1"]),
            ("a fault value of 0", ["--image", "code", "--case", "flip", "--case-value", "0"]),
        ]
        for what, args in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                with contextlib.redirect_stderr(io.StringIO()), self.assertRaises(SystemExit) as exit:
                    gen.main(args + ["--out", os.path.join(folder, "x")])
                self.assertEqual(exit.exception.code, 2)
                self.assertFalse(os.path.exists(os.path.join(folder, "x")))


SECTOR_ENDS = [0x4000, 0x6000, 0x8000, 0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000, 0x80000]


def dinf_records(image):
    """The (type, value, offset, length) records of a "QvFF" image, in order."""
    records = []
    at = image.find(b"dinf")
    while at >= 0:
        records.append(tuple(int.from_bytes(image[at + 8 + 4 * i:at + 12 + 4 * i], "big") for i in range(4)))
        at = image.find(b"dinf", at + 24)
    return records


def fixture(folder, *args):
    out = os.path.join(folder, "fixture")
    assert gen.main(["--out", out] + list(args)) == 0
    return out


class CodeImages(unittest.TestCase):
    """The flash after a code update, worked out here from the images and the
    device's sectors: (start, end, what the range holds)."""

    def check_flash(self, out, rows):
        payload = read(os.path.join(out, "payload.bin"))
        before = read(os.path.join(out, "truth", "pre-state.bin"))
        flash = read(os.path.join(out, "truth", "flash.bin"))
        self.assertEqual(len(flash), 0x80000)
        self.assertNotIn(0xFF, before, "old firmware reads erased somewhere")
        sources = {"image": payload, "pre-state": before, "erased": b"\xFF" * 0x80000}
        at = 0
        for start, end, source in rows:
            with self.subTest(hex(start)):
                self.assertEqual(start, at, "the rows cover the flash")
                self.assertEqual(flash[start:end], sources[source][start:end], source)
                if source == "image":
                    words = [payload[i:i + 2] for i in range(start, end, 2)]
                    self.assertNotIn(b"\xFF\xFF", words, "a written word reads erased")
            at = end
        self.assertEqual(at, 0x80000)

    def test_the_flash_after_a_code_update_by_image_and_options(self):
        code_kept = [(0, 0x4000, "image"), (0x4000, 0x6000, "pre-state"), (0x6000, 0x8000, "pre-state"),
                     (0x8000, 0x10000, "image"), (0x10000, 0x10104, "image"), (0x10104, 0x20000, "erased"),
                     (0x20000, 0x30000, "erased"), (0x30000, 0x80000, "pre-state")]
        code_written = [(0, 0x6000, "image")] + code_kept[2:]
        default_map = [(0, 0x50000, "image"), (0x50000, 0x60000, "erased"), (0x60000, 0x70000, "image"),
                       (0x70000, 0x80000, "erased")]
        default_kept = [(0, 0x4000, "image"), (0x4000, 0x8000, "pre-state"), (0x8000, 0x50000, "image"),
                        (0x50000, 0x60000, "erased"), (0x60000, 0x80000, "pre-state")]
        expects = {"image": "written", "pre-state": "untouched", "erased": "empty"}
        cases = [("code", "1", code_kept, [(4, 0, 0, 0x4000), (1, 0, 0x4000, 0x2000), (0, 0, 0x8000, 0x8000),
                                           (0, 0, 0x10000, 0x104), (3, 0, 0x20000, 0x10000)]),
                 ("code", "0", code_written, None),
                 ("default-map", "0", default_map, []),
                 ("default-map", "1", default_kept, [])]
        for image_map, options, rows, records in cases:
            with self.subTest(image_map + " " + options), tempfile.TemporaryDirectory() as folder:
                out = fixture(folder, "--image", image_map, "--options", options, "--device-id", "0x30004")
                self.check_flash(out, rows)
                image = read(os.path.join(out, "image.flash"))
                if records is not None:
                    self.assertEqual(dinf_records(image), records)
                manifest = json.loads(read(os.path.join(out, "truth", "manifest.json")))
                self.assertEqual((manifest["device"], manifest["device_id"], manifest["sent"],
                                  manifest["erases_lost"]), ("zr-flash", 0x30004, True, 0))
                # Each segment's expectation is that of the row holding its start.
                for segment in manifest["segments"]:
                    row = next(r for r in rows if r[0] <= segment["address"] < r[1])
                    self.assertEqual(segment["expect"], expects[row[2]], hex(segment["address"]))
                    self.assertIn(segment["address"] + segment["length"], SECTOR_ENDS + [0x10104])
                self.assertEqual(len(manifest["segments"]), 5 if image_map == "code" else 11)
                self.assertNotIn("<fault", read(os.path.join(out, "scenario.xml"), "r"))

    def test_fault_worlds_and_the_world_without_them(self):
        cases = [("erase-lost", "2", '<fault kind="zr-erase-lost" value="2"/>'),
                 ("ping-corrupt", "1", '<fault kind="zr-ping-corrupt" value="1"/>'),
                 ("unplug", "200", '<fault kind="zr-unplug-after" value="200"/>'),
                 ("reboot", "200", '<fault kind="zr-reboot-after" value="200"/>'),
                 ("flip", "5", '<fault kind="zr-flip" value="5"/>'),
                 ("wrong-image", "1", None)]
        for case, value, fault in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as folder:
                out = fixture(folder, "--image", "code", "--case", case, "--case-value", value, "--reboot-ms", "300")
                first = read(os.path.join(out, "scenario.xml"), "r")
                self.assertEqual(first.count("<fault"), 1 if fault else 0)
                if fault:
                    self.assertIn(fault, first)
                self.assertEqual('reboot-ms="300"' in first, case == "reboot")
                self.assertIn('memory="%s"' % os.path.join(out, "truth", "pre-state.bin"), first)
                again = read(os.path.join(out, "scenario-again.xml"), "r")
                self.assertNotIn("<fault", again)
                self.assertIn('memory="%s"' % os.path.join(out, "dump", "flash.bin"), again)
                self.assertIn('dump="%s"' % os.path.join(out, "dump-again"), again)
                manifest = json.loads(read(os.path.join(out, "truth", "manifest.json")))
                self.assertEqual(manifest["erases_lost"], 2 if case == "erase-lost" else 0)
                self.assertEqual(manifest["sent"], case != "wrong-image")
                again_manifest = json.loads(read(os.path.join(out, "truth-again", "manifest.json")))
                self.assertEqual(again_manifest["erases_lost"], 0)
                for key in ("flash", "pre_state", "image"):
                    entry = again_manifest[key]
                    data = read(os.path.join(out, "truth-again", entry["file"]))
                    self.assertEqual(hashlib.sha256(data).hexdigest(), entry["sha256"], key)
                    self.assertEqual(entry["sha256"], manifest[key]["sha256"], key)
                image = read(os.path.join(out, "image.flash"))
                head = image.find(b"HEAD")
                self.assertEqual(int.from_bytes(image[head + 16:head + 20], "big"),
                                 0x30005 if case == "wrong-image" else 0x30002)
                before = read(os.path.join(out, "truth", "pre-state.bin"))
                flash = read(os.path.join(out, "truth", "flash.bin"))
                self.assertEqual(flash == before, case == "wrong-image", "nothing sent leaves the pre-state")


class CheckZRFlash(unittest.TestCase):
    """The checker on a dump of the code image's update kept the tones,
    made by hand from the truth and changed one thing a case."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.out = fixture(cls.temp.name, "--image", "code", "--options", "1")
        cls.flash = read(os.path.join(cls.out, "truth", "flash.bin"))

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def events(self):
        """An intact run's incoming events: test mode, then each written or empty segment erased and written."""
        events = [{"dir": "in", "op": "identity-inquiry"}, {"dir": "out", "op": "identity-reply"},
                  {"dir": "in", "op": "test-mode"}]
        number = 0
        for start, length, words in ((0, 0x4000, 0x2000), (0x8000, 0x8000, 0x4000), (0x10000, 0x10000, 0x82),
                                     (0x20000, 0x10000, 0)):
            events.append({"dir": "in", "op": "erase", "address": start, "length": length})
            for at in range(0, words, 64):
                number += 1
                events.append({"dir": "in", "op": "data", "number": number, "address": start + 2 * at,
                               "words": min(64, words - at)})
        return events

    def run_check(self, flash=None, events=None, manifest=None, truth=None):
        folder = tempfile.mkdtemp(dir=self.temp.name)
        dump = os.path.join(folder, "dump")
        os.makedirs(dump)
        with open(os.path.join(dump, "flash.bin"), "wb") as out:
            out.write(self.flash if flash is None else flash)
        with open(os.path.join(dump, "events.jsonl"), "w") as out:
            out.write("".join(json.dumps(e) + "\n" for e in (self.events() if events is None else events)))
        with open(os.path.join(dump, "manifest.json"), "w") as out:
            json.dump(dict({"model": "zr-flash", "events_dropped": 0}, **(manifest or {})), out)
        truth_folder = os.path.join(self.out, "truth")
        if truth is not None:
            truth_folder = os.path.join(folder, "truth")
            os.makedirs(truth_folder)
            original = json.loads(read(os.path.join(self.out, "truth", "manifest.json")))
            for key in ("flash", "pre_state", "image"):
                original[key]["file"] = os.path.join(self.out, "truth", original[key]["file"])
            with open(os.path.join(truth_folder, "manifest.json"), "w") as out:
                json.dump(truth(original), out)
        output = io.StringIO()
        with contextlib.redirect_stdout(output), contextlib.redirect_stderr(output):
            code = check_fw_dump.main([truth_folder, dump])
        return code, output.getvalue()

    def test_an_intact_dump_passes(self):
        self.assertEqual(self.run_check(), (0, "intact\n"))

    def test_each_fault_is_reported_with_its_cause(self):
        def changed(at, value):
            flash = bytearray(self.flash)
            flash[at] = value
            return bytes(flash)

        def without_erase(address):
            return [e for e in self.events() if not (e["op"] == "erase" and e["address"] == address)]

        def with_event(event, at=3):
            events = self.events()
            events.insert(at, event)
            return events

        def nothing_sent(truth):
            return dict(truth, sent=False)

        cases = [
            ("a written word stored wrong", {"flash": changed(0x8002, 0x00)}, "segment 0x8000 (written): the flash"),
            ("the kept tone area erased", {"flash": changed(0x4000, 0xFF)}, "segment 0x4000 (untouched)"),
            ("the empty segment not erased", {"flash": changed(0x2FFFF, 0x12)}, "segment 0x20000 (empty)"),
            ("the rest of a sector not erased", {"flash": changed(0x10104, 0x00)}, "flash outside the segments"),
            ("a sector nothing writes changed", {"flash": changed(0x40000, 0xFF)}, "flash outside the segments"),
            ("a flash of another size", {"flash": self.flash[:-2]}, "flash: the device holds 524286 bytes"),
            ("data stored without its erase", {"events": without_erase(0x8000)},
             "data message 129: stored at 0x8000, in flash not erased before it"),
            ("data before its erase", {"events": with_event({"dir": "in", "op": "data", "number": 0,
                                                               "address": 0x8000, "words": 1})},
             "data message 0: stored at 0x8000, in flash not erased before it"),
            ("a message refused", {"events": with_event({"dir": "in", "op": "data", "number": 0,
                                                          "refused": "not-in-test-mode"}, at=2)},
             "1 messages were refused, the first (data) as not-in-test-mode"),
            ("an erase lost where none was", {"events": with_event({"dir": "in", "op": "erase", "address": 0,
                                                                     "lost": True})},
             "erases lost: the device dropped 1, expected 0"),
            ("flash messages where nothing may be sent", {"truth": nothing_sent},
             "flash messages: 392 received, the first test-mode, expected none"),
            ("events dropped", {"manifest": {"events_dropped": 3}},
             "event log: 3 events were dropped, so it is incomplete"),
        ]
        for what, change, cause in cases:
            with self.subTest(what):
                code, output = self.run_check(**change)
                self.assertEqual(code, 1, output)
                self.assertIn(cause, output)

    def test_a_lost_erase_the_truth_expects_passes(self):
        events = self.events()
        events.insert(3, {"dir": "in", "op": "erase", "address": 0, "lost": True})
        self.assertEqual(self.run_check(events=events, truth=lambda t: dict(t, erases_lost=1)), (0, "intact\n"))

    def test_unreadable_truth_answers_2_with_the_reason(self):
        def segment(index, **fields):
            def change(truth):
                truth["segments"][index].update(fields)
                return truth
            return change

        cases = [
            ("a flash file that fails its SHA-256", lambda t: dict(t, flash=dict(t["flash"], sha256="00" * 32)),
             "does not match its SHA-256"),
            ("an expectation that is none", segment(0, expect="kept"), "not written, empty or untouched"),
            ("a segment past the flash", segment(4, address=0x7FFF0), "lies outside the flash or the image"),
            ("a segment the truth's flash contradicts", segment(1, expect="written"),
             "segment 0x4000 is not written in the truth's flash"),
            ("an empty segment whose erase cannot show", lambda t: dict(t, pre_state=t["flash"]),
             "segment 0x20000 reads erased before the update: its erase cannot show"),
        ]
        for what, truth, cause in cases:
            with self.subTest(what):
                code, output = self.run_check(truth=truth)
                self.assertEqual(code, 2, output)
                self.assertIn(cause, output)


if __name__ == "__main__":
    unittest.main()
