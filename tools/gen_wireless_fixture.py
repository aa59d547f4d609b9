#!/usr/bin/env python3
"""Writes the wireless units' images, and update fixtures of one unit.

    gen_wireless_fixture.py --builtin FOLDER [--restore FILE] [--truths FOLDER]
    gen_wireless_fixture.py --unit ID --out FOLDER [--mcu-bytes N] [--fpga-bytes N]
                            [--logic-bytes N1,N2] [--fault KIND[:VALUE]]...
                            [--aux-bytes N] [--link-bytes-per-second N] [--wrong-image]
                            [--controller-mode 2|3 [--no-restore-file]] [--release ID]

writes the program's five MCU images of the receiver controller into FOLDER:
the two FPGA loaders of the receivers, the controller's own FPGA loader and
the two pass-thru personalities. With --restore it also writes FILE, the
program's copy of the controller's restore file: a flash image (product
0x190014, version 1.02, raw) whose one block, an image block, is the
controller's own MCU image. Each is a 140-byte header ("QVWL", the
image's name, its size, little-endian) and a deterministic body, a whole
number of the unit's pages. With --truths it also writes, for
tools/check_fw_dump.py, the controller's memory (dump stem "unit") after
each image the program loads into it: FOLDER/passthru-tx and passthru-rx
(the pass-thru personalities) and, with --restore, FOLDER/restore (the
restore file's image).

With --unit it writes an update fixture for the unit of that id into
FOLDER: "image.wuf", the wireless update file (product ID, version 1.00,
raw); "scenario.xml", a world whose pass-thru (device "unit", USB product
0x01A0 for the first generation, 0x01B4 for the second) answers as the unit
through the "wl-r63" or "arclink-r19" model, with the fault switches given,
its dump files under FOLDER/dump/unit; "scenario-again.xml", the same unit
without the faults, dumping under FOLDER/dump-again; "resources/", the built-in images; and
"truth/", the plain memories the unit must hold afterwards with
"manifest.json" naming them by the suffix of the model's dump file, for
tools/check_fw_dump.py. First generation (0x190000 to 0x190015, 0x19001B,
0x19001C): block 0 the MCU image of --mcu-bytes (a 140-byte header and pages
of 264 bytes for the controller 0x190014, else 136), with --fpga-bytes a
block 1, the FPGA image as an update block (a 32-byte header, the scrambled
image, the CRC-32/BZIP2 of the stored bytes little-endian), value 1 above the
unit's FPGA version 0; with --aux-bytes a last block, the auxiliary image
of that size (type 5, value 2.0.0, above the unit's 1.0.0), which the unit
recognises by its body and then reports as its auxiliary version. The
beltpack 0x190015 answers from its boot loader (type code 'T', a receiver)
until its auxiliary image runs and then as the transmitter 0x190001, as
which the program lists and updates it: its file names product 0x190001,
and with --aux-bytes its unit turns into that transmitter once it holds the
auxiliary image. Second
generation (0x190016 to 0x19001A): block 0 the
MCU image of --mcu-bytes (a 48-byte header, pages of 264), with
--logic-bytes a block 1, the logic block of two parts for target 'F';
0x19001D: block 0 the logic block for target 'G'. A logic block is a 32-byte
header (the second part's address at 20, the lengths at 24 and 28,
big-endian), each scrambled part followed by its CRC-32/BZIP2, big-endian.
With --controller-mode 2 or 3 a first-generation unit sits behind the
receiver's controller (in that pass-thru mode, the radio link up) as its
remote unit, whose memories the truth names "remote.mcu" and so on; the
controller 0x190014 itself stands in that mode with its link down. Then
FOLDER/R63Restore.wuf is the controller's restore file, and the truth's
"mcu" the controller's memory after the restore; with --no-restore-file
there is no restore file, so the controller cannot be restored.
--wrong-image stores one byte of the last block's scrambled data changed
after its CRC was taken, so the file fails its check.
With --release ID it also writes FOLDER/releases.xml, a release list whose
one flash release ID ("Flash Memory", version 1.00, the file "image.wuf")
is for the unit as the program lists it.
"""
import argparse
import hashlib
import json
import os
import shutil
import struct
import sys
from xml.sax.saxutils import quoteattr

