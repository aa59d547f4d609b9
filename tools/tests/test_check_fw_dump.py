#!/usr/bin/env python3
"""Tests of tools/check_fw_dump.py on small hand-made truth and dump folders:
each case changes one thing of an intact pair and expects the verdict, the
exit status and the line that names the cause."""
import contextlib
import hashlib
import io
import json
import math
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_fw_dump  # noqa: E402

CODE = bytes(range(16))
DATA = bytes(range(100, 108))
SIZE = 40


def region(name, address, content, expected):
    return {"name": name, "kind": "test", "address": address, "length": len(content),
            "sha256": hashlib.sha256(content).hexdigest(), "expected": expected, "file": "regions/%s.bin" % name}


def intact():
    """Truth, dump manifest, memories and events of an update that went right."""
    truth = {
        "model": 1,
        "expected_final_mode": "normal",
        "handshake": [[1, 0], [2, 0], [1, 1], [2, 1]],
        "regions": [region("code", 0, CODE, "boot"), region("gap", 16, b"\xFF" * 8, "untouched"),
                    region("data", 24, DATA, "normal")],
    }
    boot = bytearray(b"\xFF" * SIZE)
    boot[0:16] = CODE
    normal = bytearray(b"\xFF" * SIZE)
    normal[24:32] = DATA
    manifest = {"final_mode": "normal", "written": {"boot": [[0, 16]], "normal": [[24, 8]]}}
    events = [{"op": "handshake", "dir": "in", "model": 1, "value": 0},
              {"op": "handshake", "dir": "in", "model": 2, "value": 0},
              {"op": "data", "dir": "in", "mode": "boot", "number": 1, "model": 1, "address": 0, "count": 16},
              {"op": "status", "dir": "out", "mode": "boot", "status": 0},
              {"op": "data", "dir": "in", "mode": "normal", "number": 2, "model": 1, "address": 24, "count": 8},
              {"op": "handshake", "dir": "in", "model": 1, "value": 1},
              {"op": "handshake", "dir": "in", "model": 2, "value": 1}]
    return {"truth": truth, "manifest": manifest, "boot": boot, "normal": normal, "events": events}


def write_folders(root, pair, events_text=None):
    truth = os.path.join(root, "truth")
    dump = os.path.join(root, "dump")
    os.makedirs(os.path.join(truth, "regions"))
    os.makedirs(dump)
    contents = {"code": CODE, "gap": b"\xFF" * 8, "data": DATA}
    for entry in pair["truth"]["regions"]:
        with open(os.path.join(truth, entry["file"]), "wb") as out:
            out.write(contents[entry["name"]])
    with open(os.path.join(truth, "manifest.json"), "w") as out:
        json.dump(pair["truth"], out)
    with open(os.path.join(dump, "manifest.json"), "w") as out:
        json.dump(pair["manifest"], out)
    for mode in ("boot", "normal"):
        with open(os.path.join(dump, "memory-%s.bin" % mode), "wb") as out:
            out.write(pair[mode])
    with open(os.path.join(dump, "events.jsonl"), "w") as out:
        out.write(events_text if events_text is not None else "".join(json.dumps(e) + "\n" for e in pair["events"]))
    return truth, dump


def run(pair, *options, events_text=None):
    with tempfile.TemporaryDirectory() as root:
        truth, dump = write_folders(root, pair, events_text)
        out = io.StringIO()
        err = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = check_fw_dump.main([truth, dump] + list(options))
        return status, out.getvalue() + err.getvalue()


def changed(change):
    pair = intact()
    change(pair)
    return pair


def flip(pair, mode, at):
    pair[mode][at] ^= 0x01


