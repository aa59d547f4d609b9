#!/usr/bin/env python3
"""Tests of tools/gen_si_archive.py, read back with a reader of the archive
format written here, and of the SI node part of tools/check_fw_dump.py on
dumps made by hand from the generated truth."""
import contextlib
import io
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_fw_dump  # noqa: E402
import gen_si_archive  # noqa: E402


class Truncated(Exception):
    pass


def read_archive(data):
    """The archive's nodes as dicts; Truncated when a field or the data runs past the end."""
    at = 0

    def word():
        nonlocal at
        if at + 4 > len(data):
            raise Truncated(at)
        value = struct.unpack_from(">I", data, at)[0]
        at += 4
        return value

    if data[:4] != b"QvIA":
        raise ValueError("magic")
    at = 4
    version = word()
    nodes = []
    for _ in range(word()):
        node = {"info": word(), "address": word(), "images": []}
        for _ in range(word()):
            image = dict(zip(("id", "version", "info", "word_size", "words", "param1", "param2"),
                             [word() for _ in range(7)]))
            if version >= 2:
                image["flags"] = word()
                image["attributes"] = [(word(), word()) for _ in range(word())]
            size = image["word_size"] * image["words"]
            if at + size > len(data):
                raise Truncated(at)
            image["data"] = data[at:at + size]
            at += size
            node["images"].append(image)
        nodes.append(node)
    if at != len(data):
        raise ValueError("%d bytes after the last node" % (len(data) - at))
    return version, nodes


class Fixture:
    def __init__(self, root, *arguments):
        self.folder = os.path.join(root, "fixture")
        shutil.rmtree(self.folder, ignore_errors=True)
        self.assert_generated = gen_si_archive.main(["--out", self.folder] + list(arguments)) == 0

    def archive(self):
        with open(os.path.join(self.folder, "archive.bin"), "rb") as source:
            return source.read()

    def truth(self):
        with open(os.path.join(self.folder, "truth", "manifest.json")) as source:
            return json.load(source)


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)

    def test_formats_carry_flags_and_attributes_from_2_on(self):
        for version in (0, 1, 2):
            with self.subTest(version=version):
                fixture = Fixture(self.root, "--format", str(version))
                read, nodes = read_archive(fixture.archive())
                self.assertEqual(read, version)
                self.assertEqual([n["address"] for n in nodes], [0x10, 0x11])
                first = nodes[0]["images"][0]
                self.assertEqual("flags" in first, version >= 2)
                if version >= 2:
                    self.assertEqual(first["attributes"], [(3, 1)])

    def test_elements_are_big_endian_in_the_archive_and_host_order_in_the_truth(self):
        fixture = Fixture(self.root)
        _, nodes = read_archive(fixture.archive())
        for node in nodes:
            for image in node["images"]:
                width = image["word_size"]
                name = "node-%d-image-%d.bin" % (node["address"], image["id"])
                with open(os.path.join(fixture.folder, "truth", name), "rb") as source:
                    host = source.read()
                swapped = b"".join(image["data"][i:i + width][::-1] for i in range(0, len(image["data"]), width))
                self.assertEqual(host, swapped, name)

    def test_scenario_slots_match_the_truth_and_the_fault_lands_on_the_first_node(self):
        fixture = Fixture(self.root, "--case", "corrupt")
        with open(os.path.join(fixture.folder, "scenario.xml")) as source:
            scenario = source.read()
        with open(os.path.join(fixture.folder, "scenario-again.xml")) as source:
            again = source.read()
        self.assertIn('corrupt-chunk="2"', scenario.split("<si-node")[1])
        self.assertNotIn("corrupt-chunk", again)
        self.assertIn(os.path.join(fixture.folder, "dump-again"), again)
        slots = scenario.count("<slot ")
        self.assertEqual(slots, sum(len(n["slots"]) for n in fixture.truth()["nodes"]))

    def test_fault_archives(self):
        cases = [
            ("truncated", Truncated),
            ("past-end", Truncated),
            ("bad-magic", ValueError),
        ]
        for case, error in cases:
            with self.subTest(case=case):
                fixture = Fixture(self.root, "--case", case)
                with self.assertRaises(error):
                    read_archive(fixture.archive())
                self.assertFalse(fixture.truth()["frames"])
                self.assertEqual(fixture.truth()["stored"], "nothing")
        self.assertEqual(read_archive(Fixture(self.root, "--case", "bad-version").archive())[0], 0xFFFFFFFF)
        _, nodes = read_archive(Fixture(self.root, "--case", "word-size-3").archive())
        self.assertEqual(nodes[0]["images"][1]["word_size"], 3)

    def test_bench_layout_is_one_image_of_the_size(self):
        for width in (1, 2, 4):
            with self.subTest(width=width):
                fixture = Fixture(self.root, "--layout", "bench", "--word-size", str(width), "--image-bytes", "4096",
                                  "--link-bytes-per-second", "100000")
                _, nodes = read_archive(fixture.archive())
                self.assertEqual(len(nodes), 1)
                self.assertEqual([(i["word_size"], len(i["data"])) for i in nodes[0]["images"]], [(width, 4096)])
                with open(os.path.join(fixture.folder, "scenario.xml")) as source:
                    self.assertIn('link-bytes-per-second="100000"', source.read())

    def test_j4_world_and_the_tones_it_keeps(self):
        # (options, dsp version, case, the bytes of each tone the run clears)
        cleared = gen_si_archive.J4_CLEARED_BYTES
        cases = [
            ("1", "0x01020000", "intact", cleared),
            ("1", "0x01000000", "intact", cleared),
            ("0", "0x01020000", "intact", ()),
            ("1", "0x01100000", "intact", ()),
            # The device gone before the tones can be put back; a node that
            # only stops answering leaves the device to take them back.
            ("1", "0x01020000", "unplug", cleared),
            ("1", "0x01020000", "silent", ()),
        ]
        for options, dsp, case, cleared in cases:
            with self.subTest(options=options, dsp=dsp, case=case):
                fixture = Fixture(self.root, "--device", "j4", "--options", options, "--dsp-version", dsp, "--case",
                                  case)
                self.assertTrue(fixture.assert_generated)
                with open(os.path.join(fixture.folder, "scenario.xml")) as source:
                    scenario = source.read()
                self.assertIn('product="0x414C"', scenario)
                self.assertIn('dsp-version="%s"' % dsp.upper().replace("0X", "0x"), scenario)
                self.assertIn('memory-blocks="%s"' % os.path.join(fixture.folder, "dump", "tones.bin"), scenario)
                with open(os.path.join(fixture.folder, "image.flash"), "rb") as source:
                    head = source.read(64)
                self.assertIn(struct.pack(">II", 0x01100000, 0xC0002), head)
                with open(os.path.join(fixture.folder, "tones.bin"), "rb") as source:
                    before = source.read()
                for name in ("dump", "dump-again"):
                    with open(os.path.join(fixture.folder, name, "tones.bin"), "rb") as source:
                        self.assertEqual(source.read(), before)
                with open(os.path.join(fixture.folder, "truth", "tones.bin"), "rb") as source:
                    after = source.read()
                blocks = gen_si_archive.J4_BLOCKS * gen_si_archive.BLOCK_BYTES
                self.assertEqual(len(after), blocks + gen_si_archive.BLOCK_BYTES)
                self.assertEqual(after[blocks:], before[blocks:], "the edit buffer stays")
                changed = [i for i in range(blocks) if after[i] != before[i]]
                expected = [t + at for t in range(0, blocks, gen_si_archive.TONE_BYTES) for at in cleared]
                self.assertEqual(changed, expected)
                self.assertFalse(any(after[i] for i in changed))
        with contextlib.redirect_stderr(io.StringIO()), self.assertRaises(SystemExit):
            Fixture(self.root, "--device", "j4", "--dsp-version", "0x02000000")