HEADER = 140

# The controller's restore file.
RESTORE_PRODUCT = 0x190014
RESTORE_IMAGE = ("r63_restore", HEADER + 264 * 40)

# name, size: the receivers' loaders go in pages of 136 bytes, the rest of 264.
BUILTIN = [
    ("wl_fpga_loader_rx.bin", 7892),
    ("wl_fpga_loader_rx2.bin", 7892),
    ("wl_fpga_loader_ctl.bin", 10436),
    ("wl_passthru_tx.bin", 8060),
    ("wl_passthru_rx.bin", 7004),
]


def body(name, size):
    """A deterministic byte stream seeded by the name (32-bit xorshift)."""
    state = 0x9E3779B9
    for char in name.encode("ascii"):
        state = (state * 33 + char) & 0xFFFFFFFF
    out = bytearray()
    for _ in range(size):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out.append(state & 0xFF)
    return bytes(out)


def image(name, size):
    header = b"QVWL" + name.encode("ascii").ljust(32, b"\0") + struct.pack("<I", size)
    header = header.ljust(HEADER, b"\xff")
    return header + body(name, size - HEADER)


def write_restore(path):
    """The restore file through the flash image writer; its payload file goes."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import make_flash_image

    name, size = RESTORE_IMAGE
    payload = path + ".image"
    with open(payload, "wb") as out:
        out.write(image(name, size))
    make_flash_image.main(["--out", path, "--product-id", hex(RESTORE_PRODUCT), "--major", "1", "--minor", "2",
                           "--compression", "0", "--dinf", "0,0,0,%d" % size, "--payload-file", payload])
    os.remove(payload)
    os.remove(path + ".payload")


def write_builtin(folder):
    os.makedirs(folder, exist_ok=True)
    for name, size in BUILTIN:
        data = image(name, size)
        assert len(data) == size
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


# --- Update fixtures of one unit ----------------------------------------------------

LFSR_SEED = 0xA5C3E1F7
LFSR_TAPS = 0xB4BCD35C

FIRST_RECEIVERS = (0x190000, 0x190002, 0x190004, 0x190008, 0x19000B, 0x19000E, 0x190011, 0x190015, 0x19001B)
FIRST_CONTROLLER = 0x190014
SECOND_LINK_UNIT = 0x19001D
# The type code each first-generation unit answers with.
FIRST_CODES = {0x190011: "D", 0x19000E: "F", 0x19000B: "G", 0x19001B: "H", 0x190000: "J", 0x190008: "K",
               0x190002: "N", 0x190004: "R", 0x190014: "E", 0x190010: "`", 0x190015: "T"}
for _index, _unit in enumerate((0x190007, 0x190005, 0x19000F, 0x190001, 0x190006, 0x190003, 0x19001C, 0x190009,
                                0x19000A, 0x19000C, 0x19000D, 0x190012, 0x190013)):
    FIRST_CODES[_unit] = chr(ord("a") + _index)

# The auxiliary image's block type and the version it carries.
AUX_TYPE = 5
AUX_VERSION = 0x02000000

# A unit that answers as another once its auxiliary image runs, and is
# listed and updated as that one.
BECOMES = {0x190015: 0x190001}

FIRST_PRODUCT = 0x01A0
SECOND_PRODUCT = 0x01B4


def crc32_bzip2(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc ^ 0xFFFFFFFF


def scramble(data):
    """XORs data with the units' LFSR stream (its own inverse)."""
    reg = LFSR_SEED
    out = bytearray(data)
    for i in range(len(out)):
        low = reg & 1
        reg >>= 1
        if low:
            reg ^= LFSR_TAPS
        out[i] ^= reg & 0xFF
    return bytes(out)


def update_block(plain):
    stored = scramble(plain)
    return bytes(32) + stored + struct.pack("<I", crc32_bzip2(stored))