class CheckFwDumpTest(unittest.TestCase):
    def test_an_intact_dump_passes_and_fails_when_incomplete_is_expected(self):
        self.assertEqual(run(intact()), (0, "intact\n"))
        status, report = run(intact(), "--expect", "incomplete")
        self.assertEqual(status, 1)

    def test_each_fault_is_reported_with_its_cause(self):
        cases = [
            ("a byte of a boot region", lambda p: flip(p, "boot", 5), "code: the boot memory differs"),
            ("a byte of an untouched region", lambda p: flip(p, "normal", 20), "gap: the untouched normal memory"),
            ("a region in the other mode's written ranges",
             lambda p: p["manifest"]["written"]["normal"].append([2, 4]), "code: written in normal mode at 2"),
            ("a data message stored in the other mode",
             lambda p: p["events"][4].update(mode="boot"), "data: data message 2 stored at 24 in boot mode"),
            ("the final mode", lambda p: p["manifest"].update(final_mode="boot"),
             "final mode: boot, expected normal"),
            ("a missing closing handshake", lambda p: p["events"].pop(), "handshake: [[1, 0], [2, 0], [1, 1]]"),
            ("a data message's model byte", lambda p: p["events"][2].update(model=0x7F),
             "model byte: data messages carried [127], expected 1"),
            ("a refused data message", lambda p: p["events"][2].update(refused="range"),
             "1 data messages were refused, the first (1) as range"),
            ("a memory cut short", lambda p: p.update(normal=p["normal"][:28]),
             "data: the normal memory holds 4 of its 8 bytes"),
            ("events dropped from the log", lambda p: p["manifest"].update(events_dropped=3),
             "event log: 3 events were dropped"),
        ]
        for name, change, cause in cases:
            with self.subTest(name):
                status, report = run(changed(change))
                self.assertEqual(status, 1, report)
                self.assertIn(cause, report)
                status, _ = run(changed(change), "--expect", "incomplete")
                self.assertEqual(status, 0)

    def test_a_difference_shows_its_offset_and_32_bytes_of_both_sides(self):
        status, report = run(changed(lambda p: flip(p, "boot", 3)))
        self.assertEqual(status, 1)
        self.assertIn("first at offset 3:\n  expected 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
                      "  found    02 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n", report)

    def test_unreadable_input_answers_2_with_the_reason(self):
        cases = [
            ("an event line that is no JSON", {"events_text": "{\"op\": \"data\"}\nnot json\n"},
             "events.jsonl:2: not a JSON line"),
            ("a dump manifest without its final mode", {"change": lambda p: p["manifest"].pop("final_mode")},
             "no str \"final_mode\""),
            ("a truth region whose file does not match",
             {"change": lambda p: p["truth"]["regions"][0].update(sha256="00" * 32)},
             "regions/code.bin: does not match its length and SHA-256 in the truth"),
            ("a region expected in no known state",
             {"change": lambda p: p["truth"]["regions"][1].update(expected="erased")},
             "region gap expects \"erased\", not boot, normal or untouched"),
            ("an event address that is text", {"change": lambda p: p["events"][2].update(address="0")},
             "events.jsonl:3: \"address\" is not a whole number"),
            ("an event count that is fractional", {"change": lambda p: p["events"][4].update(count=8.5)},
             "events.jsonl:5: \"count\" is not a whole number"),
        ]
        for name, case, reason in cases:
            with self.subTest(name):
                pair = changed(case.get("change", lambda p: None))
                status, report = run(pair, "--expect", "incomplete", events_text=case.get("events_text"))
                self.assertEqual(status, 2, report)
                self.assertIn("cannot read: ", report)
                self.assertIn(reason, report)



# --- the pre-state of untouched regions and the older KEL form ----------------

OLD = bytes(range(200, 208))  # what the gap held before the update


def with_pre_state(pair, pre_state_gap=OLD, region_gap=OLD):
    """The intact pair with an old content in the gap, which the pre-state holds."""
    pair["truth"]["pre_state"] = "pre-state.bin"
    pair["truth"]["regions"][1] = region("gap", 16, region_gap, "untouched")
    for mode in ("boot", "normal"):
        pair[mode][16:24] = OLD
    pre_state = bytearray(b"\xFF" * SIZE)
    pre_state[16:24] = pre_state_gap
    return pair, bytes(pre_state), region_gap


def run_with_pre_state(pair, pre_state, gap):
    with tempfile.TemporaryDirectory() as root:
        truth, dump = write_folders(root, pair)
        with open(os.path.join(truth, "regions", "gap.bin"), "wb") as out:
            out.write(gap)
        with open(os.path.join(truth, "pre-state.bin"), "wb") as out:
            out.write(pre_state)
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
            status = check_fw_dump.main([truth, dump])
        return status, out.getvalue()


