#!/usr/bin/env python3
"""Tests of the SI devices' tone fixtures of tools/gen_tone_memory.py, read
back with readers written here from the formats, and of the checker's parts
for them in tools/check_fw_dump.py (a Sorn500's tones worked out by the
checker, a J4's backup file) on memories made by hand."""
import hashlib
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_fw_dump  # noqa: E402
import gen_tone_memory  # noqa: E402

BLOCK = 4096
J4_BLOCKS = 128
SLOT_WORD_AT = 1352
DRIVE = 0x3F100003
# The table models of the drive curves (both of each pair).
CURVE_MODELS = {0x70001, 0x7001C, 0x70003, 0x7001E, 0x70005, 0x70020, 0x7000A, 0x70025, 0x7000D, 0x70028, 0x7000E,
                0x70029, 0x70011, 0x7002C, 0x70008, 0x70023, 0x70010, 0x7002B, 0x70014, 0x7002F, 0x70015, 0x70030}


def read(path):
    with open(path, "rb") as source:
        return source.read()


def native_order(record):
    """A 2048-byte J4 tone record with every 32-bit field's bytes reversed, by the record's byte map."""
    spans = [(32, 36), (56, 80), (88, 220)]
    for block in range(13):
        at = 228 + 140 * block
        spans += [(at, at + 8), (at + 12, at + 140)]
    out = bytearray(record)
    for start, end in spans:
        for at in range(start, end, 4):
            out[at:at + 4] = out[at:at + 4][::-1]
    return bytes(out)


# The obsolete models of a J4 tone's Stomp (2), Mod (3) and Delay (4) blocks, and what a restore below
# DSP 2.0.0 puts in their place: the model and its parameters, each 0.5 (none: the block keeps its own).
OBSOLETE = {2: (range(0x20A0023, 0x20A0026), 0x2050000, (0x3F100001, 0x3F100002, 0x3F100003)),
            3: (range(0x203004E, 0x2030056), 0x2030004, (0x3F100000, 0x3F100001, 0x3F100002, 0x3F100003,
                                                         0x3F010001)),
            4: (range(0x2020029, 0x202002A), 0x2020007, ())}


def model_block_at(index):
    return 228 + 140 * index


def obsolete_blocks(record):
    """The model blocks of a native-order J4 tone record that hold an obsolete model."""
    return [index for index, (models, _, _) in OBSOLETE.items()
            if struct.unpack_from("<I", record, model_block_at(index))[0] in models]


def upgraded(record):
    """A native-order J4 tone record with its obsolete models replaced, each block disabled."""
    out = bytearray(record)
    for index in obsolete_blocks(record):
        _, model, parameters = OBSOLETE[index]
        at = model_block_at(index)
        struct.pack_into("<I", out, at, model)
        out[at + 8] = 0
        if parameters:
            out[at + 11] = len(parameters)
            for n, ident in enumerate(parameters):
                struct.pack_into("<II", out, at + 12 + 8 * n, ident, 0x3F000000)
    return bytes(out)


