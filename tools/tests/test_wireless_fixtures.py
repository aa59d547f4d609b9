#!/usr/bin/env python3
"""Tests of tools/gen_wireless_fixture.py --unit and of the wireless units'
checks in tools/check_fw_dump.py: the generator's fixture against a dump
made from its own truth, each case changing one thing of an intact dump."""
import contextlib
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from xml.etree import ElementTree

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, TOOLS)
import check_fw_dump  # noqa: E402
import gen_wireless_fixture  # noqa: E402

ERROR_LINE = "  PROGRAMMING   |     ERROR      "
DONE_LINE = "FPGA PROGRAMMING|   SUCCESSFUL!  "


def generate(folder, *arguments):
    subprocess.run([sys.executable, os.path.join(TOOLS, "gen_wireless_fixture.py"), "--out", folder] +
                   list(arguments), check=True)


def intact_dump(folder):
    """The dump the unit writes when it took everything: its truth's memories."""
    with open(os.path.join(folder, "truth", "manifest.json")) as stream:
        manifest = json.load(stream)
    for suffix, entry in manifest["memories"].items():
        shutil.copy(os.path.join(folder, "truth", entry["file"]), os.path.join(folder, "dump", "unit." + suffix))
    return manifest


def check(folder):
    out = io.StringIO()
    err = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = check_fw_dump.main([os.path.join(folder, "truth"), os.path.join(folder, "dump")])
    return status, out.getvalue() + err.getvalue()


def change_byte(path, at):
    with open(path, "r+b") as stream:
        stream.seek(at)
        byte = stream.read(1)[0]
        stream.seek(at)
        stream.write(bytes([byte ^ 0x01]))


