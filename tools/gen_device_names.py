#!/usr/bin/env python3
"""Writes the model-name rows of the device name table as a C++ source.

    gen_device_names.py OUTPUT     writes the source
    gen_device_names.py --check OUTPUT
                                   fails when OUTPUT differs from what would be written

The rows below are checked before anything is written: the supported ids and
the ids the programs name all have rows, every name is "<family word>
<designation>" and unique (the two ids of one wireless unit excepted), and the
rows stored scrambled are exactly the wireless family and four of the Lyrant
family. Scrambled rows are written with qv_scramble.py's block form.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_scramble import default_key, scramble  # noqa: E402

COMPUTER_ID = 0x80000001
COMPUTER_NAME = "Computer"

# The ids the updater supports out of the box.
SUPPORTED_IDS = (
    [0x000100, 0x000200, 0x000300, 0x000400, 0x000500, 0x000600]
    + [0x030000 | m for m in range(0x01, 0x0C)]
    + [0x070000 | m for m in (0x00, 0x01, 0x02, 0x04, 0x05, 0x06)]
    + [0x080000 | m for m in range(0x00, 0x0F)]
    + [0x0C0000 | m for m in range(0x00, 0x03)]
    + [0x0E0001, 0x0E0002, 0x110001, 0x110002]
    + [0x120000 | m for m in range(0x00, 0x09)]
    + [0x140000 | m for m in range(0x00, 0x07)]
    + [0x150000 | m for m in range(0x00, 0x05)]
    + [0x170006, 0x170007]
    + [0x190000 | m for m in list(range(0x00, 0x16)) + [0x1B, 0x1C]]
    + [0x700001]
)

# Further ids the programs name: engine families, the second-generation
# wireless units, dialog lists and the project's two own additions.
NAMED_IDS = (
    [0x030000, 0x100000, 0x130001, 0x130011, 0x160000, 0x170005]
    + [0x190016, 0x190017, 0x190018, 0x190019, 0x19001A, 0x19001D]
    + [0x200000, 0x200001, 0x200003, 0x210001, 0x210002]
    + [0x070003, 0x110003]
)

# An id of a known family that must stay without a row.
UNKNOWN_MEMBER = 0x19003F

# The one wireless unit known under two ids.
SHARED_NAME_IDS = (0x190001, 0x190015)

# Family words the programs' texts already use, by id.
def required_word(device_id):
    if device_id >> 16 == 0x07 or device_id == 0x700001:
        return "Lyrant"
    if device_id in (0x030000, 0x030008, 0x030009):
        return "Osmar"
    if 0x080002 <= device_id <= 0x08000E:
        return "Hushbox"
    return None


SCRAMBLED_LYRANT = (0x070000, 0x070001, 0x070002, 0x070003)

# (id, name), by id.
ROWS = [
    (0x000100, "Corvane CV-1"),
    (0x000200, "Corvane CV-2"),
    (0x000300, "Corvane CV-3 Deluxe"),
    (0x000400, "Corvane CV-4"),
    (0x000500, "Corvane CV-5 Stage"),
    (0x000600, "Corvane CV-6 Rack"),
    (0x030000, "Osmar Series"),
    (0x030001, "Tessaly T1"),
    (0x030002, "Tessaly T2"),
    (0x030003, "Tessaly T2 Mini"),
    (0x030004, "Tessaly T3"),
    (0x030005, "Tessaly T3 Pro"),
    (0x030006, "Tessaly T4"),
    (0x030007, "Tessaly T4 Pro"),
    (0x030008, "Osmar 12"),
    (0x030009, "Osmar 20"),
    (0x03000A, "Tessaly T5"),
    (0x03000B, "Tessaly T5 Pro"),
    (0x070000, "Lyrant Solo"),
    (0x070001, "Lyrant Solo Twin"),
    (0x070002, "Lyrant Arc"),
    (0x070003, "Lyrant Arc Twin"),
    (0x070004, "Lyrant Vesper"),
    (0x070005, "Lyrant Vesper Twin"),
    (0x070006, "Lyrant Meridian"),
    (0x080000, "Vendrel Desk"),
    (0x080001, "Vendrel Desk Plus"),
    (0x080002, "Hushbox H-10"),
    (0x080003, "Hushbox H-20"),
    (0x080004, "Hushbox H-30"),
    (0x080005, "Hushbox H-40"),
    (0x080006, "Hushbox H-50"),
    (0x080007, "Hushbox H-60"),
    (0x080008, "Hushbox H-70"),
    (0x080009, "Hushbox H-80"),
    (0x08000A, "Hushbox H-90"),
    (0x08000B, "Hushbox H-100"),
    (0x08000C, "Hushbox H-110"),
    (0x08000D, "Hushbox H-120"),
    (0x08000E, "Hushbox H-130"),
    (0x0C0000, "Palomir P4"),
    (0x0C0001, "Palomir P6"),
    (0x0C0002, "Palomir P8"),
    (0x0E0001, "Strathen 1x12"),
    (0x0E0002, "Strathen 2x12"),
    (0x100000, "Quillon Series"),
    (0x110001, "Marrowby M-1"),
    (0x110002, "Marrowby M-2"),
    (0x110003, "Marrowby M-3"),
    (0x120000, "Fenmark F-1"),
    (0x120001, "Fenmark F-2"),
    (0x120002, "Fenmark F-3"),
    (0x120003, "Fenmark F-4"),
    (0x120004, "Fenmark F-5"),
    (0x120005, "Fenmark F-6"),
    (0x120006, "Fenmark F-7"),
    (0x120007, "Fenmark F-8"),
    (0x120008, "Fenmark F-9"),
    (0x130001, "Caddis Six"),
    (0x130011, "Caddis Twelve"),
    (0x140000, "Ondrel O-2"),
    (0x140001, "Ondrel O-4"),
    (0x140002, "Ondrel O-6"),
    (0x140003, "Ondrel O-8"),
    (0x140004, "Ondrel O-10"),
    (0x140005, "Ondrel O-12"),
    (0x140006, "Ondrel O-16"),
    (0x150000, "Kestrine K1"),
    (0x150001, "Kestrine K2"),
    (0x150002, "Kestrine K3"),
    (0x150003, "Kestrine K4"),
    (0x150004, "Kestrine K5"),
    (0x160000, "Velloran Studio"),
    (0x170005, "Torvale Sixty"),
    (0x170006, "Torvale Eighty"),
    (0x170007, "Torvale Hundred"),
    (0x190000, "Wendral R-1"),
    (0x190001, "Wendral T-1"),
    (0x190002, "Wendral R-2"),
    (0x190003, "Wendral T-2"),
    (0x190004, "Wendral R-3"),
    (0x190005, "Wendral T-3"),
    (0x190006, "Wendral T-3 Belt"),
    (0x190007, "Wendral T-3 Plug"),
    (0x190008, "Wendral R-4"),
    (0x190009, "Wendral T-4"),
    (0x19000A, "Wendral T-4 Belt"),
    (0x19000B, "Wendral R-5"),
    (0x19000C, "Wendral T-5"),
    (0x19000D, "Wendral T-5 Belt"),
    (0x19000E, "Wendral R-6"),
    (0x19000F, "Wendral T-6"),
    (0x190010, "Wendral T-6 Belt"),
    (0x190011, "Wendral R-7"),
    (0x190012, "Wendral T-7"),
    (0x190013, "Wendral T-7 Belt"),
    (0x190014, "Wendral Base Station"),
    (0x190015, "Wendral T-1"),
    (0x190016, "Wendral Duo R"),
    (0x190017, "Wendral Duo T"),
    (0x190018, "Wendral Duo T Belt"),
    (0x190019, "Wendral Duo R Rack"),
    (0x19001A, "Wendral Duo T Plug"),
    (0x19001B, "Wendral R-8"),
    (0x19001C, "Wendral T-8"),
    (0x19001D, "Wendral Duo Stage"),
    (0x200000, "Pellory Series"),
    (0x200001, "Pellory 1"),
    (0x200003, "Pellory 3"),
    (0x210001, "Gauntry G-1"),
    (0x210002, "Gauntry G-2"),
    (0x700001, "Lyrant Link"),
]


def is_scrambled(device_id):
    return device_id >> 16 == 0x19 or device_id in SCRAMBLED_LYRANT


def check(rows):
    """Answers the list of broken rules; empty when the rows hold."""
    problems = []
    ids = [device_id for device_id, _ in rows]
    if ids != sorted(set(ids)):
        problems.append("ids are not unique and ascending")
    if len(rows) != 112:
        problems.append("%d model rows, not 112" % len(rows))
    for wanted in SUPPORTED_IDS + NAMED_IDS:
        if wanted not in ids:
            problems.append("no row for 0x%X" % wanted)
    if UNKNOWN_MEMBER in ids or COMPUTER_ID in ids:
        problems.append("a row for an id that must have none")
    names = {}
    for device_id, name in rows:
        words = name.split(" ")
        if len(words) < 2 or not all(words):
            problems.append("0x%X: %r is not '<family word> <designation>'" % (device_id, name))
        word = required_word(device_id)
        if word is not None and words[0] != word:
            problems.append("0x%X: family word must be %s" % (device_id, word))
        if name == COMPUTER_NAME:
            problems.append("0x%X: takes the computer's name" % device_id)
        names.setdefault(name, []).append(device_id)
    for name, holders in names.items():
        if len(holders) > 1 and tuple(holders) != SHARED_NAME_IDS:
            problems.append("%r is shared by %s" % (name, ", ".join("0x%X" % h for h in holders)))
    if names.get(dict(rows)[SHARED_NAME_IDS[0]]) != list(SHARED_NAME_IDS):
        problems.append("0x%X and 0x%X must share one name" % SHARED_NAME_IDS)
    if sum(1 for device_id in ids if is_scrambled(device_id)) != 34:
        problems.append("not 34 scrambled rows")
    return problems


def c_bytes(block):
    return ", ".join("'\\x%02X'" % byte for byte in block)


def render(rows):
    out = [
        "// Generated by tools/gen_device_names.py from its row list; edit the list and",
        "// run it again. The model names of the device name table, ascending by id.",
        "// Data only.",
        '#include "DeviceNameRows.h"',
        "",
        "namespace {",
        "",
        "// Stored scrambled; each is unscrambled in place once, before the first",
        "// lookup answers.",
    ]
    block_names = {}
    for device_id, name in rows:
        if is_scrambled(device_id):
            plain = name.encode("utf-8")
            block = scramble(plain, default_key(plain))
            block_names[device_id] = "kBlock%06X" % device_id
            out.append("char %s[] = {%s};" % (block_names[device_id], c_bytes(block)))
    out += ["", "}  // namespace", "", "DeviceNameRow DeviceNameTable[] = {"]
    for device_id, name in rows:
        if device_id in block_names:
            block = block_names[device_id]
            out.append("    {0x%08X, nullptr, %s, sizeof %s}," % (device_id, block, block))
        else:
            out.append('    {0x%08X, "%s", nullptr, 0},' % (device_id, name))
    out.append('    {0x%08X, "%s", nullptr, 0},' % (COMPUTER_ID, COMPUTER_NAME))
    out.append("};")
    out.append("")
    out.append("const u32 kDeviceNameRowCount = sizeof DeviceNameTable / sizeof DeviceNameTable[0];")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("output")
    args = parser.parse_args()
    problems = check(ROWS)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    text = render(ROWS)
    if args.check:
        with open(args.output, encoding="utf-8") as existing:
            if existing.read() != text:
                print("%s is not what the row list gives; run the generator" % args.output, file=sys.stderr)
                return 1
        return 0
    with open(args.output, "w", encoding="utf-8") as output:
        output.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
