#!/usr/bin/env python3
"""Tests of tools/gen_stelko_fixture.py and of the secure-element store check
of tools/check_fw_dump.py: the fixture's files agree with each other and with
the layout the device and the server use, the checker passes a store updated
as the server would and names what differs in one that is not, and bad
arguments are refused with a message."""
import contextlib
import hashlib
import io
import json
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_fw_dump  # noqa: E402
import gen_stelko_fixture  # noqa: E402

ESN = 0x0A0B0C0D
ADDRESS = 0x1000
SIZE = 3000


def quiet(function, *arguments):
    out = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
        status = function(*arguments)
    return status, out.getvalue()


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as source:
        return source.read()


class FixtureTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.root.name, "fixture")
        status, output = quiet(gen_stelko_fixture.main, ["--out", self.folder, "--esn", hex(ESN), "--version",
                                                         "2.10b", "--address", hex(ADDRESS), "--size", str(SIZE),
                                                         "--block", "1000", "--per-answer", "2"])
        self.assertEqual(status, 0, output)
        self.store = read(self.folder, "store.bin")
        self.image = read(self.folder, "image.bin")
        self.standin = json.loads(read(self.folder, "standin.json"))
        self.manifest = json.loads(read(self.folder, "manifest.json"))

    def tearDown(self):
        self.root.cleanup()

    def test_the_files_agree_with_the_device_layout_and_each_other(self):
        self.assertEqual(len(self.store), 0x10000)
        self.assertEqual(self.store[0x80D0:0x80D4], ESN.to_bytes(4, "little"))
        # The identity area the server reads to authenticate is not erased.
        self.assertNotEqual(self.store[0:64], b"\xff" * 64)
        self.assertEqual(len(self.image), SIZE)
        running = self.store[ADDRESS:ADDRESS + SIZE]
        self.assertTrue(all(a != b for a, b in zip(running, self.image)))
        device = self.standin["devices"][0]
        self.assertEqual((device["esn"], device["firmware"], device["releases"]), (ESN, "2.10B", ["1100"]))
        for name, write in (("write", "WRTE"), ("write-verified", "WRTV")):
            script = self.standin["scripts"][name]
            self.assertEqual((script["image"], script["address"], script["block"], script["per_answer"],
                              script["write"]), ("image.bin", ADDRESS, 1000, 2, write))
        self.assertEqual(self.standin["access_script"], "write")
        region = self.manifest["regions"][0]
        self.assertEqual((region["address"], region["length"], region["sha256"]),
                         (ADDRESS, SIZE, hashlib.sha256(self.image).hexdigest()))
        self.assertEqual(self.manifest["store_sha256"], hashlib.sha256(self.store).hexdigest())

    def test_firmware_texts(self):
        for version, text in (("1.05", "1.05"), ("2.10b", "2.10B"), ("3.21f", "3.21F"), ("1.00g", "1.00g")):
            self.assertEqual(gen_stelko_fixture.firmware_text(version), text)

    def test_release_texts(self):
        # As the updater's firmware query names a release.
        for version, text in (("1.10", "1100"), ("2.10b", "210b"), ("0.05", "0050"), ("9.99z", "999z")):
            self.assertEqual(gen_stelko_fixture.release_text(version), text)

    def test_no_world_without_a_case(self):
        for name in ("scenario.xml", "scenario-again.xml", "dump", "server-store.bin"):
            self.assertFalse(os.path.exists(os.path.join(self.folder, name)), name)

    def check(self, store):
        dump = os.path.join(self.root.name, "dump")
        os.makedirs(dump, exist_ok=True)
        with open(os.path.join(dump, "store.bin"), "wb") as out:
            out.write(store)
        return quiet(check_fw_dump.main, [self.folder, dump])

    def test_the_store_check(self):
        def updated(change=None):
            store = bytearray(self.store)
            store[ADDRESS:ADDRESS + SIZE] = self.image
            store[0x100:0x110] = bytes(range(16))      # the server's nonce
            store[0x80C6:0x80CA] = b"\x01\x02\x03\x04"  # the device date
            if change:
                change(store)
            return bytes(store)

        def flip(at):
            return lambda store: store.__setitem__(at, store[at] ^ 0x01)

        cases = [
            ("updated as the server would", updated(), 0, "intact"),
            ("not updated", self.store, 1, "firmware: the store at 0x1000 differs"),
            ("a byte of the image flipped after it was written", updated(flip(ADDRESS + SIZE - 1)), 1,
             "first at offset %d" % (SIZE - 1)),
            ("a write past the image", updated(flip(ADDRESS + SIZE)), 1, "untouched bytes"),
            ("the identity area changed", updated(flip(3)), 1, "untouched bytes"),
            ("a store of another size", updated()[:-1], 1, "the device holds 65535 bytes"),
        ]
        for name, store, status, words in cases:
            with self.subTest(name):
                got, output = self.check(store)
                self.assertEqual(got, status, output)
                self.assertIn(words, output)

    def test_a_truth_whose_store_changed_is_unreadable(self):
        with open(os.path.join(self.folder, "store.bin"), "r+b") as store:
            store.write(b"\x00")
        status, output = self.check(self.store)
        self.assertEqual(status, 2)
        self.assertIn("does not match its SHA-256", output)