class GeneratorTest(unittest.TestCase):
    def test_crc_and_scrambling_are_the_units(self):
        self.assertEqual(gen_wireless_fixture.crc32_bzip2(b"123456789"), 0xFC891918)
        plain = bytes(range(256)) * 3
        self.assertNotEqual(gen_wireless_fixture.scramble(plain), plain)
        self.assertEqual(gen_wireless_fixture.scramble(gen_wireless_fixture.scramble(plain)), plain)

    def test_blocks_carry_their_sizes_and_crcs(self):
        block = gen_wireless_fixture.update_block(b"\x01" * 50)
        self.assertEqual(len(block), 32 + 50 + 4)
        self.assertEqual(struct.unpack("<I", block[-4:])[0], gen_wireless_fixture.crc32_bzip2(block[32:-4]))
        logic = gen_wireless_fixture.logic_block(b"\x02" * 20, b"\x03" * 5, 0x4000)
        address, first, second = struct.unpack(">III", logic[20:32])
        self.assertEqual((address, first, second), (0x4000, 20, 5))
        self.assertEqual(len(logic), 32 + 20 + 4 + 5 + 4)
        self.assertEqual(struct.unpack(">I", logic[52:56])[0], gen_wireless_fixture.crc32_bzip2(logic[32:52]))

    def test_each_unit_kind_names_its_memories_and_model(self):
        rows = [
            ("receiver with FPGA", ["--unit", "0x190004", "--fpga-bytes", "1500"], "wl-r63", "0x01A0",
             {"mcu", "fpga1", "fpga2"}),
            ("controller", ["--unit", "0x190014", "--mcu-bytes", "2780"], "wl-r63", "0x01A0", {"mcu"}),
            ("second generation", ["--unit", "0x190017", "--mcu-bytes", "2900", "--logic-bytes", "40,17"],
             "arclink-r19", "0x01B4", {"mcu", "F1", "F2"}),
            ("link unit", ["--unit", "0x19001D", "--logic-bytes", "40,17"], "arclink-r19", "0x01B4",
             {"G1", "G2"}),
        ]
        for name, arguments, model, product, memories in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                generate(root, *arguments)
                manifest = intact_dump(root)
                self.assertEqual(manifest["device"], model)
                self.assertEqual(set(manifest["memories"]), memories)
                with open(os.path.join(root, "scenario.xml")) as stream:
                    scenario = stream.read()
                self.assertIn('model="%s"' % model, scenario)
                self.assertIn('product="%s"' % product, scenario)
                self.assertEqual(check(root), (0, "intact\n"))

    def test_an_auxiliary_image_is_the_last_block_and_the_unit_knows_it(self):
        with tempfile.TemporaryDirectory() as root:
            generate(root, "--unit", "0x190006", "--controller-mode", "3", "--aux-bytes", "2452")
            aux = gen_wireless_fixture.image("aux_190006", 2452)
            with open(os.path.join(root, "image.wuf"), "rb") as stream:
                wuf = stream.read()
            # Its dinf record (type, value, offset, length) comes last.
            records = [struct.unpack(">IIII", wuf[at + 8:at + 24]) for at in range(len(wuf) - 24)
                       if wuf[at:at + 4] == b"dinf"]
            self.assertEqual(records[-1][0:2], (5, 0x02000000))
            self.assertEqual(records[-1][3], len(aux))
            with open(os.path.join(root, "scenario.xml")) as stream:
                scenario = stream.read()
            self.assertIn('remote-aux-image="%s"' % aux[140:148].hex().upper(), scenario)
            self.assertIn('remote-aux-version-after="02000000"', scenario)
            intact_dump(root)
            self.assertEqual(check(root), (0, "intact\n"))

    def test_the_beltpack_is_listed_and_updated_as_the_transmitter_it_becomes(self):
        # unit and arguments; the file's product; the class and type code the
        # remote unit turns to with its auxiliary image (None: it stays).
        rows = [
            ("beltpack with its auxiliary image", "0x190015", ["--aux-bytes", "2452"], 0x190001,
             ("transmitter", "0x64")),
            ("beltpack without one", "0x190015", [], 0x190001, None),
            ("a transmitter stays itself", "0x190006", ["--aux-bytes", "2452"], 0x190006, None),
        ]
        for name, unit, more, product, after in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                generate(root, "--unit", unit, "--controller-mode", "2", "--release", "66", *more)
                with open(os.path.join(root, "image.wuf"), "rb") as stream:
                    wuf = stream.read()
                head = wuf.index(b"HEAD") + 8
                self.assertEqual(struct.unpack(">I", wuf[head + 8:head + 12])[0], product)
                scenario = ElementTree.parse(os.path.join(root, "scenario.xml")).getroot().find("device/hid")
                self.assertEqual(scenario.get("remote-type-code"), "0x%02X" % ord(
                    gen_wireless_fixture.FIRST_CODES[int(unit, 0)]))
                self.assertEqual((scenario.get("remote-unit-class-after"), scenario.get("remote-type-code-after")),
                                 after or (None, None))
                # The release list offers the file under the id the program
                # lists the unit as.
                release = ElementTree.parse(os.path.join(root, "releases.xml")).getroot().find(
                    "softwaredef_list/softwaredef/release_list/release")
                self.assertEqual(release.get("id"), "66")
                self.assertEqual(release.findtext("filename"), "image.wuf")
                self.assertEqual(release.find("hardware_list/hardware").get("midi_id"), "0x%08X" % product)
                intact_dump(root)
                self.assertEqual(check(root), (0, "intact\n"))

    def test_a_fixture_written_again_keeps_no_dump_of_an_earlier_run(self):
        with tempfile.TemporaryDirectory() as root:
            generate(root, "--unit", "0x190004")
            intact_dump(root)
            os.makedirs(os.path.join(root, "dump-again"), exist_ok=True)
            shutil.copy(os.path.join(root, "dump", "unit.mcu"), os.path.join(root, "dump-again", "unit.mcu"))
            generate(root, "--unit", "0x190004")
            self.assertEqual(os.listdir(os.path.join(root, "dump")), [])
            self.assertEqual(os.listdir(os.path.join(root, "dump-again")), [])

    def test_faults_go_to_the_first_scenario_only(self):
        with tempfile.TemporaryDirectory() as root:
            generate(root, "--unit", "0x190004", "--fault", "wl-drop-answer:3", "--link-bytes-per-second", "64000")
            with open(os.path.join(root, "scenario.xml")) as stream:
                first = stream.read()
            with open(os.path.join(root, "scenario-again.xml")) as stream:
                again = stream.read()
            self.assertIn('<fault kind="wl-drop-answer" value="3"/>', first)
            self.assertNotIn("<fault", again)
            self.assertIn("dump-again", again)
            self.assertIn('link-bytes-per-second="64000"', again)

    def test_the_controller_truths_hold_the_images_the_program_loads(self):
        # The controller's memory holds an image's body after its 140-byte
        # header, padded with 0xFF to whole pages of 264 bytes.
        def memory(path, skip):
            with open(path, "rb") as stream:
                body = stream.read()[skip:]
            return body + b"\xff" * (-len(body) % 264)

        with tempfile.TemporaryDirectory() as root:
            images = os.path.join(root, "images")
            restore = os.path.join(images, "R63RXMCURestore.bin")
            subprocess.run([sys.executable, os.path.join(TOOLS, "gen_wireless_fixture.py"), "--builtin", images,
                            "--restore", restore, "--truths", os.path.join(root, "truth")], check=True)
            with open(restore, "rb") as stream:
                restore_file = stream.read()
            # The restore file's one block is its whole tail: the image.
            restore_image = restore_file[len(restore_file) - 140 - 264 * 40:]
            self.assertEqual(restore_image[:4], b"QVWL")
            memories = {
                "passthru-tx": memory(os.path.join(images, "wl_passthru_tx.bin"), 140),
                "passthru-rx": memory(os.path.join(images, "wl_passthru_rx.bin"), 140),
                "restore": restore_image[140:],
            }
            for truth, held in memories.items():
                for other, other_held in memories.items():
                    with self.subTest(truth=truth, dump=other):
                        dump = os.path.join(root, "dump-%s-%s" % (truth, other))
                        os.makedirs(dump)
                        with open(os.path.join(dump, "unit.mcu"), "wb") as stream:
                            stream.write(other_held)
                        out = io.StringIO()
                        with contextlib.redirect_stdout(out):
                            status = check_fw_dump.main([os.path.join(root, "truth", truth), dump])
                        self.assertEqual(status, 0 if other == truth else 1, out.getvalue())


