#!/usr/bin/env python3
"""Tests of tools/make_old_tones.py: older tone file, librarian entry, oldest
tone and nibble dump layouts checked against hand-worked bytes, the listing
agrees with the bytes of every fixture description, and every fault switch
puts its fault where its help says."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "tools", "make_old_tones.py")
DATA = os.path.join(ROOT, "docs", "tests", "data", "old_tones")


def run_tool(args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True)


def description_path(folder, content):
    if isinstance(content, str):
        return os.path.join(DATA, content + ".json")
    path = os.path.join(folder, "description.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(content, out)
    return path


def read_output(out):
    with open(out, "rb") as data_file, open(out + ".content", encoding="utf-8") as listing:
        return data_file.read(), listing.read().splitlines()


def generate(folder, content, *switches):
    """The bytes and listing lines of one run on a description (a dict, or
    the name of a fixture description)."""
    out = os.path.join(folder, "out")
    run = run_tool([description_path(folder, content), *switches, "--out", out])
    if run.returncode:
        raise AssertionError(run.stderr.decode())
    return read_output(out)


def fields(line):
    """The key=value fields of a listing line (a quoted value taken whole)."""
    out = {}
    rest = line.split(" ", 1)[1] if " " in line else ""
    while rest:
        key, rest = rest.split("=", 1)
        if rest.startswith('"'):
            end = rest.index('"', 1)
            while rest[end - 1] == "\\":
                end = rest.index('"', end + 1)
            out[key], rest = json.loads(rest[:end + 1]), rest[end + 2:]
        else:
            value, _, rest = rest.partition(" ")
            out[key] = value
    return out


def records(lines, kind):
    """The fields of the lines of a kind ("kel", or "@0 kel" for tone 0's)."""
    return [fields("record " + line[len(kind) + 1:]) for line in lines if line.startswith(kind + " ")]


def chunk(lines, ident, nth=0):
    return [c for c in records(lines, "chunk") if c["id"] == ident][nth]


def words(data, at, count):
    return list(struct.unpack(f">{count}I", data[at:at + 4 * count]))


def entry_data(data, lines, nth):
    head = [c for c in records(lines, "chunk") if c["id"] == "LENT"][nth]
    at = int(head["at"]) + 8
    return data[at:at + int(head["size"])]


# The 71 bytes of the default oldest tone, as a device keeps them.
DEFAULT_KEL = (bytes(26) + bytes.fromhex("00000064 00000000 0A000000 01 0A0A1E171A 00 20 0A") + bytes(8)
               + b"Kel Tone" + b" " * 8)


class OlderToneFile(unittest.TestCase):
    def test_the_default_document_by_hand(self):
        with tempfile.TemporaryDirectory() as folder:
            data, lines = generate(folder, "cw_default")
        self.assertEqual(len(data), 318)
        self.assertEqual(data[:24], b"FORM" + struct.pack(">I", 310) + b"QvCWHEAD" + bytes.fromhex("00000004 00000063"))
        self.assertEqual(data[24:48], b"LIST" + struct.pack(">I", 256) + b"TONEAMP "
                         + bytes.fromhex("0000003C 0000000C"))
        self.assertEqual(words(data, 48, 14), [1, 0, 0, 0x3E800000, 0x3E800000, 0x3ECCCCCD, 0x3F000000, 0x3ECCCCCD,
                                               0, 0x3F000000, 0x02010000, 0, 0x3F666666, 0])
        self.assertEqual(data[104:120], b"CAB " + bytes.fromhex("00000008 01000003 00000001"))
        self.assertEqual(data[120:156], b"LIST" + struct.pack(">I", 48) + b"PRFXEFX "
                         + bytes.fromhex("00000010 02000001 00000000 C2C00000 3F800000"))
        self.assertEqual(data[288:], b"LIST" + struct.pack(">I", 22) + b"INFOIDAT" + struct.pack(">I", 10)
                         + b"1700000000")
        self.assertEqual([line for line in lines if line.startswith("text ")], ['text id=IDAT value="1700000000"'])

    def test_effect_chunks_hold_their_models_length(self):
        cases = [("prfx", 0x2000001, 16), ("prfx", 0x2000000, 12), ("pofx", 0x2020000, 20),
                 ("pofx", 0x2030000, 28), ("pofx", 0x2030001, 24), ("pofx", 0x2030002, 24),
                 ("pofx", 0x2030003, 20), ("pofx", 0x2040000, 28), ("pofx", 0x2040001, 16),
                 ("pofx", 0x2020005, 28), ("prfx", 0x2000002, 28)]
        with tempfile.TemporaryDirectory() as folder:
            for key, model, length in cases:
                with self.subTest(model=hex(model)):
                    record = {"model": model, "enabled": 1, "params": [1, 2, 3, 4, 5]}
                    data, lines = generate(folder, {"kind": "cw", key: [record]})
                    efx = chunk(lines, "EFX ", 2 if key == "pofx" else 0)
                    at = int(efx["at"])
                    self.assertEqual(int(efx["size"]), length)
                    self.assertEqual(words(data, at + 8, length // 4), [model, 1, 1, 2, 3, 4, 5][:length // 4])
                    self.assertEqual(data[at + 8 + length:at + 12 + length], b"LIST" if key == "prfx" else b"")

    def test_an_odd_text_is_padded_and_counted(self):
        with tempfile.TemporaryDirectory() as folder:
            data, lines = generate(folder, {"kind": "cw", "texts": {"ICMT": "odd", "IAMP": "even"}})
        info = chunk(lines, "LIST", 3)
        self.assertEqual(info["type"], "INFO")
        at = int(info["at"])
        self.assertEqual(data[at + 12:], b"ICMT" + struct.pack(">I", 3) + b"odd\0" + b"IAMP" + struct.pack(">I", 4)
                         + b"even")
        self.assertEqual(int(info["size"]), 4 + 12 + 12)
        self.assertEqual(int(chunk(lines, "FORM")["size"]), len(data) - 8)

    def test_words_as_raw_bits(self):
        with tempfile.TemporaryDirectory() as folder:
            data, _ = generate(folder, "cw_raw_bits")
        self.assertEqual(words(data, 44 + 16, 7), [0x7FC00000, 0x7F800000, 0xFF800000, 0x7FC00001, 0xFF800001,
                                                   0x80000000, 0x00000001])
        self.assertEqual(words(data, 44 + 52, 2), [0x7F7FFFFF, 0xFFFFFFFF])

    def test_the_listing_gives_what_a_reader_takes(self):
        with tempfile.TemporaryDirectory() as folder:
            _, normalised = generate(folder, "cw_normalise")
            _, skipped = generate(folder, "cw_skipped")
            _, bare = generate(folder, "cw_bare")
        amp = records(normalised, "amp")[0]["words"].split(",")
        self.assertEqual((amp[0], amp[1], amp[11], amp[12]), ("0x00000028", "0x00000001", "0x02010000", "0x00000001"))
        self.assertEqual(records(normalised, "cab")[0]["enabled"], "1")
        slots = {s["name"]: s for s in records(normalised, "slot")}
        self.assertEqual((slots["noise_gate"]["enabled"], slots["dynamics"]["enabled"]), ("1", "1"))
        self.assertEqual(slots["dynamics"]["params"].split(",")[0], "0x00000000")
        # Unknown models are skipped, a later chunk replaces an earlier one,
        # the words after a chunk's end are 0, and 4 is no dynamics fault.
        slots = {s["name"]: s for s in records(skipped, "slot")}
        self.assertEqual(slots["reverb"]["model"], "0x02040000")
        self.assertEqual(slots["dynamics"]["params"], ",".join(["0x00000004"] + ["0x00000000"] * 4))
        self.assertEqual(slots["noise_gate"]["params"].split(",")[:2], ["0xC2C00000", "0x3F800000"])
        self.assertEqual(slots["delay"]["params"].split(",")[:3], ["0x3E4CCCCD"] * 3)
        self.assertEqual(len(records(skipped, "efx")), 7)
        # No effect lists, no texts: no lists, and the slots keep their defaults.
        self.assertEqual([c["type"] for c in records(bare, "chunk") if c["id"] == "LIST"], ["TONE"])
        self.assertEqual({s["enabled"] for s in records(bare, "slot")}, {"0"})
        self.assertFalse(records(bare, "text"))

    def test_missing_chunks(self):
        cases = {"HEAD": ["HEAD"], "TONE": ["TONE", "AMP ", "CAB ", "PRFX", "POFX", "EFX "], "AMP": ["AMP "],
                 "CAB": ["CAB "]}
        with tempfile.TemporaryDirectory() as folder:
            _, whole = generate(folder, "cw_default")
            present = [c.get("type", c["id"]) for c in records(whole, "chunk")]
            for switch, gone in cases.items():
                with self.subTest(missing=switch):
                    data, lines = generate(folder, "cw_default", "--missing", switch)
                    heads = [c.get("type", c["id"]) for c in records(lines, "chunk")]
                    self.assertEqual(heads, [h for h in present if h not in gone])
                    self.assertEqual(int(chunk(lines, "FORM")["size"]), len(data) - 8)
                    self.assertIn(f"fault missing={switch}", lines)


class Librarian(unittest.TestCase):
    def test_field_lengths_by_hand(self):
        cases = [(0, None, "00"), (127, None, "7F"), (128, None, "8100"), (16383, None, "FF7F"),
                 (16384, None, "818000"), (3, 5, "8080808003"), (128, 3, "808100")]
        with tempfile.TemporaryDirectory() as folder:
            for length, count, encoded in cases:
                with self.subTest(length=length, count=count):
                    spec = {"type": 9, "data": "AB" * length}
                    if count:
                        spec["length_bytes"] = count
                    data, lines = generate(folder, {"kind": "librarian", "entries": [{"kind": 1, "model": 2,
                                                                                      "sub_type": 3,
                                                                                      "fields": [spec]}]})
                    entry = entry_data(data, lines, 0)
                    head = bytes.fromhex("00010203") + bytes(8) + b"\x09" + bytes.fromhex(encoded)
                    self.assertEqual(entry, head + b"\xAB" * length + b"\0")
                    self.assertEqual(records(lines, "field")[0],
                                     {"entry": "0", "type": "9", "length": str(length), "at": str(len(head))})

    def test_odd_chunks_have_no_pad_byte(self):
        description = {"kind": "librarian",
                       "entries": [{"chunk": "ABCD", "data": "010203"},
                                   {"kind": 5, "model": 0, "sub_type": 0, "fields": [{"type": 2, "data": "0A0B"}]},
                                   {"kind": 5, "model": 0, "sub_type": 0, "end": False}]}
        with tempfile.TemporaryDirectory() as folder:
            data, lines = generate(folder, description)
        self.assertEqual(data, b"FORM" + struct.pack(">I", 4 + 11 + 25 + 20) + b"SSLB"
                         + b"ABCD" + struct.pack(">I", 3) + bytes.fromhex("010203")
                         + b"LENT" + struct.pack(">I", 17) + bytes.fromhex("00050000") + bytes(8)
                         + bytes.fromhex("02020A0B00")
                         + b"LENT" + struct.pack(">I", 12) + bytes.fromhex("00050000") + bytes(8))
        self.assertEqual(records(lines, "other"), [{"id": "ABCD", "size": "3"}])

    def test_a_tone_entry_by_hand(self):
        tone = {"name": "Clean", "effect_type": 2, "bytes": {"8": 3}, "u32": {"30": "0x01020304"}}
        with tempfile.TemporaryDirectory() as folder:
            data, lines = generate(folder, {"kind": "librarian",
                                            "entries": [{"kind": 42, "model": 3, "sub_type": 0, "tone": tone}]})
        record = bytearray(DEFAULT_KEL)
        record[8] = 3
        record[30:34] = bytes.fromhex("01020304")
        record[46:55] = bytes.fromhex("02 00 00 01F4 01F4 0000")
        record[55:71] = b"Clean" + b" " * 11
        entry = entry_data(data, lines, 0)
        self.assertEqual(entry, bytes.fromhex("002A0300") + bytes(8) + b"\x01\x10" + record[55:] + b"\x03\x37"
                         + record[:55] + b"\0")
        self.assertIn("entry index=0 kind=42 model=3 sub_type=0 size=88 tone=1", lines)
        kel = records(lines, "@0 kel")[0]
        self.assertEqual((kel["name"], kel["effect_type"], kel["value30"]), ("Clean", "2", str(0x01020304)))
        self.assertEqual(kel["bytes"], record.hex().upper())
        self.assertEqual(records(lines, "@0 kel_u16"), [{"at": "49", "value": "500"}, {"at": "51", "value": "500"}])

    def test_effect_type_defaults(self):
        cases = {2: "00 00 01F4 01F4 0000", 4: "00 01F4 0032 3F 0001", 5: "00 01F4 14 00000000",
                 7: "00 01 000000000000", 14: "00 00000000000000", 10: "00 00000000000000"}
        with tempfile.TemporaryDirectory() as folder:
            for effect_type, expected in cases.items():
                with self.subTest(effect_type=effect_type):
                    data, lines = generate(folder, {"kind": "kel_raw", "tone": {"effect_type": effect_type}})
                    self.assertEqual(data[46], effect_type)
                    self.assertEqual(data[47:55], bytes.fromhex(expected))
                    self.assertEqual(data[:46] + data[55:], DEFAULT_KEL[:46] + DEFAULT_KEL[55:])

    def test_which_entries_are_tones(self):
        with tempfile.TemporaryDirectory() as folder:
            _, lines = generate(folder, "lib_basic")
        tones = [(e["kind"], e["model"], e["sub_type"], e["tone"]) for e in records(lines, "entry")]
        self.assertEqual(tones, [("7", "0", "0", "0"), ("42", "0", "0", "1"), ("42", "1", "1", "0"),
                                 ("42", "9", "0", "0"), ("42", "2", "0", "1"), ("42", "3", "0", "1")])
        self.assertEqual([r["name"] for r in records(lines, "@0 kel") + records(lines, "@1 kel")
                          + records(lines, "@2 kel")], ["Clean", "Lead", "Twenty Bytes Nam"])
        self.assertIn("field entry=1 type=5 length=128 at=15", lines)
        lead = records(lines, "@1 kel")[0]
        self.assertEqual((lead["effect_type"], lead["delay_time"]), ("7", str(0x20000)))


class OldestTone(unittest.TestCase):
    def test_nibble_dumps(self):
        cases = [("kel_dump", 0, 9, 152), ("kel_dump_flag", 1, 8, 151)]
        with tempfile.TemporaryDirectory() as folder:
            for name, flag, start, length in cases:
                with self.subTest(description=name):
                    data, lines = generate(folder, name)
                    self.assertEqual(data[:7], bytes.fromhex("F0003F2A0101") + bytes([flag]))
                    self.assertEqual(len(data), length)
                    self.assertEqual(data[-1], 0xF7)
                    self.assertTrue(all(b == 0 for b in data[7:start]))
                    tone = bytes(((data[start + 2 * i] & 0x0F) << 4) | (data[start + 2 * i + 1] & 0x0F)
                                 for i in range(71))
                    self.assertEqual(tone[0], 0x7A)
                    self.assertEqual(tone.hex().upper(), records(lines, "kel")[0]["bytes"])
                    self.assertEqual(fields(lines[0]), {"length": str(length), "flag": str(flag),
                                                        "start": str(start)})
        # High nibble bits are set as asked: 0x7A is written 0x37, 0x4A.
        with tempfile.TemporaryDirectory() as folder:
            data, lines = generate(folder, "kel_dump")
        self.assertEqual(data[9:11], b"\x37\x4A")
        self.assertEqual(records(lines, "kel_u16"), [{"at": "49", "value": "500"}, {"at": "51", "value": "300"}])

    def test_a_raw_tone(self):
        with tempfile.TemporaryDirectory() as folder:
            data, lines = generate(folder, {"kind": "kel_raw", "tone": {}})
            big, big_lines = generate(folder, "kel_raw")
        self.assertEqual(data, DEFAULT_KEL)
        self.assertEqual(lines[0], "kel_raw length=71")
        self.assertEqual(fields(lines[1])["name"], "Kel Tone")
        # An effect type above 15 has no 16-bit fields.
        self.assertEqual((big[46], big[44]), (20, 20))
        self.assertFalse(records(big_lines, "kel_u16"))


class ListingAgreesWithTheBytes(unittest.TestCase):
    def test_every_fixture_description(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in sorted(f[:-5] for f in os.listdir(DATA) if f.endswith(".json")):
                with self.subTest(description=name):
                    data, lines = generate(folder, name)
                    self.check_chunks(data, lines)
                    self.check_entries(data, lines)

    def check_chunks(self, data, lines):
        for head in records(lines, "chunk"):
            at = int(head["at"])
            self.assertEqual(data[at:at + 4].decode("ascii"), head["id"])
            self.assertEqual(struct.unpack(">I", data[at + 4:at + 8])[0], int(head["size"]))
            self.assertEqual(int(head["end"]), at + 8 + int(head["size"]))
            if "type" in head:
                self.assertEqual(data[at + 8:at + 12].decode("ascii"), head["type"])
        heads = records(lines, "chunk")
        if heads:
            self.assertEqual(int(heads[0]["end"]), len(data))

    def check_entries(self, data, lines):
        for index, entry in enumerate(records(lines, "entry")):
            body = entry_data(data, lines, index)
            self.assertEqual((body[1], body[2], body[3]), (int(entry["kind"]), int(entry["model"]),
                                                           int(entry["sub_type"])))
            for found in (f for f in records(lines, "field") if f["entry"] == str(index)):
                at, length = int(found["at"]), int(found["length"])
                self.assertLessEqual(at + length, len(body))


class FaultSwitches(unittest.TestCase):
    def test_each_switch_puts_its_fault_in_place(self):
        def tone_entries(lines):
            return [e for e in records(lines, "entry") if e["tone"] == "1"]

        def short_entry(n):
            def check(data, lines):
                first = entry_data(data, lines, 0)
                return first == bytes.fromhex("002A0000000000000000000000")[:n] and len(tone_entries(lines)) == 3
            return check

        def field_3(data, lines):
            """The first tone entry's field 3 type byte position and its length bytes."""
            entry = entry_data(data, lines, 0)
            at = entry.index(b"\x03", 12 + 2 + 16)
            return entry, at

        def past_entry(data, lines):
            entry, at = field_3(data, lines)
            return entry[at + 1:at + 3] == bytes([0x80 | (255 >> 7), 255 & 0x7F]) and len(tone_entries(lines)) == 2

        def five_bytes(data, lines):
            entry, at = field_3(data, lines)
            return entry[at + 1:at + 6] == bytes.fromhex("9080808037") and len(tone_entries(lines)) == 2

        def past_file(data, lines):
            last = [c for c in records(lines, "chunk") if c["id"] == "LENT"][-1]
            return int(last["size"]) == 0x7FFFFFF0 and len(records(lines, "entry")) == 2

        def without_field_3(data, lines):
            kinds = [(e["tone"], e["model"]) for e in records(lines, "entry")]
            second = entry_data(data, lines, 1)
            return kinds == [("1", "0"), ("0", "0"), ("1", "1"), ("1", "2")] and b"\x03" not in second[12:]

        def model_7(data, lines):
            return entry_data(data, lines, 0)[2] == 7 and not tone_entries(lines)

        def amp_index(data, lines):
            return fields([line for line in lines if line.startswith("@0 kel ")][0])["bytes"][16:18] == "28"

        cases = [
            ("lib_three_tones", ["--short-entry", "4"], "short-entry=4", short_entry(4)),
            ("lib_three_tones", ["--short-entry", "12"], "short-entry=12", short_entry(12)),
            ("lib_three_tones", ["--field-past-entry"], "field-past-entry", past_entry),
            ("lib_three_tones", ["--five-byte-length"], "five-byte-length", five_bytes),
            ("lib_three_tones", ["--lent-past-file"], "lent-past-file", past_file),
            ("lib_three_tones", ["--tone-without-field-3"], "tone-without-field-3", without_field_3),
            ("lib_one_tone", ["--model-7"], "model-7", model_7),
            ("lib_one_tone", ["--amp-index-above-31"], "amp-index-above-31", amp_index),
            ("kel_raw", ["--amp-index-above-31"], "amp-index-above-31", lambda d, l: d[8] == 40),
            ("kel_dump", ["--amp-index-above-31"], "amp-index-above-31", lambda d, l: d[9 + 16:9 + 18] == b"\x32\x48"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, switches, fault, check in cases:
                with self.subTest(description=name, switches=switches):
                    data, lines = generate(folder, name, *switches)
                    self.assertTrue(check(data, lines))
                    self.assertEqual([line for line in lines if line.startswith("fault ")], ["fault " + fault])

    def test_a_switch_without_its_target_is_refused(self):
        cases = [
            ("cw_default", ["--model-7"]), ("cw_default", ["--short-entry", "4"]),
            ("cw_default", ["--amp-index-above-31"]), ("kel_raw", ["--missing", "AMP"]),
            ("lib_basic", ["--missing", "HEAD"]), ("kel_dump", ["--lent-past-file"]),
            ("lib_one_tone", ["--tone-without-field-3"]), ("lib_three_tones", ["--short-entry", "13"]),
            ("lib_three_tones", ["--short-entry", "0"]),
            ({"kind": "librarian", "entries": []}, ["--lent-past-file"]),
            ({"kind": "librarian", "entries": [{"kind": 1}]}, ["--field-past-entry"]),
            ({"kind": "librarian", "entries": [{"kind": 1}]}, ["--model-7"]),
            ({"kind": "cw", "amp": [1, 2]}, []), ({"kind": "cw", "cab": [1]}, []),
            ({"kind": "cw", "pofx": [{"model": 1, "params": [1]}]}, []),
            ({"kind": "cw", "texts": {"INAM": "x"}}, []), ({"kind": "cw", "texts": {"ICMT": "x" * 255}}, []),
            ({"kind": "cw", "texts": {"ICMT": "a\u0000b"}}, []),
            ({"kind": "librarian", "entries": [{"chunk": "LENT"}]}, []),
            ({"kind": "librarian", "entries": [{"fields": [{"type": 1, "data": "00" * 128, "length_bytes": 1}]}]}, []),
            ({"kind": "librarian", "entries": [{"fields": [{"type": 1, "data": "", "length_bytes": 6}]}]}, []),
            ({"kind": "kel_raw", "tone": {"name": "Seventeen letters"}}, []),
            ({"kind": "kel_raw", "tone": {"u16": {"70": 1}}}, []),
            ({"kind": "kel_raw", "tone": {"bytes": {"3": 256}}}, []),
            ({"kind": "kel_dump", "high_nibbles": [8, 0]}, []),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, switches in cases:
                with self.subTest(description=name, switches=switches):
                    run = run_tool([description_path(folder, name), *switches, "--out", os.path.join(folder, "x")])
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertFalse(os.path.exists(os.path.join(folder, "x")))


class Batches(unittest.TestCase):
    def test_a_folder_of_older_tone_files(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, seed in (("a", 3), ("b", 3), ("c", 4)):
                run = run_tool(["--folder", "4", "--seed", str(seed), "--out", os.path.join(folder, name)])
                self.assertEqual(run.returncode, 0, run.stderr)
            names = sorted(os.listdir(os.path.join(folder, "a")))
            self.assertEqual(names, [f"tone_{i:04d}.cwt{suffix}" for i in range(1, 5) for suffix in ("", ".content")])
            files = {name: [read_output(os.path.join(folder, name, f"tone_{i:04d}.cwt"))[0] for i in range(1, 5)]
                     for name in ("a", "b", "c")}
            _, listing = read_output(os.path.join(folder, "a", "tone_0002.cwt"))
        self.assertEqual(files["a"], files["b"])
        self.assertNotEqual(files["a"], files["c"])
        self.assertEqual(len(set(files["a"])), 4)
        self.assertTrue(all(f[:4] == b"FORM" and f[8:12] == b"QvCW" for f in files["a"]))
        self.assertIn('text id=ICMT value="Tone 0002"', listing)

    def test_a_librarian_file_of_n_tones(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "lib")
            self.assertEqual(run_tool(["--entries", "25", "--seed", "2", "--out", out]).returncode, 0)
            data, lines = read_output(out)
        self.assertEqual(fields(lines[0]), {"form": "SSLB", "type": "0x02000003", "entries": "25", "tones": "25"})
        self.assertEqual([records(lines, f"@{i} kel")[0]["name"] for i in range(25)],
                         [f"Tone {i:04d}" for i in range(1, 26)])


if __name__ == "__main__":
    unittest.main()