class CaseTest(unittest.TestCase):
    """The worlds of --case: the device's store in dump/, the case's fault
    in the first world only, the faults landing inside the image."""

    def generate(self, root, case):
        folder = os.path.join(root, case)
        status, output = quiet(gen_stelko_fixture.main, ["--out", folder, "--case", case, "--address", "0x2000",
                                                         "--size", "4096", "--block", "512"])
        self.assertEqual(status, 0, output)
        return folder

    def test_each_case_writes_its_world(self):
        # (case, fault, the script the stand-in runs)
        cases = [
            ("intact", [], "write"),
            ("corrupt-read", [("se-corrupt-read", "44")], "write-verified"),
            ("reboot", [("se-reboot-after", "258")], "write"),
            ("unplug", [("se-unplug-after", "258")], "write"),
            ("flip", [("se-flip", "1025")], "write"),
        ]
        with tempfile.TemporaryDirectory() as root:
            for case, fault, script in cases:
                with self.subTest(case):
                    folder = self.generate(root, case)
                    first = read(folder, "scenario.xml").decode("utf-8")
                    again = read(folder, "scenario-again.xml").decode("utf-8")
                    self.assertEqual(re.findall(r'<fault kind="([^"]+)" value="(\d+)"/>', first), fault)
                    self.assertNotIn("<fault", again)
                    self.assertIn('image="%s"' % os.path.join(folder, "dump", "store.bin"), first)
                    self.assertIn('image="%s"' % os.path.join(folder, "dump-again", "store.bin"), again)
                    self.assertIn('product="0x4650"', first)
                    self.assertIn('esn="0x%08X"' % ESN, first)
                    store = read(folder, "store.bin")
                    self.assertEqual(read(folder, "dump/store.bin"), store)
                    self.assertEqual(read(folder, "server-store.bin"), store)
                    self.assertEqual(json.loads(read(folder, "standin.json"))["access_script"], script)

    def test_the_flip_lands_on_the_image_eighth_byte(self):
        with tempfile.TemporaryDirectory() as root:
            scenario = read(self.generate(root, "flip"), "scenario.xml").decode("utf-8")
            piece = int(re.search(r'kind="se-flip" value="(\d+)"', scenario).group(1))
            self.assertEqual(piece * 8 - 1, 0x2000 + 7)


class BadArgumentsTest(unittest.TestCase):
    def test_each_is_refused_with_its_reason(self):
        cases = [
            (["--esn", "0"], "--esn must be from 1"),
            (["--version", "1.5"], "is not a version"),
            (["--version", "10.05"], "is not a version"),
            (["--address", "0xF000", "--size", "0x2000"], "does not fit the 64 KiB store"),
            (["--address", "0x30", "--size", "16"], "overlaps the identity area"),
            (["--address", "0x100", "--size", "4"], "overlaps the nonce"),
            (["--address", "0x8000", "--size", "0x100"], "overlaps the date"),
            (["--address", "0x80D2", "--size", "8"], "overlaps the ESN"),
            (["--block", "0"], "--block and --per-answer"),
            (["--release", "1.1"], "--release '1.1' is not a version"),
            (["--release", "1.10B"], "is not a version"),
            (["--case", "dropped"], "--case dropped is not one of"),
            (["--case", "flip", "--size", "8"], "--case needs an image of at least 16 bytes"),
        ]
        with tempfile.TemporaryDirectory() as root:
            for arguments, words in cases:
                with self.subTest(" ".join(arguments)):
                    out = os.path.join(root, "never")
                    status, output = quiet(gen_stelko_fixture.main, ["--out", out] + arguments)
                    self.assertEqual(status, 2)
                    self.assertIn(words, output)
                    self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