def older_form(pair):
    """The intact pair as an older KEL device's: no handshake, no model bytes, all in boot code."""
    pair["truth"].update(form="kel", handshake=[], expected_final_mode="boot")
    pair["manifest"].update(final_mode="boot")
    pair["events"] = [event for event in pair["events"] if event["op"] != "handshake"]
    for event in pair["events"]:
        event.pop("model", None)
    return pair


class PreStateAndOlderFormTest(unittest.TestCase):
    def test_an_untouched_region_is_held_against_the_pre_state(self):
        self.assertEqual(run_with_pre_state(*with_pre_state(intact())), (0, "intact\n"))
        pair, pre_state, gap = with_pre_state(intact())
        pair["normal"][18] = 0xFF
        status, report = run_with_pre_state(pair, pre_state, gap)
        self.assertEqual(status, 1, report)
        self.assertIn("gap: the untouched normal memory differs", report)

    def test_a_region_that_the_pre_state_does_not_hold_is_unreadable_truth(self):
        status, report = run_with_pre_state(*with_pre_state(intact(), pre_state_gap=b"\xFF" * 8))
        self.assertEqual(status, 2, report)
        self.assertIn("region gap is not what pre-state.bin holds there", report)

    def test_an_older_kel_device_must_receive_no_mode_message(self):
        self.assertEqual(run(older_form(intact())), (0, "intact\n"))
        pair = older_form(intact())
        pair["events"].insert(0, {"ms": 5, "op": "mode", "dir": "in", "mode": "boot", "ignored": True})
        pair["events"].insert(1, {"ms": 9, "op": "mode", "dir": "in", "mode": "boot", "ignored": True})
        status, report = run(pair)
        self.assertEqual(status, 1, report)
        self.assertIn("mode messages: an older KEL device received 2 (byte 5 = 0x5D), the first at 5 ms", report)

    def test_a_mode_message_is_the_newer_devices_own(self):
        pair = intact()
        pair["events"].insert(2, {"ms": 5, "op": "mode", "dir": "in", "mode": "normal", "to": 1})
        self.assertEqual(run(pair), (0, "intact\n"))



def floor_patch(amp, drive, fill=0x11):
    """A patch of one amp index and drive with its checksum (worked by the checker's own function)."""
    patch = bytearray([fill] * 158)
    patch[18:20] = amp.to_bytes(2, "little")
    patch[22:24] = drive.to_bytes(2, "little")
    return bytes(patch) + check_fw_dump.patch_checksum(patch)


def run_floor(before, after, crossing, partial_carry=False, notes=None):
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "before.bin"), "wb") as out:
            out.write(before)
        with open(os.path.join(root, "patches.bin"), "wb") as out:
            out.write(after)
        entry = {"file": "before.bin", "sha256": hashlib.sha256(before).hexdigest(), "crossing": crossing}
        return check_fw_dump.check_floor_patches(root, entry, root, partial_carry, notes)