def logic_block(part1, part2, address2):
    block = bytes(20) + struct.pack(">III", address2, len(part1), len(part2))
    for part in (part1, part2):
        stored = scramble(part)
        block += stored + struct.pack(">I", crc32_bzip2(stored))
    return block


def padded(data, unit):
    return data + b"\xff" * (-len(data) % unit)


def first_class(unit):
    if unit == FIRST_CONTROLLER:
        return "controller"
    return "receiver" if unit in FIRST_RECEIVERS else "transmitter"


def first_generation(unit):
    return 0x190000 <= unit <= 0x190015 or unit in (0x19001B, 0x19001C)


def second_generation(unit):
    return 0x190016 <= unit <= 0x19001A or unit == SECOND_LINK_UNIT


def write_unit(args):
    unit = args.unit
    out = args.out
    # A dump left by an earlier run of the fixture would pass for this one's.
    for sub in ("dump", "dump-again"):
        shutil.rmtree(os.path.join(out, sub), ignore_errors=True)
    for sub in ("dump", "truth"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    truth = {}
    blocks = []  # (value, bytes), then (type, value, bytes) of other types
    others = []
    attributes = {}
    if first_generation(unit):
        model, product = "wl-r63", FIRST_PRODUCT
        header, page = HEADER, 264 if unit == FIRST_CONTROLLER else 136
        unit_class = first_class(unit)
        # Beside the controller the unit is the remote one, its memories
        # dumped as "remote.<memory>".
        prefix = "remote-" if args.controller_mode is not None and unit != FIRST_CONTROLLER else ""
        memory = "remote." if prefix else ""
        attributes[prefix + "unit-class"] = unit_class
        attributes[prefix + "type-code"] = "0x%02X" % ord(FIRST_CODES[unit])
        mcu = image("unit_%06x" % unit, args.mcu_bytes)
        blocks.append((0, mcu))
        truth[memory + "mcu"] = padded(mcu[header:], page)
        if args.fpga_bytes:
            fpga = body("fpga_%06x" % unit, args.fpga_bytes)
            blocks.append((1, update_block(fpga)))
            attributes[prefix + "fpga-size"] = str(args.fpga_bytes)
            attributes[prefix + "fpga-version"] = "0"
            truth[memory + "fpga1"] = fpga
            truth[memory + "fpga2"] = fpga
        if args.aux_bytes:
            aux = image("aux_%06x" % unit, args.aux_bytes)
            others.append((AUX_TYPE, AUX_VERSION, aux))
            attributes[prefix + "aux-image"] = aux[header:header + 8].hex().upper()
            attributes[prefix + "aux-version-after"] = "%08X" % AUX_VERSION
            if unit in BECOMES:
                attributes[prefix + "unit-class-after"] = first_class(BECOMES[unit])
                attributes[prefix + "type-code-after"] = "0x%02X" % ord(FIRST_CODES[BECOMES[unit]])
        write_builtin(os.path.join(out, "resources"))
        if args.controller_mode is not None:
            attributes.update({"unit-class": "controller", "type-code": "0x45",
                               "controller-mode": str(args.controller_mode),
                               "link-up": "true" if prefix else "false"})
            for key, name in (("passthru-tx", "wl_passthru_tx.bin"), ("passthru-rx", "wl_passthru_rx.bin")):
                size = dict(BUILTIN)[name]
                attributes[key] = image(name, size)[HEADER:HEADER + 8].hex().upper()
            restore = os.path.join(out, "R63Restore.wuf")
            if args.no_restore_file:
                if os.path.exists(restore):
                    os.remove(restore)
            else:
                write_restore(restore)
            # The update ends with the automatic restore, the controller's
            # restore programs it: either way the controller then runs the
            # restore image.
            name, size = RESTORE_IMAGE
            truth["mcu"] = padded(image(name, size)[HEADER:], 264)
    elif second_generation(unit):
        model, product = "arclink-r19", SECOND_PRODUCT
        part1, part2 = args.logic_bytes or (0, 0)
        logic = None
        if part1 or part2:
            logic = (body("logic1_%06x" % unit, part1), body("logic2_%06x" % unit, part2))
        if unit == SECOND_LINK_UNIT:
            if logic is None:
                raise SystemExit("gen_wireless_fixture.py: the link unit takes --logic-bytes")
            attributes.update({"type-code": "0", "paired": "true", "paired-code": "0x80"})
            blocks.append((0, logic_block(logic[0], logic[1], 0x4000)))
            truth["G1"] = padded(logic[0], 16)
            truth["G2"] = padded(logic[1], 16)
        else:
            attributes["type-code"] = str(unit - 0x190016)
            mcu = image("unit_%06x" % unit, args.mcu_bytes)
            # The second generation's MCU header is 48 bytes.
            blocks.append((0, mcu))
            truth["mcu"] = mcu[48:]
            attributes["mcu-size"] = str(len(mcu) - 48)
            if logic is not None:
                blocks.append((0, logic_block(logic[0], logic[1], 0x4000)))
                truth["F1"] = padded(logic[0], 16)
                truth["F2"] = padded(logic[1], 16)
    else:
        raise SystemExit("gen_wireless_fixture.py: no wireless unit has id 0x%X" % unit)

    payload = b""
    dinf = []
    for kind, value, data in [(0, value, data) for value, data in blocks] + others:
        dinf.append("%d,%d,%d,%d" % (kind, value, len(payload), len(data)))
        payload += data
    if args.wrong_image:
        last = len(payload) - 8
        payload = payload[:last] + bytes([payload[last] ^ 0x01]) + payload[last + 1:]
    payload_path = os.path.join(out, "image.payload.bin")
    with open(payload_path, "wb") as stream:
        stream.write(payload)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import make_flash_image

    wuf = os.path.join(out, "image.wuf")
    listed = BECOMES.get(unit, unit)
    arguments = ["--out", wuf, "--product-id", hex(listed), "--major", "1", "--minor", "0", "--compression", "0",
                 "--payload-file", payload_path]
    for record in dinf:
        arguments += ["--dinf", record]
    make_flash_image.main(arguments)
    os.remove(payload_path)
    os.remove(wuf + ".payload")

    write_truth(os.path.join(out, "truth"), model, unit, truth)
    if args.release is not None:
        write_release_list(os.path.join(out, "releases.xml"), args.release, listed)

    if args.link_bytes_per_second:
        rate = ' link-bytes-per-second="%d"' % args.link_bytes_per_second
    else:
        rate = ""
    faults = ""
    for fault in args.fault:
        kind, _, value = fault.partition(":")
        faults += '<fault kind=%s%s/>' % (quoteattr(kind), ' value="%s"' % value if value else "")
    # scenario.xml with the faults; scenario-again.xml, the same unit without
    # them for a second run, dumping into dump-again.
    for name, dump, unit_faults in (("scenario.xml", "dump", faults), ("scenario-again.xml", "dump-again", "")):
        os.makedirs(os.path.join(out, dump), exist_ok=True)
        attributes["dump"] = os.path.join(os.path.abspath(out), dump, "unit")
        hid = " ".join("%s=%s" % (key, quoteattr(value)) for key, value in sorted(attributes.items()))
        scenario = ('<quorvel-sim>\n<device id="unit">\n'
                    '<usb vendor="0x0582" product="0x%04X" location="0x14200000" name="Wireless Pass-Thru"/>\n'
                    '<hid model="%s"%s %s/>\n%s\n</device>\n</quorvel-sim>\n' %
                    (product, model, rate, hid, unit_faults))
        with open(os.path.join(out, name), "w") as stream:
            stream.write(scenario)


def write_release_list(path, release, unit):
    """A release list offering the fixture's file as the unit's firmware."""
    midi_id = "0x%08X" % unit
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n<tandrel>\n  <eula>Agreement.</eula>\n'
            '  <softwaredef_list>\n    <softwaredef name="Flash Memory" type="flash">\n      <release_list>\n'
            '        <release id="%d">\n          <version>1.00</version>\n'
            '          <release_date>2026-01-15 00:00:00</release_date>\n'
            '          <filename>image.wuf</filename>\n'
            '          <hardware_list><hardware midi_id="%s"/></hardware_list>\n'
            '          <os_list><os name="Mac OS X"/></os_list>\n        </release>\n      </release_list>\n'
            '    </softwaredef>\n  </softwaredef_list>\n  <hardwaredef_list>\n'
            '    <hardwaredef midi_id="%s"><hw_os_list><hw_os name="Mac OS X"/></hw_os_list></hardwaredef>\n'
            '  </hardwaredef_list>\n</tandrel>\n' % (release, midi_id, midi_id))
    with open(path, "w") as stream:
        stream.write(text)


