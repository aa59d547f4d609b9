#!/usr/bin/env python3
"""Tests of tools/gen_midi_fixture.py for the PDX, the older KEL devices
(vexkelflash, minikel) and TesselLive: the message forms in the blocks, the
truth and the scenario each engine's fixture gets, and the options it
refuses. With QVSIM_CHECK set to the scenario checker, every case's
scenario of these engines must also load."""
import json
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "gen_midi_fixture.py")
sys.path.insert(0, os.path.join(HERE, ".."))
import gen_midi_fixture  # noqa: E402

ENGINES = ("pdx", "vexkelflash", "minikel", "tessellive")


def generate(folder, *args):
    return subprocess.run([sys.executable, GENERATOR, "--out", folder] + list(args), capture_output=True, text=True)


def messages(stream):
    """The whole F0 ... F7 messages of a block, in order."""
    found = []
    start = stream.find(b"\xF0")
    while start >= 0:
        end = stream.find(b"\xF7", start)
        if end < 0:
            break
        found.append(stream[start:end + 1])
        start = stream.find(b"\xF0", end)
    return found


class Fixture:
    def __init__(self, folder):
        self.folder = folder
        with open(os.path.join(folder, "truth", "manifest.json")) as source:
            self.truth = json.load(source)
        self.scenario = ElementTree.parse(os.path.join(folder, "scenario.xml")).getroot()
        self.midi = self.scenario.find("device/midi")
        self.port = self.midi.find("platform-port")

    def read(self, *path):
        with open(os.path.join(self.folder, *path), "rb") as source:
            return source.read()

    def region(self, name):
        return next(region for region in self.truth["regions"] if region["name"] == name)


class GenMidiFixtureKelPdxTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.root.cleanup()

    def fixture(self, *args):
        folder = os.path.join(self.root.name, "fixture")
        run = generate(folder, *args)
        self.assertEqual(run.returncode, 0, run.stderr)
        return Fixture(folder)

    def test_older_kel_fixtures_use_the_older_form_in_boot_code(self):
        for engine, device_id, port in (("vexkelflash", 0x500, ("Flash In", "Flash Out")),
                                        ("minikel", 0x600, ("Mini KEL", "Mini KEL"))):
            with self.subTest(engine):
                fixture = self.fixture("--engine", engine, "--block", "0:300", "--block", "2:100",
                                       "--data-bytes", "50")
                data = messages(fixture.read("blocks", "0.syx"))
                self.assertEqual(len(data), 6)
                for message in data:
                    self.assertEqual(message[:6], bytes([0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x60]))
                    self.assertEqual(len(message), 12 + 2 * message[10])
                self.assertEqual(data[1][6:10], bytes([0, 0, 0, 50]), "the address, 7 bits a byte")
                self.assertEqual(fixture.truth["form"], "kel")
                self.assertEqual(fixture.truth["handshake"], [])
                self.assertEqual(fixture.truth["expected_final_mode"], "boot")
                self.assertEqual({r["expected"] for r in fixture.truth["regions"] if r["kind"] != "gap"}, {"boot"})
                self.assertEqual(fixture.midi.get("device-id"), "0x%06X" % device_id)
                self.assertEqual(fixture.midi.get("update-mode"), "true")
                self.assertEqual((fixture.port.get("destination"), fixture.port.get("source")), port)
                self.assertEqual(fixture.truth["port"], {"destination": port[0], "source": port[1]})

    def test_mode_messages_inside_a_kel_image_surround_each_block(self):
        fixture = self.fixture("--engine", "vexkelflash", "--block", "0:100", "--block", "3:100", "--mode-in-image")
        for block in ("0.syx", "1.syx"):
            found = messages(fixture.read("blocks", block))
            self.assertEqual(found[0], bytes([0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x5D, 0x00, 0x01, 0xF7]))
            self.assertEqual(found[-1], bytes([0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x5D, 0x00, 0x03, 0xF7]))
            self.assertTrue(all(message[5] == 0x60 for message in found[1:-1]))

    def test_kept_patches_of_a_pdx_hold_their_old_content_in_the_pre_state(self):
        fixture = self.fixture("--engine", "pdx", "--block", "0:200", "--block", "1:100", "--keep-patches")
        kept = fixture.region("block-1")
        self.assertEqual((kept["kind"], kept["expected"]), ("kept", "untouched"))
        old = fixture.read("truth", kept["file"])
        pre_state = fixture.read("truth", "pre-state.bin")
        self.assertEqual(len(pre_state), fixture.truth["memory_size"])
        self.assertEqual(pre_state[kept["address"]:kept["address"] + kept["length"]], old)
        self.assertEqual(pre_state[:200], b"\xFF" * 200, "the code region starts erased")
        # The image still carries new patches, which the engine must skip.
        new = b"".join(bytes(message[12 + 2 * i] << 4 | message[13 + 2 * i] for i in range(message[11]))
                       for message in messages(fixture.read("blocks", "1.syx")))
        self.assertEqual(len(new), 100)
        self.assertNotEqual(new, old)
        self.assertEqual(fixture.midi.get("memory"), os.path.join(fixture.folder, "truth", "pre-state.bin"))

    def test_each_engines_ports_and_ending(self):
        cases = [
            ("pdx", {"stays": "false", "update-mode": None, "boot-version": None}, "boot"),
            ("tessellive", {"stays": None, "update-mode": None, "boot-version": "0.90"}, "normal"),
            ("minikel", {"stays": None, "update-mode": "true", "boot-version": None}, "boot"),
        ]
        for engine, attributes, final in cases:
            with self.subTest(engine):
                fixture = self.fixture("--engine", engine, "--block", "2:100", "--block", "0:100")
                self.assertEqual(fixture.port.get("stays"), attributes["stays"])
                self.assertEqual(fixture.midi.get("update-mode"), attributes["update-mode"])
                self.assertEqual(fixture.midi.get("boot-version"), attributes["boot-version"])
                self.assertEqual(fixture.truth["expected_final_mode"], final)

    def test_a_replug_world_resumes_without_the_pre_state(self):
        fixture = self.fixture("--engine", "tessellive", "--case", "unplug")
        replug = ElementTree.parse(os.path.join(fixture.folder, "scenario-replug.xml")).getroot().find("device/midi")
        self.assertEqual(replug.get("resume"), os.path.join(fixture.folder, "dump"))
        self.assertIsNone(replug.get("memory"))
        self.assertIsNone(replug.get("update-mode"))

    def test_a_device_given_the_image_takes_it_in_every_world(self):
        checker = os.environ.get("QVSIM_CHECK")
        for extra, expected in (([], None), (["--takes-image"], "image.flash")):
            with self.subTest(extra=extra):
                fixture = self.fixture("--engine", "pdx", "--case", "unplug", *extra)
                for name in ("scenario.xml", "scenario-replug.xml"):
                    path = os.path.join(fixture.folder, name)
                    midi = ElementTree.parse(path).getroot().find("device/midi")
                    image = midi.get("image")
                    self.assertEqual(image, expected and os.path.join(fixture.folder, expected))
                    # The replug world resumes from a first world's dump, which none wrote here.
                    if checker and name == "scenario.xml":
                        run = subprocess.run([checker, path], capture_output=True, text=True)
                        self.assertEqual(run.returncode, 0, run.stderr)

    def test_options_for_other_engines_are_refused(self):
        cases = [
            (["--engine", "vexkelflash", "--keep-patches"], "--keep-patches is for pdx"),
            (["--engine", "pdx", "--mode-in-image"], "--mode-in-image is for vexkelflash and minikel"),
            (["--engine", "minikel", "--device-id", "0x150001"], "only they, have family 0"),
            (["--engine", "pdx", "--device-id", "0x500"], "--device-id needs a family"),
        ]
        for args, error in cases:
            with self.subTest(" ".join(args)):
                run = generate(os.path.join(self.root.name, "refused"), *args)
                self.assertEqual(run.returncode, 2)
                self.assertIn(error, run.stderr)

    def test_every_case_of_these_engines_gives_a_scenario_with_its_switches(self):
        checker = os.environ.get("QVSIM_CHECK")
        pre_state = os.path.join(self.root.name, "pre-state.bin")
        # The engines' scenarios differ in the device, the cases only in the switches.
        combinations = [(engine, "intact") for engine in ENGINES] + \
            [("pdx", case) for case in sorted(gen_midi_fixture.CASES) if case != "intact"]
        for engine, case in combinations:
            switches = gen_midi_fixture.CASES[case]
            with self.subTest(engine=engine, case=case):
                args = gen_midi_fixture.parse(["--engine", engine, "--case", case, "--out", self.root.name])
                layout = gen_midi_fixture.Layout(args)
                with open(pre_state, "wb") as out:
                    out.write(layout.pre_state())
                path = os.path.join(self.root.name, "scenario-%s-%s.xml" % (engine, case))
                with open(path, "w") as out:
                    out.write(gen_midi_fixture.scenario(args, layout, self.root.name + "/dump", pre_state))
                kinds = [fault.get("kind") for fault in ElementTree.parse(path).getroot().findall("device/fault")]
                self.assertEqual(kinds, [kind for kind, _ in switches])
                if checker:
                    run = subprocess.run([checker, path], capture_output=True, text=True)
                    self.assertEqual(run.returncode, 0, run.stderr)


if __name__ == "__main__":
    unittest.main()