class FloorPatchTest(unittest.TestCase):
    SLOTS = 4 * 128 + 1

    def test_the_checksum_and_drive_curves_by_hand(self):
        self.assertEqual(check_fw_dump.patch_checksum(bytes(158)), b"\xff\xff")
        self.assertEqual(check_fw_dump.patch_checksum(bytes(range(158))), b"\xe0\xa3")
        cases = [
            # 0 on curve A of 0x70014 is -29, which curve B takes at 0.6 of its first step.
            ("linear up", 0.0, 0x70014, True, 0.075),
            ("linear down", 0.075, 0x70014, False, 0.0),
            # 0 on curve A of 0x70001 is 0.06: -24.437 dB, between -39 and -16.4898 of curve B.
            ("log up", 0.0, 0x70001, True, (1 + (20 * math.log10(0.06) + 39) / 22.5102) / 8),
            ("log up at the top", 1.0, 0x70001, True, 1.0),
            ("log down", 1.0, 0x70001, False, 1.0),
        ]
        for name, value, model, up, expected in cases:
            with self.subTest(name):
                self.assertAlmostEqual(check_fw_dump.translate_drive(value, model, up), expected, places=5)

    def test_a_carried_patch_by_hand(self):
        up = check_fw_dump.carried(floor_patch(3, 0), True)
        self.assertEqual(int.from_bytes(up[22:24], "little"), 2457)  # 0.075 x 2097151 >> 6
        self.assertEqual([int.from_bytes(up[at:at + 2], "little") for at in range(52, 62, 2)],
                         [0x3FFF] * 4 + [0x7FFF])
        kept = check_fw_dump.carried(floor_patch(6, 1234), False)
        self.assertEqual(int.from_bytes(kept[22:24], "little"), 1234)
        self.assertEqual(kept[52:62], bytes(10))
        self.assertEqual(check_fw_dump.carried(floor_patch(12, 0), True)[60:62], (0x3FFF).to_bytes(2, "little"))

    def test_the_dump_against_the_carry_over(self):
        before = b"".join(floor_patch(slot % 16, (slot * 613) % 0x8000, slot % 251) for slot in range(self.SLOTS))
        _, carried = check_fw_dump.expected_patches(before, "up")
        good = bytearray(b"".join(carried))

        def at(slot, offset):
            return slot * 160 + offset

        def drifted(by):
            dump = bytearray(good)
            patch = bytearray(dump[at(3, 0):at(4, 0)])  # amp index 3, a drive the curves moved
            patch[22:24] = (int.from_bytes(patch[22:24], "little") + by).to_bytes(2, "little")
            patch[158:160] = check_fw_dump.patch_checksum(patch[:158])
            dump[at(3, 0):at(4, 0)] = patch
            return bytes(dump)

        untranslated = bytearray(good)
        untranslated[at(256, 0):at(257, 0)] = before[at(256, 0):at(257, 0)]
        copy_missing = bytearray(good)
        copy_missing[at(128 + 5, 0):at(128 + 6, 0)] = before[at(128 + 5, 0):at(128 + 6, 0)]
        cases = [
            ("as carried", bytes(good), "up", []),
            ("a drive one unit off", drifted(1), "up", []),
            ("a drive two units off", drifted(2), "up", ["patch (00 00) 3: differs from byte 22"]),
            ("a patch left untranslated", bytes(untranslated), "up", ["patch (7F 00) 0: differs from byte"]),
            ("a patch not copied", bytes(copy_missing), "up", ["patch (00 01) 5: differs from byte"]),
            ("nothing carried without a crossing", before, "none", []),
            ("the dump cut short", before[:160], "none", ["patches: the dump holds 160 bytes"]),
        ]
        for name, dump, crossing, causes in cases:
            with self.subTest(name):
                problems = run_floor(before, dump, crossing)
                self.assertEqual(len(problems), len(causes), problems)
                for problem, cause in zip(problems, causes):
                    self.assertTrue(problem.startswith(cause), problem)

    def test_a_carry_over_cut_short_names_the_patches_it_reached(self):
        before = b"".join(floor_patch(slot % 16, (slot * 613) % 0x8000, slot % 251) for slot in range(self.SLOTS))
        _, carried = check_fw_dump.expected_patches(before, "up")

        def carried_up_to(slots):
            """The patches of the given slots carried over, the rest as they were."""
            return b"".join(carried[slot] if slot in slots else before[slot * 160:(slot + 1) * 160]
                            for slot in range(self.SLOTS))

        damaged = bytearray(carried_up_to(range(10)))
        damaged[20 * 160 + 40] ^= 0x01
        cases = [
            ("cut in the first bank", carried_up_to(range(60)), [], "(00 00) 0-59"),
            ("a bank missed, the rest reached", carried_up_to(set(range(59)) | set(range(256, 385)) | {512}), [],
             "(00 00) 0-58, (7F 00) 0-127, (7F 7F) 0"),
            ("none reached", before, [], "none"),
            ("all reached, the copy too", b"".join(carried), [],
             "(00 00) 0-127, (00 01) 0-127, (7F 00) 0-127, (7F 7F) 0"),
            ("a patch neither", bytes(damaged), ["patch (00 00) 20: differs from byte"], "(00 00) 0-9"),
        ]
        for name, dump, causes, named in cases:
            with self.subTest(name):
                notes = []
                problems = run_floor(before, dump, "up", True, notes)
                self.assertEqual(len(problems), len(causes), problems)
                for problem, cause in zip(problems, causes):
                    self.assertTrue(problem.startswith(cause), problem)
                self.assertEqual(notes, ["patches carried over: " + named])
        self.assertTrue(run_floor(before, carried_up_to(range(60)), "up"), "a whole carry-over is expected by default")

if __name__ == "__main__":
    unittest.main()
