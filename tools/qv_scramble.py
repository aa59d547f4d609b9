#!/usr/bin/env python3
"""Scrambles a text into the stored block form that QvStringDecode reverses.

    qv_scramble.py TEXT [--key HEX]    prints the block as a C byte list

The block is the scrambled text followed by the key byte. Decoding XORs every
byte with the key, then each odd byte with (the byte before it | 0x80); the
first scrambled byte must carry the marker bit 0x80, so the key is chosen
(or checked) to set it.
"""
import argparse
import sys

MARKER = 0x80
MASK = 0x80


def scramble(plain, key):
    block = bytearray(len(plain) + 1)
    for i, byte in enumerate(plain):
        if i % 2 == 1:
            byte ^= plain[i - 1] | MASK
        block[i] = byte ^ key
    block[-1] = key
    if plain and not block[0] & MARKER:
        raise ValueError("key 0x%02X leaves the marker bit clear" % key)
    return bytes(block)


def default_key(plain):
    # The first byte is plain ^ key: flip its top bit with the key.
    first = plain[0] if plain else 0
    return 0xA5 if first & MARKER == 0 else 0x25


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("text")
    parser.add_argument("--key", type=lambda value: int(value, 16))
    args = parser.parse_args()
    plain = args.text.encode("utf-8")
    key = args.key if args.key is not None else default_key(plain)
    try:
        block = scramble(plain, key)
    except ValueError as error:
        print(error, file=sys.stderr)
        return 1
    print(", ".join("0x%02X" % byte for byte in block))
    return 0


if __name__ == "__main__":
    sys.exit(main())