def write_truth(folder, model, unit, memories):
    """A truth folder for tools/check_fw_dump.py: each memory by the suffix of
    the model's dump file (stem "unit"), with its SHA-256."""
    os.makedirs(folder, exist_ok=True)
    names = {}
    for suffix, data in memories.items():
        name = "%s.bin" % suffix
        with open(os.path.join(folder, name), "wb") as stream:
            stream.write(data)
        names[suffix] = {"file": name, "sha256": hashlib.sha256(data).hexdigest()}
    manifest = {"device": model, "unit": unit, "dump_stem": "unit", "memories": names}
    with open(os.path.join(folder, "manifest.json"), "w") as stream:
        json.dump(manifest, stream, indent=1, sort_keys=True)


def write_controller_truths(folder, restore):
    """The controller's memory after each image the program loads into it: a
    pass-thru personality ("passthru-tx", "passthru-rx"), and with restore
    its own restore image ("restore")."""
    loaded = {"passthru-tx": "wl_passthru_tx.bin", "passthru-rx": "wl_passthru_rx.bin"}
    images = {truth: image(name, dict(BUILTIN)[name]) for truth, name in loaded.items()}
    if restore:
        images["restore"] = image(*RESTORE_IMAGE)
    for truth, data in images.items():
        write_truth(os.path.join(folder, truth), "wl-r63", FIRST_CONTROLLER,
                    {"mcu": padded(data[HEADER:], 264)})


