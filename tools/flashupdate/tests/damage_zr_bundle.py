#!/usr/bin/env python3
"""Writes a copy of a tone bundle whose tones in the named banks cannot be
read, the bundle's own structure left whole:

    damage_zr_bundle.py IN OUT BANK...

BANK is a bank's index in the file (0 for the first). In every tone form of
those banks the tone's "PATC" list is made 16 bytes short, so that the
tone's parameters end inside its list. Exit status 0, or 2 when a bank is
missing or one of its tones has no such list.
"""
import struct
import sys

CHUNK_HEAD = 8
CONTAINER_HEAD = 12
SHORTENED_BY = 16


def chunks(data, begin, end):
    """(offset, id, size, type) of every chunk from begin to end."""
    position = begin
    while position < end:
        ident = bytes(data[position:position + 4])
        (size,) = struct.unpack(">I", data[position + 4:position + 8])
        kind = bytes(data[position + 8:position + 12]) if ident in (b"FORM", b"LIST") else b""
        yield position, ident, size, kind
        position += CHUNK_HEAD + size + (size & 1)


def shorten_tones(data, bank_offset, bank_size):
    for form, ident, size, _ in chunks(data, bank_offset + CONTAINER_HEAD, bank_offset + CHUNK_HEAD + bank_size):
        if ident != b"FORM" or size <= 4:
            continue
        lists = [(at, length) for at, inner, length, kind in chunks(data, form + CONTAINER_HEAD, form + CHUNK_HEAD + size)
                 if inner == b"LIST" and kind == b"PATC"]
        if not lists:
            return False
        at, length = lists[0]
        data[at + 4:at + 8] = struct.pack(">I", length - SHORTENED_BY)
    return True


def main(argv):
    if len(argv) < 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], "rb") as source:
        data = bytearray(source.read())
    (form_size,) = struct.unpack(">I", data[4:8])
    banks = [(at, size) for at, ident, size, kind in chunks(data, CONTAINER_HEAD, CHUNK_HEAD + form_size)
             if ident == b"LIST" and kind == b"BANK"]
    for index in map(int, argv[3:]):
        if index >= len(banks) or not shorten_tones(data, *banks[index]):
            print(f"bank {index}: no such bank, or a tone without its list", file=sys.stderr)
            return 2
    with open(argv[2], "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