def slot(index, kind=1, slot_class=0, version=1, guarded=0, word_size=1):
    return {"index": index, "kind": kind, "class": slot_class, "word_size": word_size, "version": version,
            "guarded": guarded}


class CheckerTest(unittest.TestCase):
    """The checker's own evaluation of the slots an update writes, and its verdicts."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)

    def selected(self, slots, images, **options):
        truth = dict({"allow_older": True, "allow_guarded": False, "include_class7": True}, **options)
        node = {"slots": slots, "images": [{"id": i, "version": v, "word_size": 1} for i, v in images]}
        return check_fw_dump.si_selected(truth, node, "truth")[0]

    def test_selection_rules(self):
        cases = [
            # slots, archive images (id, version), options, selected
            ([slot(0, version=1)], [(0, 2)], {}, {0}),
            ([slot(0, version=2)], [(0, 2)], {}, set()),
            ([slot(0, version=3)], [(0, 2)], {}, {0}),
            ([slot(0, version=3)], [(0, 2)], {"allow_older": False}, set()),
            ([slot(0, kind=4, version=2)], [(0, 2)], {}, {0}),
            ([slot(0, kind=5, version=2)], [(0, 2)], {}, {0}),
            ([slot(0, kind=3, version=1)], [(0, 2)], {}, set()),
            ([slot(0, slot_class=7, version=2)], [(0, 2)], {}, {0}),
            ([slot(0, slot_class=7, version=1)], [(0, 2)], {"include_class7": False}, set()),
            ([slot(0, guarded=1, version=1)], [(0, 2)], {}, set()),
            ([slot(0, guarded=1, version=1)], [(0, 2)], {"allow_guarded": True}, {0}),
            ([slot(0, version=1)], [(9, 2)], {}, set()),
        ]
        for slots, images, options, expected in cases:
            with self.subTest(slots=slots, images=images, options=options):
                self.assertEqual(self.selected(slots, images, **options), expected)

    def dump_like_the_truth(self, fixture, written):
        """A dump in which the slots of `written` (address, index) hold their images."""
        dump = os.path.join(self.root, "dump")
        shutil.rmtree(dump, ignore_errors=True)
        os.makedirs(dump)
        nodes = []
        for node in fixture.truth()["nodes"]:
            slots = []
            for entry in node["slots"]:
                name = "node-%d-slot-%d.bin" % (node["address"], entry["index"])
                content = b""
                transfers = written.get((node["address"], entry["index"]), 0)
                if transfers:
                    source_name = "node-%d-image-%d.bin" % (node["address"], entry["index"])
                    with open(os.path.join(fixture.folder, "truth", source_name), "rb") as source:
                        content = source.read()
                with open(os.path.join(dump, name), "wb") as out:
                    out.write(content)
                slots.append({"index": entry["index"], "word_size": entry["word_size"], "transfers": transfers,
                              "file": name})
            nodes.append({"address": node["address"], "slots": slots, "commands": 0})
        with open(os.path.join(dump, "manifest.json"), "w") as out:
            json.dump({"model": "si-nodes", "nodes": nodes}, out)
        return dump

    def verdict(self, truth_folder, dump):
        output = io.StringIO()
        with contextlib.redirect_stdout(output):
            status = check_fw_dump.main([truth_folder, dump])
        return status, output.getvalue()

    def test_verdicts(self):
        fixture = Fixture(self.root)
        truth_folder = os.path.join(fixture.folder, "truth")
        selected = {(0x10, 0): 1, (0x10, 1): 1, (0x10, 3): 1, (0x10, 5): 1, (0x11, 0): 1, (0x11, 1): 1}
        cases = [
            ("intact", selected, None, 0, "intact"),
            ("written twice", selected | {(0x10, 0): 2}, None, 1, "node 0x10 slot 0: written 2 times"),
            ("unselected slot written", selected | {(0x10, 2): 1}, None, 1,
             "node 0x10 slot 2: written 1 times, expected untouched"),
            ("selected slot left", {k: v for k, v in selected.items() if k != (0x11, 1)}, None, 1,
             "node 0x11 slot 1: written 0 times, expected once"),
            ("flipped bit", selected, "node-16-slot-5.bin", 1, "node 0x10 slot 5: the stored elements differs"),
        ]
        for name, written, flip, status, line in cases:
            with self.subTest(name=name):
                dump = self.dump_like_the_truth(fixture, written)
                if flip:
                    path = os.path.join(dump, flip)
                    with open(path, "rb") as source:
                        content = bytearray(source.read())
                    content[3] ^= 1
                    with open(path, "wb") as out:
                        out.write(content)
                got, output = self.verdict(truth_folder, dump)
                self.assertEqual(got, status, output)
                self.assertIn(line, output)

    def test_j4_tones_against_the_memory(self):
        fixture = Fixture(self.root, "--device", "j4", "--options", "1")
        truth_folder = os.path.join(fixture.folder, "truth")
        selected = {(0x10, 0): 1, (0x10, 1): 1, (0x10, 5): 1, (0x11, 0): 1, (0x11, 1): 1}
        with open(os.path.join(truth_folder, "tones.bin"), "rb") as source:
            kept = source.read()
        with open(os.path.join(fixture.folder, "tones.bin"), "rb") as source:
            untouched = source.read()
        cases = [
            ("as kept", kept, 0, "intact"),
            ("never adjusted", untouched, 1, "tones: 128 of 129 blocks differ"),
            ("last block changed", kept[:-5000] + bytes(1) + kept[-4999:], 1, "tones block 127: the memory differs"),
            ("short", kept[:4096], 1, "tones: the memory holds 4096 of its 528384 bytes"),
        ]
        for name, tones, status, line in cases:
            with self.subTest(name=name):
                dump = self.dump_like_the_truth(fixture, selected)
                with open(os.path.join(dump, "tones.bin"), "wb") as out:
                    out.write(tones)
                got, output = self.verdict(truth_folder, dump)
                self.assertEqual(got, status, output)
                self.assertIn(line, output)

    def test_nothing_stored_and_no_frames(self):
        fixture = Fixture(self.root, "--case", "truncated")
        truth_folder = os.path.join(fixture.folder, "truth")
        dump = self.dump_like_the_truth(fixture, {})
        self.assertEqual(self.verdict(truth_folder, dump)[0], 0)
        with open(os.path.join(dump, "manifest.json")) as source:
            manifest = json.load(source)
        manifest["nodes"][1]["commands"] = 3
        with open(os.path.join(dump, "manifest.json"), "w") as out:
            json.dump(manifest, out)
        status, output = self.verdict(truth_folder, dump)
        self.assertEqual(status, 1)
        self.assertIn("node 0x11: received 3 commands, expected none", output)


if __name__ == "__main__":
    unittest.main()
