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


def run_tool(args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True)


def written_description(folder, content):
    """The path of a description written into folder."""
    path = os.path.join(folder, "description.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(content, out)
    return path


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

        # In a bundle these two reach the bundle's own target, not its first tone.
        def bundle_odd_icmt(data, chunks, lines):
            icmts = [c["size"] % 2 for c in chunks if c["id"] == "ICMT"]
            return icmts == [0, 1]

        def bundle_lone_surrogate(data, chunks, lines):
            binf, pinf = first(chunks, "BINF"), first(chunks, "PINF")
            return (data[binf["at"] + 14:binf["at"] + 16] == b"\xd8\x00"
                    and b"\xd8\x00" not in data[pinf["at"] + 16:pinf["at"] + 80])

        cases = [
            ("full", ["--size-past-end"], size_past_end),
            ("full", ["--size-past-end", "--trailing-bytes", "200"], size_past_end),
            ("full", ["--short-chunk", "PINF"], short("PINF", 72)),
            ("full", ["--short-chunk", "MINF"], short("MINF", 8)),
            ("full", ["--short-chunk", "PARM"], short("PARM", 8)),
            ("full", ["--duplicate-modl"], duplicate_modl),
            ("full", ["--midm-count-beyond"], count_beyond),
            ("full", ["--midm-count-beyond", "--trailing-bytes", "104"],
             lambda d, c, l: count_beyond(d, c, l) and len(d) == c[0]["end"] + 104),
            ("midm_two", ["--midm-count-beyond"], lambda d, c, l: struct.unpack(">I", d[8:12])[0] == 3),
            ("full", ["--odd-icmt"], odd_icmt),
            ("bundle", ["--odd-icmt"], bundle_odd_icmt),
            ("bundle", ["--bank-past-parent"], bank_past_parent),
            ("bundle", ["--bank-past-parent", "--trailing-bytes", "16"], bank_past_parent_in_file),
            ("bundle", ["--slot-form-past-parent"], slot_form_past_parent),
            ("full", ["--form-size-below-4"], tone_form_below_4),
            ("bundle", ["--form-size-below-4"], slot_form_below_4),
            ("full", ["--lone-surrogate"], lone_surrogate),
            ("bundle", ["--lone-surrogate"], bundle_lone_surrogate),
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
        no_midm = {"kind": "tone", "name": "x", "slots": [], "texts": {"ICMT": "c"}, "midm": None}
        empty_slots = {"kind": "bundle", "comment": "c", "banks": [{"name": "b", "slots": [None]}]}
        no_banks = {"kind": "bundle", "comment": "c", "banks": []}
        cases = [
            ("empty", ["--duplicate-modl"]), ("empty", ["--odd-icmt"]), ("bundle_one", ["--odd-icmt"]),
            # Switches for another kind of description.
            ("full", ["--bank-past-parent"]), ("full", ["--slot-form-past-parent"]),
            ("midm_two", ["--size-past-end"]), ("midm_two", ["--short-chunk", "PINF"]),
            ("midm_two", ["--duplicate-modl"]), ("midm_two", ["--odd-icmt"]),
            ("midm_two", ["--bank-past-parent"]), ("midm_two", ["--slot-form-past-parent"]),
            ("midm_two", ["--form-size-below-4"]), ("midm_two", ["--lone-surrogate"]),
            # Targets the description lacks.
            (no_midm, ["--midm-count-beyond"]),
            (empty_slots, ["--short-chunk", "PINF"]), (empty_slots, ["--duplicate-modl"]),
            (empty_slots, ["--midm-count-beyond"]), (empty_slots, ["--form-size-below-4"]),
            (empty_slots, ["--slot-form-past-parent"]),
            (no_banks, ["--lone-surrogate"]), (no_banks, ["--bank-past-parent"]),
            # Cuts outside the file.
            ("full", ["--cut-at", "-1"]), ("full", ["--cut-at", str(len(self.full_bytes()))]),
            ("full", ["--trailing-bytes", "-1"]),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, switches in cases:
                path = description(name) if isinstance(name, str) else written_description(folder, name)
                with self.subTest(file=name, switches=switches):
                    run = run_tool([path, *switches, "--out", os.path.join(folder, "x")])
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertFalse(os.path.exists(os.path.join(folder, "x")))

    def test_switches_aimed_at_a_bundle_work_on_a_library(self):
        with tempfile.TemporaryDirectory() as folder:
            data, lines, chunks = generate(folder, ["--library", "3", "--odd-icmt", "--lone-surrogate"])
        self.assertEqual([c["size"] % 2 for c in chunks if c["id"] == "ICMT"], [1])
        self.assertIn("fault odd-icmt", lines)
        binf = first(chunks, "BINF")
        self.assertEqual(data[binf["at"] + 14:binf["at"] + 16], b"\xd8\x00")
        self.assertFalse(any(b"\xd8\x00" in data[c["at"] + 16:c["at"] + 80] for c in chunks if c["id"] == "PINF"))

    def test_the_last_byte_is_the_last_place_to_cut(self):
        length = len(self.full_bytes())
        with tempfile.TemporaryDirectory() as folder:
            data, lines, _ = generate(folder, [description("full"), "--cut-at", str(length - 1)])
        self.assertEqual(data, self.full_bytes()[:-1])
        self.assertIn(f"fault cut-at={length - 1}", lines)

    def test_an_8_bit_text_with_the_odd_byte_keeps_the_limit(self):
        def tone(comment):
            return {"kind": "tone", "text_list": "INFO", "texts": {"ICMT": comment}}
        with tempfile.TemporaryDirectory() as folder:
            fits = run_tool([written_description(folder, tone("c" * 253)), "--odd-icmt", "--out",
                             os.path.join(folder, "fits")])
            self.assertEqual(fits.returncode, 0, fits.stderr)
            over = run_tool([written_description(folder, tone("c" * 254)), "--odd-icmt", "--out",
                             os.path.join(folder, "over")])
            self.assertEqual(over.returncode, 2)

    def full_bytes(self):
        with tempfile.TemporaryDirectory() as folder:
            data, _, _ = generate(folder, [description("full")])
        return data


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
