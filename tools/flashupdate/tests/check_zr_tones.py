#!/usr/bin/env python3
"""Compares a ZR device's tone memory after a bundle load with the device the
bundle was saved from:

    check_zr_tones.py SOURCE BEFORE AFTER

SOURCE is the tone memory of the device the bundle was saved from, BEFORE
and AFTER that of the device loaded, before and after the load (160 bytes a
tone from tone 0, 0x12B tones). A device below 1.06 reads and takes back
the tones of its oldest layout: "Tones" 0x00-0x3F, "Amp Setups" 0x40-0x60,
"FX Setups" 0x80-0xBF. Each of those tones must carry the source's name
field (its first 32 bytes) byte for byte and data bytes below 0x80 (the
tone document writes the parameters it knows, so the data bytes are its
form of the source's, not a copy), and every other tone must be as it was
before, byte for byte. Exit status 0 when all
hold, 1 with the differences on standard error, 2 for files of another size.
"""
import sys

TONES = 0x12B
TONE_BYTES = 160
NAME_FIELD = 32


def in_oldest_layout(tone):
    return tone <= 0x60 or 0x80 <= tone <= 0xBF


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    memories = []
    for path in argv:
        with open(path, "rb") as f:
            memory = f.read()
        if len(memory) != TONES * TONE_BYTES:
            sys.stderr.write("%s: %d bytes, not %d\n" % (path, len(memory), TONES * TONE_BYTES))
            return 2
        memories.append(memory)
    source, before, after = memories
    wrong = 0
    for tone in range(TONES):
        at = tone * TONE_BYTES
        if in_oldest_layout(tone):
            name = slice(at, at + NAME_FIELD)
            if after[name] != source[name] or any(b >= 0x80 for b in after[at + NAME_FIELD:at + TONE_BYTES]):
                wrong += 1
                sys.stderr.write("tone %d is %r, not the source's %r\n" % (tone, after[name], source[name]))
        elif after[at:at + TONE_BYTES] != before[at:at + TONE_BYTES]:
            wrong += 1
            sys.stderr.write("tone %d changed: %r\n" % (tone, after[at:at + 16]))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