def number(text):
    return int(text, 0)


def pair(text):
    first, _, second = text.partition(",")
    return number(first), number(second or "0")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--builtin", metavar="FOLDER")
    parser.add_argument("--restore", metavar="FILE")
    parser.add_argument("--truths", metavar="FOLDER",
                        help="with --builtin: the controller's truths after each image loaded into it")
    parser.add_argument("--unit", type=number, metavar="ID", help="the unit's device id")
    parser.add_argument("--out", metavar="FOLDER")
    parser.add_argument("--mcu-bytes", type=number, default=140 + 136 * 20,
                        help="the MCU image's size with its header")
    parser.add_argument("--fpga-bytes", type=number, default=0)
    parser.add_argument("--aux-bytes", type=number, default=0,
                        help="a first-generation unit's auxiliary image, its size with its header")
    parser.add_argument("--logic-bytes", type=pair, metavar="N1,N2")
    parser.add_argument("--fault", action="append", default=[], metavar="KIND[:VALUE]")
    parser.add_argument("--link-bytes-per-second", type=number, default=0)
    parser.add_argument("--wrong-image", action="store_true")
    parser.add_argument("--controller-mode", type=number, choices=(2, 3),
                        help="the unit sits behind the receiver's controller in this pass-thru mode")
    parser.add_argument("--no-restore-file", action="store_true",
                        help="with --controller-mode: write no restore file of the controller")
    parser.add_argument("--release", type=number, metavar="ID",
                        help="also write releases.xml offering the file as this release")
    args = parser.parse_args()
    if args.unit is not None:
        if not args.out:
            parser.error("--unit takes --out")
        write_unit(args)
        return 0
    if not args.builtin:
        parser.error("--builtin or --unit is needed")
    write_builtin(args.builtin)
    if args.restore:
        write_restore(args.restore)
    if args.truths:
        write_controller_truths(args.truths, bool(args.restore))
    return 0


if __name__ == "__main__":
    sys.exit(main())
