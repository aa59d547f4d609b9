#!/usr/bin/env python3
"""Tests of tools/make_tone_files.py: the listing's chunk heads agree with the
bytes, every fault switch puts its fault where its help says, and the library
has the asked layout."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "tools", "make_tone_files.py")
DATA = os.path.join(ROOT, "docs", "tests", "data", "tones")


def generate(folder, args, name="out"):
    """The bytes, the listing lines and the chunk heads of one run."""
    out = os.path.join(folder, name)
    subprocess.run([sys.executable, TOOL, *args, "--out", out], check=True)
    with open(out, "rb") as data_file, open(out + ".content", encoding="utf-8") as listing:
        data = data_file.read()
        lines = listing.read().splitlines()
    chunks = []
    for line in lines:
        if line.startswith("chunk "):
            fields = dict(field.split("=", 1) for field in line.split()[1:])
            chunks.append({k: (v if k in ("id", "type") else int(v)) for k, v in fields.items()})
    return data, lines, chunks


def description(name):
    return os.path.join(DATA, name + ".json")


def first(chunks, ident, form_type=None):
    return next(c for c in chunks if c["id"] == ident and (form_type is None or c.get("type") == form_type))


class ListingAgreesWithTheBytes(unittest.TestCase):
    def test_every_chunk_head_is_where_the_listing_says(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in sorted(f[:-5] for f in os.listdir(DATA) if f.endswith(".json")):
                data, _, chunks = generate(folder, [description(name)])
                for chunk in chunks:
                    with self.subTest(file=name, at=chunk["at"]):
                        at = chunk["at"]
                        self.assertEqual(data[at:at + 4].decode("ascii"), chunk["id"])
                        self.assertEqual(struct.unpack(">I", data[at + 4:at + 8])[0], chunk["size"])
                        self.assertEqual(chunk["end"], at + 8 + chunk["size"])
                        if "type" in chunk:
                            self.assertEqual(data[at + 8:at + 12].decode("ascii"), chunk["type"])
                if chunks:
                    self.assertEqual(chunks[0]["end"], len(data), name)

    def test_slots_are_written_in_ascending_slot_id(self):
        # The bundle description gives the first tone's slots out of order.
        with tempfile.TemporaryDirectory() as folder:
            data, _, chunks = generate(folder, [description("bundle")])
        forms = [c for c in chunks if c["id"] == "FORM" and c["at"] > 0]
        for form in forms:
            slots = [data[c["at"] + 12:c["at"] + 16] for c in chunks
                     if c["id"] == "MINF" and form["at"] < c["at"] < form["end"]]
            self.assertEqual(slots, sorted(slots), form["at"])

    def test_the_empty_tone_is_172_bytes(self):
        with tempfile.TemporaryDirectory() as folder:
            data, lines, _ = generate(folder, [description("empty")])
        self.assertEqual(len(data), 172)
        self.assertEqual(struct.unpack(">I", data[4:8])[0], 164)
        self.assertEqual([line for line in lines if line.startswith("text ")], ['text id=IDAT value="1700000000"'])


class FaultSwitches(unittest.TestCase):
    def test_each_switch_puts_its_fault_in_place(self):
        def size_past_end(data, chunks, lines):
            return struct.unpack(">I", data[4:8])[0] + 8 == len(data) + 100

        def short(ident, size):
            return lambda data, chunks, lines: first(chunks, ident)["size"] == size

        def duplicate_modl(data, chunks, lines):
            minfs = [c for c in chunks if c["id"] == "MINF"]
            slot = lambda c: data[c["at"] + 12:c["at"] + 16]
            model = lambda c: data[c["at"] + 8:c["at"] + 12]
            listed = [line for line in lines if line.startswith("slot id=0x00010000")]
            return slot(minfs[0]) == slot(minfs[1]) and model(minfs[0]) != model(minfs[1]) and len(listed) == 1

        def count_beyond(data, chunks, lines):
            midm = first(chunks, "MIDM")
            count = struct.unpack(">I", data[midm["at"] + 16:midm["at"] + 20])[0]
            return count == (midm["size"] - 16) // 104 + 1

        def odd_icmt(data, chunks, lines):
            return first(chunks, "ICMT")["size"] % 2 == 1

        def bank_past_parent(data, chunks, lines):
            return first(chunks, "LIST", "BANK")["end"] == chunks[0]["end"] + 4

        def bank_past_parent_in_file(data, chunks, lines):
            return bank_past_parent(data, chunks, lines) and first(chunks, "LIST", "BANK")["end"] <= len(data)

        def slot_form_past_parent(data, chunks, lines):
            return first(chunks, "FORM", "QvPA")["end"] == first(chunks, "LIST", "BANK")["end"] + 4

        def tone_form_below_4(data, chunks, lines):
            return struct.unpack(">I", data[4:8])[0] == 2

        def slot_form_below_4(data, chunks, lines):
            return [c["size"] for c in chunks if c["id"] == "FORM"][1] == 2

        def lone_surrogate(data, chunks, lines):
            pinf = first(chunks, "PINF")
            return data[pinf["at"] + 18:pinf["at"] + 20] == b"\xd8\x00" and 'name="F\ufffdull' in lines[0]

        cases = [
            ("full", ["--size-past-end"], size_past_end),
            ("full", ["--short-chunk", "PINF"], short("PINF", 72)),
            ("full", ["--short-chunk", "MINF"], short("MINF", 8)),
            ("full", ["--short-chunk", "PARM"], short("PARM", 8)),
            ("full", ["--duplicate-modl"], duplicate_modl),
            ("full", ["--midm-count-beyond"], count_beyond),
            ("midm_two", ["--midm-count-beyond"], lambda d, c, l: struct.unpack(">I", d[8:12])[0] == 3),
            ("full", ["--odd-icmt"], odd_icmt),
            ("bundle", ["--odd-icmt"], odd_icmt),
            ("bundle", ["--bank-past-parent"], bank_past_parent),
            ("bundle", ["--bank-past-parent", "--trailing-bytes", "16"], bank_past_parent_in_file),
            ("bundle", ["--slot-form-past-parent"], slot_form_past_parent),
            ("full", ["--form-size-below-4"], tone_form_below_4),
            ("bundle", ["--form-size-below-4"], slot_form_below_4),
            ("full", ["--lone-surrogate"], lone_surrogate),
            ("full", ["--cut-at", "300"], lambda d, c, l: len(d) == 300),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, switches, check in cases:
                with self.subTest(file=name, switches=switches):
                    data, lines, chunks = generate(folder, [description(name), *switches])
                    self.assertTrue(check(data, chunks, lines))
                    self.assertIn("fault " + switches[0][2:], "\n".join(lines))

    def test_tone_faults_go_to_the_first_tone_only(self):
        with tempfile.TemporaryDirectory() as folder:
            _, _, chunks = generate(folder, [description("bundle"), "--short-chunk", "PINF"])
        self.assertEqual([c["size"] for c in chunks if c["id"] == "PINF"], [72, 76, 76])

    def test_a_switch_without_its_target_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, switch in (("empty", "--duplicate-modl"), ("empty", "--odd-icmt"),
                                 ("bundle_one", "--odd-icmt")):
                with self.subTest(file=name, switch=switch):
                    run = subprocess.run([sys.executable, TOOL, description(name), switch, "--out",
                                          os.path.join(folder, "x")], capture_output=True)
                    self.assertEqual(run.returncode, 2)


class Library(unittest.TestCase):
    def test_banks_slots_and_determinism(self):
        with tempfile.TemporaryDirectory() as folder:
            data, lines, chunks = generate(folder, ["--library", "240", "--seed", "3"], "a")
            again, _, _ = generate(folder, ["--library", "240", "--seed", "3"], "b")
            other, _, _ = generate(folder, ["--library", "240", "--seed", "4"], "c")
        self.assertEqual(data, again)
        self.assertNotEqual(data, other)
        banks = [line for line in lines if line.startswith("bank ")]
        self.assertEqual(banks, ['bank index=0 number=0 name="Tones" slots=128',
                                 'bank index=1 number=1 name="Amp Setups" slots=107',
                                 'bank index=2 number=2 name="FX Setups" slots=5'])
        tones = [line for line in lines if line.startswith("@") and " tone " in line]
        self.assertEqual(len(tones), 240)
        self.assertTrue(all("form=QvPA" in t and "product=0x00030005" in t and "version=0x02050000" in t
                            for t in tones))
        self.assertEqual(sum(1 for c in chunks if c.get("type") == "MODL"), 240 * 18)


if __name__ == "__main__":
    unittest.main()