class WirelessCheckTest(unittest.TestCase):
    def test_each_fault_is_reported_with_its_cause(self):
        def missing(root):
            os.remove(os.path.join(root, "dump", "unit.mcu"))

        def changed(root):
            change_byte(os.path.join(root, "dump", "unit.mcu"), 300)

        def short(root):
            with open(os.path.join(root, "dump", "unit.fpga1"), "r+b") as stream:
                stream.truncate(1000)

        def passes_differ(root):
            # Both passes wrong, the same in neither.
            change_byte(os.path.join(root, "dump", "unit.fpga1"), 10)
            change_byte(os.path.join(root, "dump", "unit.fpga2"), 20)

        def ends_on_error(root):
            with open(os.path.join(root, "dump", "unit.display"), "w") as stream:
                stream.write(DONE_LINE + "\n" + ERROR_LINE + "\n")

        rows = [
            ("a memory never written", missing, "mcu: the unit never wrote it"),
            ("a byte differs", changed, "mcu: "),
            ("a pass cut short", short, "fpga1: the unit's fpga1 holds 1000 of its 1500 bytes"),
            ("the passes differ", passes_differ, "fpga: the second pass does not hold what the first wrote"),
            ("the display ends on the error", ends_on_error, "display: the unit's last message is the programming error"),
        ]
        for name, change, line in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                generate(root, "--unit", "0x190004", "--fpga-bytes", "1500")
                intact_dump(root)
                change(root)
                status, output = check(root)
                self.assertEqual(status, 1, output)
                self.assertIn(line, output)

    def test_a_second_generation_unit_left_mid_update_is_incomplete(self):
        # What an unplug leaves: the MCU cut at a whole page, or a logic part
        # whose refresh never came and so was never written.
        def mcu_cut(root):
            with open(os.path.join(root, "dump", "unit.mcu"), "r+b") as stream:
                stream.truncate(264 * 5)

        def logic_unwritten(root):
            for memory in ("mcu", "F1", "F2"):
                os.remove(os.path.join(root, "dump", "unit." + memory))

        rows = [
            ("the MCU cut at its fifth page", mcu_cut, ["mcu: the unit's mcu holds 1320 of its 2852 bytes"]),
            ("nothing after the logic part", logic_unwritten,
             ["F1: the unit never wrote it", "F2: the unit never wrote it", "mcu: the unit never wrote it"]),
        ]
        for name, change, lines in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                generate(root, "--unit", "0x190016", "--mcu-bytes", "2900", "--logic-bytes", "100,33",
                         "--fault", "r19-unplug-after:15")
                intact_dump(root)
                change(root)
                status, output = check(root)
                self.assertEqual(status, 1, output)
                for line in lines:
                    self.assertIn(line, output)
                self.assertIn("not intact: %d problems" % len(lines), output)

    def test_an_error_before_the_last_message_passes(self):
        with tempfile.TemporaryDirectory() as root:
            generate(root, "--unit", "0x190004")
            intact_dump(root)
            with open(os.path.join(root, "dump", "unit.display"), "w") as stream:
                stream.write(ERROR_LINE + "\n" + DONE_LINE + "\n")
            self.assertEqual(check(root), (0, "intact\n"))

    def test_a_truth_file_that_does_not_match_its_sha_is_unreadable(self):
        with tempfile.TemporaryDirectory() as root:
            generate(root, "--unit", "0x190004")
            intact_dump(root)
            change_byte(os.path.join(root, "truth", "mcu.bin"), 0)
            status, output = check(root)
            self.assertEqual(status, 2)
            self.assertIn("does not match its SHA-256", output)


if __name__ == "__main__":
    unittest.main()