def restored_blocks(memory, other_order_from):
    """The 128 blocks of a J4 memory as a restore below DSP 2.0.0 writes them: every fifth from
    other_order_from back in the native order, obsolete models upgraded."""
    records = []
    for at in range(0, J4_BLOCKS * BLOCK, 2048):
        record = memory[at:at + 2048]
        records.append(upgraded(native_order(record) if (at // BLOCK) % 5 == other_order_from else record))
    return b"".join(records)


def amp_blocks(tone):
    """(model, type byte, [(entry id, value)]) of a Sorn500 tone's two amp blocks."""
    blocks = []
    for start in (0, 256):
        entries = [struct.unpack_from("<If", tone, start + 56 + 20 * n) for n in range(12)]
        blocks.append((struct.unpack_from("<I", tone, start + 40)[0], tone[start + 55], entries))
    return blocks


class Fixture:
    def __init__(self, root, *arguments):
        self.folder = os.path.join(root, "fixture")
        shutil.rmtree(self.folder, ignore_errors=True)
        gen_tone_memory.main(["--out", self.folder] + list(arguments))

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def truth(self, name="truth"):
        with open(self.path(name, "manifest.json")) as source:
            return json.load(source)


class J4FixtureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp()
        cls.fixture = Fixture(cls.root, "--device", "j4", "--options", "80", "--memory-step", "save")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def test_memory_files_and_the_byte_order_of_their_blocks(self):
        device = read(self.fixture.path("dump", "tones.bin"))
        other = read(self.fixture.path("dump-again", "tones.bin"))
        self.assertEqual(len(device), (J4_BLOCKS + 1) * BLOCK)
        for name, device_id, blocks in (("restore.j4m", 0xC0002, other), ("other-family.j4m", 0x140002, other),
                                        (os.path.join("dump", "saved.j4m"), 0xC0002, other)):
            with self.subTest(name):
                data = read(self.fixture.path(name))
                self.assertEqual(data[:4], b"J4MM")
                self.assertEqual(struct.unpack_from(">III", data, 4), (device_id, 0x01020000, 0))
                self.assertEqual(data[16:], blocks[:J4_BLOCKS * BLOCK])
        # Every fifth block from the third (the device's) or the fourth (the other J4's) is in the other order.
        for memory, first in ((device, 2), (other, 3)):
            words = [struct.unpack_from("<I", memory, n * BLOCK + SLOT_WORD_AT)[0] for n in range(J4_BLOCKS)]
            self.assertEqual(words, [0x04000300 if n % 5 == first else 0x00030004 for n in range(J4_BLOCKS)])

    def test_truths_of_the_save_and_of_the_restore_after_it(self):
        device = read(self.fixture.path("dump", "tones.bin"))
        other = read(self.fixture.path("dump-again", "tones.bin"))
        truth = self.fixture.truth()
        self.assertEqual((truth["stored"], truth["frames"]), ("nothing", False))
        self.assertEqual(read(self.fixture.path("truth", truth["tones"]["file"])), device)
        saved = read(self.fixture.path("truth", truth["memory_file"]["file"]))
        self.assertEqual(truth["memory_file"]["dump"], "saved.j4m")
        self.assertEqual(saved, b"J4MM" + struct.pack(">III", 0xC0002, 0x01020000, 0) + device[:J4_BLOCKS * BLOCK])
        # Restored into the other J4: its blocks in the native order and upgraded, its edit buffer its own.
        again = self.fixture.truth("truth-again")
        self.assertEqual(read(self.fixture.path("truth-again", again["tones"]["file"])),
                         restored_blocks(device, 2) + other[J4_BLOCKS * BLOCK:])

    def test_obsolete_models_in_every_block_kind_either_tone_and_either_byte_order(self):
        other = read(self.fixture.path("dump-again", "tones.bin"))
        found = set()
        for block in range(J4_BLOCKS):
            for half in range(2):
                at = block * BLOCK + half * 2048
                record = other[at:at + 2048]
                flipped = block % 5 == 3
                for index in obsolete_blocks(native_order(record) if flipped else record):
                    found.add((index, half, flipped))
        self.assertEqual({(index, half) for index, half, _ in found}, {(i, h) for i in OBSOLETE for h in range(2)})
        self.assertEqual({flipped for _, _, flipped in found}, {False, True})
        # A restore's truth differs from the plain native blocks only where models were upgraded.
        self.assertNotEqual(restored_blocks(other, 3), b"".join(
            native_order(other[at:at + 2048]) if (at // BLOCK) % 5 == 3 else other[at:at + 2048]
            for at in range(0, J4_BLOCKS * BLOCK, 2048)))

    def test_a_failed_save_keeps_the_earlier_backup_and_the_second_run_saves_again(self):
        device = read(self.fixture.path("dump", "tones.bin"))
        earlier = read(self.fixture.path("restore.j4m"))
        whole = b"J4MM" + struct.pack(">III", 0xC0002, 0x01020000, 0) + device[:J4_BLOCKS * BLOCK]
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        for fault in ("dropped", "short", "unplug", "reboot"):
            with self.subTest(fault):
                fixture = Fixture(root, "--device", "j4", "--options", "80", "--memory-step", "save",
                                  "--memory-fault", fault, "--fault-at", "61")
                truth = fixture.truth()
                self.assertEqual(read(fixture.path("truth", truth["memory_file"]["file"])), earlier)
                self.assertEqual(read(fixture.path("truth", truth["tones"]["file"])), device)
                for dump in ("dump", "dump-again"):
                    self.assertEqual(read(fixture.path(dump, "saved.j4m")), earlier)
                self.assertEqual(read(fixture.path("dump-again", "tones.bin")), device)
                again = fixture.truth("truth-again")
                self.assertEqual((again["stored"], again["memory_file"]["dump"]), ("nothing", "saved.j4m"))
                self.assertEqual(read(fixture.path("truth-again", again["memory_file"]["file"])), whole)
                self.assertEqual(read(fixture.path("truth-again", again["tones"]["file"])), device)

    def test_restore_truths_by_step_and_fault(self):
        device = read(self.fixture.path("dump", "tones.bin"))
        other = read(self.fixture.path("dump-again", "tones.bin"))
        native = restored_blocks(other, 3)
        cases = [
            # arguments, blocks restored, nodes written
            (["--memory-step", "restore"], J4_BLOCKS, True),
            (["--memory-step", "restore", "--memory-fault", "dropped", "--fault-at", "40"], 40, False),
            (["--memory-step", "restore", "--memory-fault", "unplug", "--fault-at", "40"], 39, False),
            (["--memory-step", "restore", "--memory-fault", "reboot", "--fault-at", "40"], 39, False),
            (["--memory-step", "other-family"], 0, False),
            (["--memory-step", "restore", "--memory-fault", "flip", "--fault-at", "10"], J4_BLOCKS, True),
        ]
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        for arguments, restored, written in cases:
            with self.subTest(arguments=arguments):
                fixture = Fixture(root, "--device", "j4", *arguments)
                truth = fixture.truth()
                self.assertEqual(read(fixture.path("truth", truth["tones"]["file"])),
                                 native[:restored * BLOCK] + device[restored * BLOCK:])
                self.assertEqual(truth["stored"] == "selected", written)
                # A second run restores the file into the device as it started.
                self.assertEqual(read(fixture.path("dump-again", "tones.bin")), device)
                again = fixture.truth("truth-again")
                self.assertEqual(read(fixture.path("truth-again", again["tones"]["file"])),
                                 native + device[J4_BLOCKS * BLOCK:])
                with open(fixture.path("scenario.xml")) as source:
                    scenario = source.read()
                fault = arguments[arguments.index("--fault-at") + 1] if "--fault-at" in arguments else None
                kinds = {"dropped": "memory-silent-at", "unplug": "memory-unplug-at", "reboot": "memory-reboot-at",
                         "flip": "memory-flip-at"}
                for kind, attribute in kinds.items():
                    self.assertEqual('%s="%s"' % (attribute, fault) in scenario, kind in arguments)


class SornFixtureTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)

    def test_tones_cover_every_curve_the_reset_and_what_stays(self):
        fixture = Fixture(self.root, "--device", "sorn500", "--options", "1", "--dsp-version", "01200000",
                          "--file-version", "1.21f")
        memory = read(fixture.path("dump", "tones.bin"))
        self.assertEqual(len(memory), 8 * 64 * BLOCK)
        self.assertEqual(read(fixture.path("dump-again", "tones.bin")), memory)
        models, types, drive_entries, values = set(), set(), set(), set()
        for at in range(0, len(memory), BLOCK):
            for model, kind, entries in amp_blocks(memory[at:at + BLOCK]):
                models.add(model)
                types.add(kind)
                drives = [n for n, (ident, _) in enumerate(entries) if ident == DRIVE]
                drive_entries.add(drives[0] if drives else None)
                values.update(entries[n][1] for n in drives[:1])
        self.assertLessEqual(CURVE_MODELS, models)
        self.assertTrue(models - CURVE_MODELS, "no model outside the curves")
        self.assertIn(6, types)
        self.assertTrue(types - {6}, "every block is of type 6")
        self.assertEqual(drive_entries, set(range(12)) | {None})
        self.assertTrue({0.0, 1.0} <= values and any(0 < v < 1 for v in values))
        for name in ("scenario.xml", "scenario-again.xml"):
            with open(fixture.path(name)) as source:
                scenario = source.read()
            dump = "dump" if name == "scenario.xml" else "dump-again"
            self.assertIn('memory-blocks="%s"' % fixture.path(dump, "tones.bin"), scenario)
            self.assertIn('memory-generation="j5"', scenario)
            self.assertIn('dsp-version="0x01200000"', scenario)

    def test_truths_by_versions_and_faults(self):
        cases = [
            # versions (device, file), more arguments, direction, reset, tones rewritten (first run, second)
            (("01200000", "1.21f"), [], "up", False, 512, 512),
            (("01210066", "1.20"), [], "down", False, 512, 512),
            (("01200000", "1.23a"), [], "up", True, 512, 512),
            (("01210066", "1.23a"), [], "none", True, 512, 512),
            (("01200000", "1.21"), [], "none", False, 0, 0),
            (("01200000", "1.21f"), ["--case", "silent"], "up", False, 0, 512),
            (("01200000", "1.21f"), ["--case", "unplug"], "up", False, 512, 512),
            (("01200000", "1.21f"), ["--memory-fault", "dropped", "--fault-at", "5"], "up", False, 2, 512),
            (("01200000", "1.21f"), ["--memory-fault", "dropped", "--fault-at", "6"], "up", False, 3, 512),
            (("01200000", "1.21f"), ["--memory-fault", "short", "--fault-at", "7"], "up", False, 3, 512),
            (("01200000", "1.21f"), ["--memory-fault", "unplug", "--fault-at", "9"], "up", False, 4, 512),
            (("01200000", "1.21f"), ["--memory-fault", "unplug", "--fault-at", "10"], "up", False, 4, 512),
            (("01200000", "1.21f"), ["--memory-fault", "reboot", "--fault-at", "9"], "up", False, 4, 512),
            (("01200000", "1.21f"), ["--memory-fault", "flip", "--fault-at", "20"], "up", False, 512, 512),
        ]
        for (dsp, file_version), more, direction, reset, first, second in cases:
            with self.subTest(dsp=dsp, file=file_version, more=more):
                fixture = Fixture(self.root, "--device", "sorn500", "--options", "1", "--dsp-version", dsp,
                                  "--file-version", file_version, *more)
                for name, rewritten in (("truth", first), ("truth-again", second)):
                    tones = fixture.truth(name)["j5_tones"]
                    self.assertEqual((tones["direction"], tones["reset"], tones["rewritten"]),
                                     (direction, reset, rewritten), name)
                    self.assertEqual(read(fixture.path(name, tones["file"])), read(fixture.path("dump", "tones.bin")))


def f32_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def from_bits(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def sorn_tone(model, kind, drive_entry, drive, second_model=0x7000B):
    """A tone whose amp block 0 has the model, type and a drive knob (entry, value); block 1 the other
    model with its drive 0.5 in entry 0. Every other byte is 0x11."""
    tone = bytearray(b"\x11" * BLOCK)
    for start, block_model, entry, value in ((0, model, drive_entry, drive), (256, second_model, 0, 0.5)):
        struct.pack_into("<I", tone, start + 40, block_model)
        tone[start + 55] = kind if start == 0 else 0
        for n in range(12):
            struct.pack_into("<IfffI", tone, start + 56 + 20 * n, 0x3F100000 + n % 3, 0.25, 0.25, 0.25, 7)
        struct.pack_into("<I", tone, start + 56 + 20 * entry, DRIVE)
        struct.pack_into("<f", tone, start + 56 + 20 * entry + 4, value)
    return bytes(tone)


class SornCheckerTest(unittest.TestCase):
    """The checker's Sorn500 tones against values worked out by hand."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)

    def problems(self, before, after, direction="up", reset=False, rewritten=None):
        with open(os.path.join(self.root, "start.bin"), "wb") as out:
            out.write(before)
        with open(os.path.join(self.root, "tones.bin"), "wb") as out:
            out.write(after)
        entry = {"file": "start.bin", "sha256": hashlib.sha256(before).hexdigest(), "direction": direction,
                 "reset": reset, "rewritten": len(before) // BLOCK if rewritten is None else rewritten}
        return check_fw_dump.check_j5_tones(self.root, entry, self.root, "truth")

    def test_translations_and_resets(self):
        # 0 on curve A of 0x70014 is -29, which curve B takes at 0.6 of its first step: 0.075; the
        # second entry holding the knob stays.
        linear = sorn_tone(0x7002F, 5, 3, 0.0)
        linear = linear[:56 + 20 * 5] + struct.pack("<If", DRIVE, 0.0) + linear[56 + 20 * 5 + 8:]
        translated = bytearray(linear)
        struct.pack_into("<f", translated, 56 + 20 * 3 + 4, 0.075)
        # Type 6 with the model 0x70015 crossing 1.2.3: five reset entries from +176, 0.5 each here.
        reset = bytearray(sorn_tone(0x70015, 6, 7, 1.0))
        for n, ident in enumerate((0x3F100007, 0x3F100008, 0x3F100009, 0x3F10000A, 0x3F10000B)):
            struct.pack_into("<IfffI", reset, 176 + 20 * n, ident, 0.5, 0.5, 0.5, 0)
        reset[55] = 11
        # The same model reset at 1.0 for the fifth entry when its model is not one of the half-level ones.
        full = bytearray(sorn_tone(0x70014, 6, 0, 0.0))
        for n, ident in enumerate((0x3F100007, 0x3F100008, 0x3F100009, 0x3F10000A, 0x3F10000B)):
            struct.pack_into("<IfffI", full, 176 + 20 * n, ident, 0.5, 0.5, 0.5, 0)
        struct.pack_into("<fff", full, 176 + 80 + 4, 1.0, 1.0, 1.0)
        struct.pack_into("<f", full, 56 + 4, 0.075)
        full[55] = 11
        cases = [
            # name, before, after, direction, reset, problems
            ("linear up", linear, bytes(translated), "up", False, 0),
            ("linear back down", bytes(translated), linear, "down", False, 0),
            ("left as it was", linear, linear, "up", False, 1),
            ("no crossing", linear, linear, "none", False, 0),
            ("outside the table", sorn_tone(0x7000B, 5, 2, 0.3), sorn_tone(0x7000B, 5, 2, 0.3), "up", False, 0),
            ("reset at half level", sorn_tone(0x70015, 6, 7, 1.0), bytes(reset), "none", True, 0),
            ("translated then reset", sorn_tone(0x70014, 6, 0, 0.0), bytes(full), "up", True, 0),
            ("not reset", sorn_tone(0x70014, 6, 0, 0.0), sorn_tone(0x70014, 6, 0, 0.0), "none", True, 1),
            ("type 5 never reset", sorn_tone(0x70015, 5, 7, 1.0), sorn_tone(0x70015, 5, 7, 1.0), "none", True, 0),
        ]
        for name, before, after, direction, reset_due, count in cases:
            with self.subTest(name):
                self.assertEqual(len(self.problems(before, after, direction, reset_due)), count)

    def test_a_unit_either_way_and_no_more(self):
        # A log pair: 0.3 on curve A of 0x70001, then its level, then curve B.
        before = sorn_tone(0x70001, 5, 4, 0.3)
        at = 56 + 20 * 4 + 4
        want = check_fw_dump.translate_drive(0.3, 0x70001, True)
        for name, bits, count in (("as worked out", f32_bits(want), 0), ("one unit above", f32_bits(want) + 1, 0),
                                  ("sixty-four units below", f32_bits(want) - 64, 1)):
            with self.subTest(name):
                after = bytearray(before)
                struct.pack_into("<f", after, at, from_bits(bits))
                self.assertEqual(len(self.problems(before, bytes(after))), count)
        # A byte beside the translated value is never loose.
        after = bytearray(before)
        struct.pack_into("<f", after, at, want)
        after[at + 4] ^= 1
        self.assertEqual(len(self.problems(before, bytes(after))), 1)

    def test_only_the_tones_rewritten_before_a_failure(self):
        tone = sorn_tone(0x70014, 5, 0, 0.0)
        rewritten = bytearray(tone)
        struct.pack_into("<f", rewritten, 60, 0.075)
        before = tone * 3
        cases = [
            # tones rewritten by the truth, the memory, problems
            (1, bytes(rewritten) + tone * 2, []),
            (1, bytes(rewritten) * 2 + tone, ["tone (bank 0, 1): differs from byte 60"]),
            (2, bytes(rewritten) + tone * 2, ["tone (bank 0, 1) rewritten: differs from byte 60"]),
            (0, tone * 3, []),
        ]
        for count, after, expected in cases:
            with self.subTest(count=count, after=after.count(bytes(rewritten))):
                got = self.problems(before, after, rewritten=count)
                self.assertEqual(len(got), len(expected), got)
                for line, want in zip(got, expected):
                    self.assertTrue(line.startswith(want), line)
        self.assertEqual(self.problems(before, tone), ["tones: the memory holds 4096 of its 12288 bytes"])


class BackupCheckerTest(unittest.TestCase):
    """The checker's J4 backup file: present and equal to the truth's."""

    def test_backup_verdicts(self):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        fixture = Fixture(root, "--device", "j4", "--options", "80", "--memory-step", "save")
        truth = fixture.truth()
        # Every node untouched and the tones as they were; only the backup differs from case to case.
        dump = fixture.path("dump")
        with open(os.path.join(dump, "manifest.json"), "w") as out:
            json.dump({"model": "si-nodes", "nodes": [
                {"address": node["address"], "commands": 0,
                 "slots": [{"index": slot["index"], "transfers": 0, "word_size": slot["word_size"],
                            "file": "none"} for slot in node["slots"]]} for node in truth["nodes"]]}, out)
        saved = read(fixture.path("truth", "saved.j4m"))
        cases = [
            ("as the device's memory", saved, []),
            ("the earlier backup", read(fixture.path("restore.j4m")), ["memory file saved.j4m: the file differs"]),
            ("cut short", saved[:-1], ["memory file saved.j4m: the file holds 524303 of its 524304 bytes"]),
            ("missing", None, ["memory file saved.j4m: missing"]),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                path = os.path.join(dump, "saved.j4m")
                if data is None:
                    os.remove(path)
                else:
                    with open(path, "wb") as out:
                        out.write(data)
                got = check_fw_dump.check_si_nodes(fixture.path("truth"), truth, dump)
                self.assertEqual(len(got), len(expected), got)
                for line, want in zip(got, expected):
                    self.assertTrue(line.startswith(want), line)


if __name__ == "__main__":
    unittest.main()
