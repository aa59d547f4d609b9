#!/usr/bin/env python3
"""Tests of the Pianetta keyboard's and the Osmar amplifier's fixtures: what
tools/gen_midi_fixture.py writes for them, and the verdicts of
tools/check_fw_dump.py on small hand-made dumps of the form the simulated
devices write."""
import contextlib
import hashlib
import io
import json
import os
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, TOOLS)
import check_fw_dump  # noqa: E402
import gen_midi_fixture  # noqa: E402

HEAD = bytes([0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x60])


def generate(folder, *args):
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        try:
            status = gen_midi_fixture.main(list(args) + ["--out", folder])
        except SystemExit as done:
            status = done.code
    return status, err.getvalue()


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as source:
        return source.read()


def truth_of(folder):
    return json.loads(read(folder, "truth/manifest.json"))


def split(stream, lengths):
    at = 0
    for length in lengths:
        yield stream[at:at + length]
        at += length


class PianettaFixtureTest(unittest.TestCase):
    def test_the_image_is_seeded_bytes_of_the_size_in_the_truth(self):
        with tempfile.TemporaryDirectory() as root:
            for run in ("a", "b"):
                self.assertEqual(generate(os.path.join(root, run), "--engine", "pianetta", "--size", "300",
                                          "--seed", "4")[0], 0)
            folder = os.path.join(root, "a")
            image = read(folder, "truth/image.bin")
            self.assertEqual(len(image), 300)
            self.assertEqual(image, read(folder, "payload.bin"))
            self.assertEqual(image, read(folder, "image.flash.payload"))
            self.assertEqual(image, read(os.path.join(root, "b"), "truth/image.bin"), "the seed decides")
            truth = truth_of(folder)
            self.assertEqual((truth["device"], truth["size"], truth["pieces"], truth["case_piece"]),
                             ("pianetta", 300, 3, 2))
            self.assertEqual(truth["sha256"], hashlib.sha256(image).hexdigest())
            self.assertIn("model=\"pianetta\" device-id=\"0x170006\"", read(folder, "scenario.xml").decode())

    def test_each_case_sets_the_device_and_writes_its_second_run(self):
        cases = [
            ("intact", [], "", None),
            ("realtime", [], "<fault kind=\"realtime\" value=\"3\"/>", None),
            ("ack-drop", ["--case-piece", "5"], "piece-reply=\"5:none\"", "scenario-again.xml"),
            ("ack-wrong", [], "piece-reply=\"65:wrong\"", "scenario-again.xml"),
            ("late", [], "piece-reply=\"65:7F+200\"", "scenario-again.xml"),
            ("reboot", [], "<fault kind=\"pianetta-reboot-after\" value=\"65\"/>", "scenario-again.xml"),
            ("flip", ["--case-piece", "129"], "<fault kind=\"pianetta-flip\" value=\"129\"/>", "scenario-again.xml"),
            ("unplug", [], "<fault kind=\"pianetta-unplug-after\" value=\"65\"/>", "scenario-replug.xml"),
        ]
        for case, extra, setting, again in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as folder:
                status, _ = generate(folder, "--engine", "pianetta", "--case", case, *extra)
                self.assertEqual(status, 0)
                scenario = read(folder, "scenario.xml").decode()
                self.assertIn(setting, scenario)
                for name in ("scenario-again.xml", "scenario-replug.xml"):
                    self.assertEqual(os.path.exists(os.path.join(folder, name)), name == again, name)
                if again:
                    second = read(folder, again).decode()
                    self.assertNotIn("<fault", second)
                    self.assertNotIn("piece-reply", second)
                    self.assertIn(again.replace("scenario", "dump").replace(".xml", "") + "\"", second)

    def test_open_loop_and_refused_arguments(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(generate(folder, "--engine", "pianetta", "--open-loop", "--case", "flip")[0], 0)
            self.assertIn("handshake=\"false\"", read(folder, "scenario.xml").decode())
            self.assertFalse(truth_of(folder)["handshake"])
        refused = [
            (["--open-loop", "--case", "ack-drop"], "needs the handshake"),
            (["--size", "0"], "--size takes 1 to 65535"),
            (["--size", "112", "--case-piece", "2"], "names no piece of the image (1 to 1)"),
            (["--device-id", "0x170008"], "takes 0x170006 or 0x170007"),
        ]
        for args, reason in refused:
            with self.subTest(args), tempfile.TemporaryDirectory() as folder:
                status, error = generate(folder, "--engine", "pianetta", *args)
                self.assertEqual(status, 2)
                self.assertIn(reason, error)


class OsmarFixtureTest(unittest.TestCase):
    def check_messages(self, content, lengths):
        self.assertEqual(sum(lengths), len(content))
        for message in split(content, lengths):
            self.assertEqual(message[:6], HEAD)
            self.assertEqual(message[-1], 0xF7)
            self.assertTrue(all(byte < 0x80 for byte in message[1:-1]))
            self.assertTrue(7 <= len(message) <= 400)

    def test_the_dinf_form_holds_the_parts_back_to_back(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(generate(folder, "--engine", "osmar", "--phase", "model-defaults")[0], 0)
            truth = truth_of(folder)
            self.assertEqual([part["name"] for part in truth["parts"]], ["model-defaults", "presets"])
            payload = read(folder, "payload.bin")
            self.assertEqual(len(payload), 4000 + 1000 + 3000)
            defaults = read(folder, "truth/parts/model-defaults.bin")
            presets = read(folder, "truth/parts/presets.bin")
            self.assertEqual(payload[4000:], defaults + presets)
            for part, content in zip(truth["parts"], (defaults, presets)):
                self.check_messages(content, part["messages"])
                self.assertEqual(part["messages"][0], 300, "one message of 300 bytes")

    def test_the_whole_update_expects_every_part_in_the_payloads_order(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(generate(folder, "--engine", "osmar", "--phase", "whole")[0], 0)
            truth = truth_of(folder)
            self.assertEqual([part["name"] for part in truth["parts"]], ["code", "model-defaults", "presets"])
            parts = b"".join(read(folder, "truth/parts/%s.bin" % part["name"]) for part in truth["parts"])
            self.assertEqual(read(folder, "payload.bin"), parts)

    def test_the_tagged_form_has_its_tags_and_big_endian_lengths(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(generate(folder, "--engine", "osmar", "--form", "tagged", "--code-bytes", "700",
                                      "--model-defaults-bytes", "7", "--presets-bytes", "401")[0], 0)
            payload = read(folder, "payload.bin")
            code = read(folder, "truth/parts/code.bin")
            self.assertEqual(payload[:8], b"OSSW" + bytes([0, 0, 0x02, 0xBC]))
            self.assertEqual(payload[8:708], code)
            self.assertEqual(payload[708:716], b"OSMD" + bytes([0, 0, 0, 7]))
            self.assertEqual(payload[716:723], HEAD + b"\xF7")
            self.assertEqual(payload[723:731], b"OSFB" + bytes([0, 0, 0x01, 0x91]))
            self.assertEqual(len(payload), 731 + 401)
            self.check_messages(code, truth_of(folder)["parts"][0]["messages"])

    def test_keep_patches_fixed_messages_and_cases(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(generate(folder, "--engine", "osmar", "--phase", "model-defaults", "--keep-patches",
                                      "--case", "unplug", "--case-message", "2")[0], 0)
            self.assertEqual([part["name"] for part in truth_of(folder)["parts"]], ["model-defaults"])
            self.assertIn("<fault kind=\"osmar-unplug-after\" value=\"2\"/>", read(folder, "scenario.xml").decode())
            # The amplifier's ports leave with it, so a send after the unplug fails.
            self.assertIn("destination=\"Dev In\" stays=\"false\"", read(folder, "scenario.xml").decode())
            self.assertNotIn("<fault", read(folder, "scenario-replug.xml").decode())
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(generate(folder, "--engine", "osmar", "--code-bytes", "61440", "--message-bytes",
                                      "253", "--case", "flip")[0], 0)
            lengths = truth_of(folder)["parts"][0]["messages"]
            self.assertEqual(lengths, [253] * 242 + [214])
            self.assertIn("value=\"122\"", read(folder, "scenario.xml").decode())
            self.assertTrue(os.path.exists(os.path.join(folder, "scenario-again.xml")))
        refused = [(["--keep-patches"], "is for the model-defaults phase"), (["--code-bytes", "6"], "at least"),
                   (["--device-id", "0x170006"], "family 3"), (["--message-bytes", "6"], "7 to 400")]
        for args, reason in refused:
            with self.subTest(args), tempfile.TemporaryDirectory() as folder:
                status, error = generate(folder, "--engine", "osmar", *args)
                self.assertEqual(status, 2)
                self.assertIn(reason, error)


# --- the checker -------------------------------------------------------------

IMAGE = bytes(range(200))


def pianetta_pair():
    truth = {"device": "pianetta", "image": "image.bin", "sha256": hashlib.sha256(IMAGE).hexdigest()}
    events = [{"dir": "in", "op": "begin", "size": 200},
              {"dir": "out", "op": "reply", "command": 127, "number": 0},
              {"dir": "in", "op": "piece", "number": 0, "count": 112},
              {"dir": "in", "op": "piece", "number": 1, "count": 88},
              {"dir": "in", "op": "end", "length": 200, "size": 200}]
    return {"truth": truth, "truth_files": {"image.bin": IMAGE},
            "manifest": {"model": "pianetta", "events_dropped": 0}, "files": {"image.bin": IMAGE}, "events": events}


MESSAGES = [HEAD + bytes([1, 2, 0xF7]), HEAD + bytes(range(20)) + b"\xF7", HEAD + b"\x05\xF7"]


def osmar_pair():
    code = MESSAGES[0] + MESSAGES[1]
    presets = MESSAGES[2]
    parts = [{"name": "code", "file": "parts/code.bin", "length": len(code),
              "sha256": hashlib.sha256(code).hexdigest(), "messages": [9, 27]},
             {"name": "presets", "file": "parts/presets.bin", "length": len(presets),
              "sha256": hashlib.sha256(presets).hexdigest(), "messages": [8]}]
    events = [{"dir": "in", "op": "link", "command": 15, "value": 0},
              {"dir": "in", "op": "message", "length": 9, "offset": 0},
              {"dir": "in", "op": "message", "length": 27, "offset": 9},
              {"dir": "in", "op": "message", "length": 8, "offset": 36}]
    return {"truth": {"device": "osmar", "parts": parts},
            "truth_files": {"parts/code.bin": code, "parts/presets.bin": presets},
            "manifest": {"model": "osmar-amp", "events_dropped": 0}, "files": {"stream.bin": code + presets},
            "events": events}


def run_checker(pair, *options):
    with tempfile.TemporaryDirectory() as root:
        truth = os.path.join(root, "truth")
        dump = os.path.join(root, "dump")
        os.makedirs(os.path.join(truth, "parts"))
        os.makedirs(dump)
        files = [(truth, "manifest.json", json.dumps(pair["truth"]).encode()),
                 (dump, "manifest.json", json.dumps(pair["manifest"]).encode()),
                 (dump, "events.jsonl", "".join(json.dumps(e) + "\n" for e in pair["events"]).encode())]
        files += [(truth, name, content) for name, content in pair["truth_files"].items()]
        files += [(dump, name, content) for name, content in pair["files"].items()]
        for folder, name, content in files:
            with open(os.path.join(folder, name), "wb") as out:
                out.write(content)
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
            status = check_fw_dump.main([truth, dump] + list(options))
        return status, out.getvalue()


def changed(pair, change):
    change(pair)
    return pair


def flipped(data, at):
    return data[:at] + bytes([data[at] ^ 1]) + data[at + 1:]


class DeviceCheckTest(unittest.TestCase):
    def test_intact_dumps_pass(self):
        for name, pair in (("pianetta", pianetta_pair()), ("osmar", osmar_pair())):
            with self.subTest(name):
                self.assertEqual(run_checker(pair), (0, "intact\n"))
                self.assertEqual(run_checker(pair, "--expect", "incomplete")[0], 1)

    def test_each_fault_is_reported_with_its_cause(self):
        def stream(pair, data):
            pair["files"]["stream.bin"] = data

        code_and_presets = b"".join(MESSAGES)
        cases = [
            ("a flipped image byte", pianetta_pair(),
             lambda p: p["files"].update({"image.bin": flipped(IMAGE, 150)}),
             "image: the rebuilt image differs (SHA-256"),
            ("an image dropped", pianetta_pair(), lambda p: p["files"].update({"image.bin": b""}),
             "image: the rebuilt image holds 0 of its 200 bytes"),
            ("no End", pianetta_pair(), lambda p: p["events"].pop(), "End: taken 0 times, expected once"),
            ("a refused End does not count", pianetta_pair(), lambda p: p["events"][-1].update(refused="length"),
             "End: taken 0 times"),
            ("two Ends", pianetta_pair(), lambda p: p["events"].append(dict(p["events"][-1])),
             "End: taken 2 times"),
            ("an Abort", pianetta_pair(), lambda p: p["events"].insert(3, {"dir": "in", "op": "abort"}),
             "Abort: 1 received, expected none"),
            ("a refused piece", pianetta_pair(), lambda p: p["events"][2].update(refused="check"),
             "1 messages were refused, the first (piece 0) as check"),
            ("dropped events", pianetta_pair(), lambda p: p["manifest"].update(events_dropped=2),
             "event log: 2 events were dropped"),
            ("a flipped stream byte", osmar_pair(), lambda p: stream(p, flipped(code_and_presets, 20)),
             "stream: the received stream differs (SHA-256"),
            ("the presets missing", osmar_pair(), lambda p: (stream(p, code_and_presets[:36]), p["events"].pop()),
             "stream: the received stream holds 36 of its 44 bytes"),
            ("the same bytes in other messages", osmar_pair(),
             lambda p: p.update(events=[p["events"][0], {"dir": "in", "op": "message", "length": 36}, p["events"][3]]),
             "message boundaries: 2 messages received, 3 expected; message 1 is 36 bytes, expected 9"),
            ("a message cut short", osmar_pair(), lambda p: p["events"].append({"dir": "in", "op": "unterminated"}),
             "1 messages were cut short"),
            ("stray bytes", osmar_pair(), lambda p: p["events"].append({"dir": "in", "op": "stray"}),
             "1 bytes came outside any message"),
        ]
        for name, pair, change, cause in cases:
            with self.subTest(name):
                status, report = run_checker(changed(pair, change))
                self.assertEqual(status, 1, report)
                self.assertIn(cause, report)

    def test_unreadable_input_answers_2(self):
        cases = [
            ("another device's dump", pianetta_pair(), lambda p: p["manifest"].update(model="osmar-amp"),
             "the dump of a osmar-amp, not of a pianetta"),
            ("a truth image that does not match", pianetta_pair(), lambda p: p["truth"].update(sha256="00"),
             "image.bin: does not match its SHA-256 in the truth"),
            ("messages that do not add up", osmar_pair(), lambda p: p["truth"]["parts"][1].update(messages=[7]),
             "the messages of part presets do not add up to its bytes"),
            ("no stream", osmar_pair(), lambda p: p["files"].pop("stream.bin"), "stream.bin: No such file"),
        ]
        for name, pair, change, reason in cases:
            with self.subTest(name):
                status, report = run_checker(changed(pair, change))
                self.assertEqual(status, 2, report)
                self.assertIn(reason, report)


if __name__ == "__main__":
    unittest.main()
