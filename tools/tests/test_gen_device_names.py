#!/usr/bin/env python3
"""Tests of tools/gen_device_names.py: the row list holds its rules, each
rule catches a row list that breaks it, and the scrambled blocks it writes
unscramble to the names."""
import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import gen_device_names as gen  # noqa: E402


def replaced(rows, device_id, name):
    return [(i, name if i == device_id else n) for i, n in rows]


def unscramble(block):
    """The decoding the program does, written out again from its description."""
    key = block[-1]
    text = bytearray(b ^ key for b in block[:-1])
    for i in range(1, len(text), 2):
        text[i] ^= text[i - 1] | 0x80
    return bytes(text)


class RowRules(unittest.TestCase):
    def test_the_row_list_holds(self):
        self.assertEqual(gen.check(gen.ROWS), [])

    def test_each_broken_rule_is_reported(self):
        rows = gen.ROWS
        cases = [
            ("missing supported id", [r for r in rows if r[0] != 0x080005], "no row for 0x80005"),
            ("unknown member given a row", sorted(rows + [(0x19003F, "Wendral X")]), "must have none"),
            ("one word", replaced(rows, 0x120003, "Fenmark"), "not '<family word> <designation>'"),
            ("wrong family word", replaced(rows, 0x08000B, "Quietbox H-100"), "must be Hushbox"),
            ("Lyrant interface", replaced(rows, 0x700001, "Linkbox Link"), "must be Lyrant"),
            ("repeated name", replaced(rows, 0x140001, "Ondrel O-2"), "is shared by 0x140000, 0x140001"),
            ("shared pair split", replaced(rows, 0x190015, "Wendral T-1b"), "must share one name"),
            ("the computer's name", replaced(rows, 0x160000, "Computer"), "takes the computer's name"),
            ("out of order", list(reversed(rows)), "not unique and ascending"),
        ]
        for what, broken, message in cases:
            with self.subTest(what):
                problems = gen.check(broken)
                self.assertTrue(any(message in p for p in problems), problems)

    def test_scrambled_blocks_unscramble_to_the_names(self):
        source = gen.render(gen.ROWS)
        blocks = 0
        for device_id, name in gen.ROWS:
            marker = "char kBlock%06X[] = {" % device_id
            start = source.find(marker)
            self.assertEqual(start >= 0, gen.is_scrambled(device_id), hex(device_id))
            if start < 0:
                continue
            blocks += 1
            listed = source[start + len(marker):source.index("};", start)]
            block = bytes(int(b.strip().strip("'")[2:], 16) for b in listed.split(","))
            self.assertTrue(block[0] & 0x80, hex(device_id))
            self.assertEqual(unscramble(block), name.encode("utf-8"))
        self.assertEqual(blocks, 34)


if __name__ == "__main__":
    unittest.main()
