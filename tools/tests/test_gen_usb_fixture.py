#!/usr/bin/env python3
"""Tests of tools/gen_usb_fixture.py: for each device the flash file's
payload is what the device takes (decoded here from the device's side), the
store and the world agree with the truth, the checker passes a store updated
as the device would and fails one that is not, and bad arguments are refused
with a message and nothing written."""
import contextlib
import hashlib
import io
import json
import os
import re
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_fw_dump  # noqa: E402
import gen_usb_fixture  # noqa: E402


def quiet(function, *arguments):
    out = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
        status = function(*arguments)
    return status, out.getvalue()


def read(*path):
    with open(os.path.join(*path), "rb") as source:
        return source.read()


def flash_head(image):
    """The product id of the HEAD chunk and the dinf records of an IFF flash file."""
    assert image[:4] == b"FORM"
    at = 12
    product, records = None, []
    while at < len(image):
        name, size = image[at:at + 4], struct.unpack(">I", image[at + 4:at + 8])[0]
        body = image[at + 8:at + 8 + size]
        if name == b"HEAD":
            product = struct.unpack(">I", body[8:12])[0]
        elif name == b"dinf":
            records.append(struct.unpack(">IIII", body))
        at += 8 + size + size % 2
    return product, records


def pl49_take(stream):
    """What the keyboard ends with: the checksum packet kept back by the host,
    the others concatenated as the device's stream."""
    at, checksum, taken = 0, None, b""
    while at < len(stream):
        length = stream[at]
        packet = stream[at + 1:at + 1 + length]
        assert len(packet) == length, "a packet runs past the stream"
        if length == 2 and checksum is None:
            checksum = packet[0] << 8 | packet[1]
        else:
            taken += packet
        at += 1 + length
    word, declared = taken[0] << 8 | taken[1], int.from_bytes(taken[2:6], "big")
    return checksum, word, taken[6:6 + declared]


class FixtureTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.root.cleanup()

    def generate(self, *args):
        folder = os.path.join(self.root.name, "-".join(args))
        status, output = quiet(gen_usb_fixture.main, ["--out", folder] + list(args))
        self.assertEqual(status, 0, output)
        return folder, json.loads(read(folder, "truth", "manifest.json"))

    def test_each_device_takes_the_new_firmware_from_its_file(self):
        for engine, size in (("pl49", 1000), ("floor", 1000), ("lyrant", 1000)):
            with self.subTest(engine=engine):
                folder, truth = self.generate("--engine", engine, "--size", str(size))
                firmware = read(folder, "truth", "firmware.bin")
                payload = read(folder, "image.flash.payload")
                product, records = flash_head(read(folder, "image.flash"))
                self.assertEqual(product, truth["device_id"])
                self.assertEqual(len(firmware), size)
                self.assertEqual(truth["regions"], [{"name": "firmware", "file": "firmware.bin", "address": 0,
                                                     "length": size,
                                                     "sha256": hashlib.sha256(firmware).hexdigest()}])
                if engine == "pl49":
                    self.assertEqual(records, [(0, 0, 0, len(payload))])
                    checksum, word, data = pl49_take(payload)
                    self.assertEqual(data, firmware)
                    self.assertEqual(checksum, sum(firmware) & 0xFFFF)
                    self.assertEqual(word, 0x0105)  # the file's version, 1.05
                    # 1006 bytes in packets of 64: 15 whole ones of eight blocks, then 46 bytes in six.
                    self.assertEqual(truth["blocks"], 15 * 8 + 6)
                elif engine == "lyrant":
                    self.assertEqual(len(payload) % 8, 0)
                    self.assertEqual(int.from_bytes(payload[0:4], "big"), size)
                    self.assertEqual(int.from_bytes(payload[4:6], "big"), sum(firmware) & 0xFFFF)
                    self.assertEqual(payload[6:8], b"\x09\x40")  # 0.94
                    self.assertEqual(payload[8:8 + size], firmware)
                    self.assertEqual(truth["blocks"], 1 + 125)
                else:
                    self.assertEqual(payload, firmware)
                    self.assertEqual(truth["blocks"], 125)

    def test_the_store_and_the_world_agree_with_the_truth(self):
        folder, truth = self.generate("--engine", "lyrant", "--case", "unplug", "--case-block", "7",
                                      "--reboot-ms", "60000")
        store = read(folder, "dump", "store.bin")
        self.assertEqual(store, read(folder, "truth", "store.bin"))
        self.assertEqual(hashlib.sha256(store).hexdigest(), truth["store_sha256"])
        self.assertEqual(store[0x80D0:0x80D4], (1).to_bytes(4, "little"))
        self.assertEqual(store[0xFF00:0xFF02], b"\x00\x93")  # the running 0.93
        firmware = read(folder, "truth", "firmware.bin")
        # The running firmware differs at every byte, so an unwritten byte shows.
        self.assertTrue(all(a != b for a, b in zip(store, firmware)))
        scenario = read(folder, "scenario.xml").decode()
        self.assertIn('model="lyrant-usb-interface"', scenario)
        self.assertIn('reboot-ms="60000"', scenario)
        self.assertIn('image="%s"' % os.path.join(folder, "dump", "store.bin"), scenario)
        self.assertEqual(re.findall(r'<fault kind="([^"]+)" value="(\d+)"/>', scenario), [("se-unplug-after", "7")])
        again = read(folder, "scenario-again.xml").decode()
        self.assertNotIn("<fault", again)
        self.assertIn('image="%s"' % os.path.join(folder, "dump-again", "store.bin"), again)
        self.assertIn('reboot-ms="60000"', again)

    def test_the_checker_passes_only_a_store_updated_as_the_device_would(self):
        folder, truth = self.generate("--engine", "floor")
        firmware = read(folder, "truth", "firmware.bin")
        before = read(folder, "truth", "store.bin")
        updated = firmware + before[len(firmware):]
        flipped = bytearray(updated)
        flipped[500] ^= 0x01
        outside = bytearray(updated)
        outside[0x9000] ^= 0x01
        for name, store, problems in (("updated", updated, 0), ("a bit flipped in the firmware", bytes(flipped), 1),
                                      ("a byte changed outside it", bytes(outside), 1), ("untouched", before, 1)):
            with self.subTest(store=name):
                dump = os.path.join(self.root.name, "dump-" + name)
                os.makedirs(dump)
                with open(os.path.join(dump, "store.bin"), "wb") as out:
                    out.write(store)
                self.assertEqual(len(check_fw_dump.check(os.path.join(folder, "truth"), dump)), problems)

    def test_a_file_for_another_device_expects_the_store_untouched(self):
        folder, truth = self.generate("--engine", "pl49", "--case", "wrong-image")
        product, _ = flash_head(read(folder, "image.flash"))
        self.assertNotEqual(product, truth["device_id"])
        self.assertEqual(truth["regions"], [])
        self.assertEqual(check_fw_dump.check(os.path.join(folder, "truth"), os.path.join(folder, "dump")), [])

    def test_bad_arguments_end_with_a_message_and_write_nothing(self):
        for args, message in (
                (["--engine", "lyrant", "--size", "12"], "--size must be a multiple of 8"),
                (["--engine", "floor", "--size", "0"], "--size takes 1 to"),
                (["--engine", "floor", "--size", str(0x80D1)], "--size takes 1 to"),
                (["--engine", "pl49", "--case", "corrupt-read"], "--case corrupt-read is not for pl49"),
                (["--engine", "floor", "--case", "melted"], "--case melted is not one of"),
                (["--engine", "floor", "--case", "flip", "--case-block", "129"], "names no block"),
                (["--engine", "pl49", "--reboot-ms", "3600001"], "--reboot-ms takes 0 to 3600000"),
                (["--engine", "pl49", "--reboot-ms", "-1"], "--reboot-ms takes 0 to 3600000")):
            with self.subTest(args=args):
                folder = os.path.join(self.root.name, "bad")
                status, output = quiet(gen_usb_fixture.main, ["--out", folder] + args)
                self.assertEqual(status, 2)
                self.assertIn(message, output)
                self.assertFalse(os.path.exists(folder))


if __name__ == "__main__":
    unittest.main()
