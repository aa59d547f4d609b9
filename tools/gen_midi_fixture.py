#!/usr/bin/env python3
"""Writes a firmware fixture for a MIDI flash device from known content.

    gen_midi_fixture.py --engine ENGINE --out FOLDER [options]

Each block of the image carries seeded bytes for one region of the device's
memory, cut into data messages of the device's form:

    F0 00 3F 2A family model 60 a3 a2 a1 a0 n (2n nibbles, high first) F7

("store these n bytes at the address a3..a0, 7 bits each"); for the older
KEL devices (vexkelflash, minikel), which take the whole image in their boot
code, the older form F0 00 3F 2A 01 60 a3 a2 a1 a0 n (2n nibbles) F7. The
generator writes into FOLDER:

  payload.bin            the blocks' message streams back to back
  image.flash            the flash image (by tools/make_flash_image.py), one
                         dinf record per block: type, 0, offset, length
  blocks/<n>.syx         block n's message stream, as the engine walks it
  truth/manifest.json    each region's name, kind, address, length, SHA-256
                         and expected state (written in boot code, written
                         in normal operation, untouched), the expected final
                         mode, the handshake values and the model byte
  truth/regions/<name>.bin   each region's bytes
  truth/pre-state.bin    the device's memory before the update: 0xFF, with
                         the old content of the regions kept untouched
                         (--keep-patches)
  scenario.xml           the simulated world placing the device, with the
                         fault switches of --case, the pre-state as its
                         memory and its dump folder FOLDER/dump (a dump left
                         there by an earlier run is removed); its ports are
                         "Flash In" and "Flash Out", for minikel both "Mini
                         KEL"
  scenario-replug.xml    for --case unplug: the same device plugged in again
                         in a later world, without faults, as the first one
                         left it (resumed from FOLDER/dump), with its dump
                         folder FOLDER/dump-replug

Regions follow one another with a gap of 256 untouched bytes after each.
Everything is deterministic for the seed.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
from xml.sax.saxutils import quoteattr

MAKER_ID = bytes([0x00, 0x3F, 0x2A])
INQUIRY = bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])
GAP = 256
JUNK = bytes([0x11, 0x22, 0x33])

# Engine: default device id, whether the engine leaves update mode for
# blocks that are not code, and the ids a device answers with in boot code.
ENGINES = {
    "gs70": {"device_id": 0x150001, "leaves_update_mode": True},
    "n7": {"device_id": 0xE0001, "leaves_update_mode": False},
    "tessel4": {"device_id": 0x120000, "leaves_update_mode": True},
    "tesselvalve": {"device_id": 0x120007, "leaves_update_mode": True},
}
GS70_FAMILY = 0x15

# The engines of the PDX, the older KEL devices and TesselLive. form "kel":
# the older message form, the whole image walked in boot code, which the
# device starts in, its status at byte 6 of the reply; ports_leave: the port pair leaves on a reboot and comes
# back; ends_update: mode 0 after the last block returns the device to
# normal operation; port: the name of both endpoints; boot_version: what
# the device's boot code answers with. None of them sends the handshake.
ENGINES.update({
    "pdx": {"device_id": 0x110001, "leaves_update_mode": True, "ports_leave": True},
    "vexkelflash": {"device_id": 0x500, "leaves_update_mode": False, "form": "kel", "status_byte": 6},
    "minikel": {"device_id": 0x600, "leaves_update_mode": False, "form": "kel", "status_byte": 6,
                "port": "Mini KEL"},
    "tessellive": {"device_id": 0x140000, "leaves_update_mode": True, "ends_update": True,
                   "boot_version": "0.90"},
})
HANDSHAKE_ENGINES = ("gs70", "n7", "tessel4", "tesselvalve")
KEL_FORM = 0x01
KEL_MODE = 0x5D
HANDSHAKE_MODELS = (0x01, 0x02)

# --case: the device's fault switches; "message" stands for the message picked
# by --case-message, "status" for the status byte of the device's replies.
CASES = {
    "intact": [],
    "flip": [("flash-flip", "message")],
    "cut": [("flash-reboot-after", "message")],
    "status": [("flash-status", 4)],
    "late": [("flash-late-ms", 3000)],
    "corrupt": [("flash-corrupt-byte", "status")],
    "data-silent": [("flash-data-silent", 1)],
    "identity-silent": [("silent", 1)],
    "mode-silent": [("flash-mode-silent", None)],
    "realtime": [("realtime", 3)],
    "unplug": [("flash-unplug-after", "message")],
    # PDX's ports on its reboots, TesselLive's answer to the end of the update.
    "ports-stay": [("flash-ports-stay", None)],
    "ports-gone": [("flash-ports-gone", None)],
    "end-silent": [("flash-end-silent", None)],
    "end-status": [("flash-end-status", 4)],
    # A status that asks for the message again, once (--case-value: another status).
    "retry": [("flash-status", 2), ("flash-status-count", 1)],
}


def number(text):
    return int(text, 0)


def block_spec(text):
    """A block from TYPE:SIZE."""
    try:
        kind, size = (number(part) for part in text.split(":"))
    except ValueError:
        raise argparse.ArgumentTypeError("a block is TYPE:SIZE") from None
    if kind < 0 or size < 1:
        raise argparse.ArgumentTypeError("a block has a type of 0 or more and at least one byte")
    return kind, size


def version(text):
    """X.YZ with an optional letter: (major, minor, letter)."""
    letter = text[-1] if text and text[-1].isalpha() else ""
    digits = text[:-1] if letter else text
    major, _, minor = digits.partition(".")
    if not (major.isdigit() and len(major) == 1 and minor.isdigit() and len(minor) == 2 and
            (not letter or "a" <= letter <= "z")):
        raise argparse.ArgumentTypeError("a version is X.YZ with an optional letter a to z")
    return int(major), int(minor), letter


def boot_id(device_id):
    """The id a TesselValve answers with while it runs its boot code."""
    if device_id in (0x120007, 0x120008):
        return 0x120006
    if device_id in (0x120003, 0x120004, 0x120005):
        return 0x120002
    return device_id


def kind_name(block_type):
    return {0: "code", 1: "patches"}.get(block_type, "data")


def data_message(family, model, address, chunk):
    head = bytes([0xF0]) + MAKER_ID + bytes([family, model, 0x60, address >> 21 & 0x7F, address >> 14 & 0x7F,
                                              address >> 7 & 0x7F, address & 0x7F, len(chunk)])
    return head + bytes(n for byte in chunk for n in (byte >> 4, byte & 0x0F)) + b"\xF7"


def kel_data_message(address, chunk):
    """The older KEL form: no family and model."""
    message = data_message(KEL_FORM, 0x60, address, chunk)
    return message[:5] + message[6:]


def kel_mode_message(mode):
    """A mode message of the older form (byte 5 = 0x5D), which such a device must never get."""
    return bytes([0xF0]) + MAKER_ID + bytes([KEL_FORM, KEL_MODE, 0x00, mode, 0xF7])


def engine_trait(args, key, default=None):
    return ENGINES[args.engine].get(key, default)


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[2:]))
    parser.add_argument("--engine", required=True, choices=sorted(ENGINES), help="the engine the fixture is for")
    parser.add_argument("--device-id", type=number, help="the device id (default: the engine's first)")
    parser.add_argument("--device-version", type=version, default=version("1.00"),
                        help="the device's firmware version, X.YZ[letter] (default 1.00)")
    parser.add_argument("--file-version", type=version, default=version("1.01"),
                        help="the flash file's version, X.YZ[letter] (default 1.01)")
    parser.add_argument("--block", type=block_spec, action="append", dest="blocks", metavar="TYPE:SIZE",
                        help="a block of this type (0 code, 1 patches, other data) and size in bytes; "
                             "repeat for more (default 0:1024 and 2:512)")
    parser.add_argument("--data-bytes", type=number, default=64, help="data bytes per message, 1 to 127 (default 64)")
    parser.add_argument("--seed", type=number, default=1, help="seed of the content (default 1)")
    parser.add_argument("--out", required=True, help="the output folder")
    extras = parser.add_argument_group("extras")
    extras.add_argument("--inquiry-in-block", type=number, metavar="N",
                        help="an identity inquiry in the middle of block N")
    extras.add_argument("--junk-before-f0", type=number, metavar="N",
                        help="three bytes that are no message before block N's first F0")
    extras.add_argument("--unterminated-block", type=number, metavar="N",
                        help="block N ends without F7: its last message is cut and never stored")
    extras.add_argument("--gs70-model-7f", action="store_true",
                        help="byte 5 of every data message is 0x7F (the GS70 engine puts the model there)")
    faults = parser.add_argument_group("device faults")
    faults.add_argument("--case", choices=sorted(CASES), default="intact",
                        help="the device's fault switches in the scenario (default intact)")
    faults.add_argument("--case-message", type=number,
                        help="the data message the case picks, from 1 (default: the middle one)")
    faults.add_argument("--case-value", type=number,
                        help="the value of the case's first switch in place of its own (for a case that picks no "
                             "message)")
    parser.add_argument("--update-mode", action="store_true",
                        help="the device starts in its boot code (the older KEL devices always do)")
    parser.add_argument("--boot-version", type=version,
                        help="the version the boot code answers with (default: tessellive 0.90, else the device's)")
    later = parser.add_argument_group("PDX and the older KEL devices")
    later.add_argument("--keep-patches", action="store_true",
                       help="pdx: the patch blocks (type 1) are skipped, so their regions keep an old content "
                            "that the pre-state holds")
    later.add_argument("--mode-in-image", action="store_true",
                       help="vexkelflash, minikel: a mode message (byte 5 = 0x5D) before and after each block")
    parser.add_argument("--reboot-ms", type=number, default=200, help="the device's reboot time (default 200)")
    args = parser.parse_args(argv)

    args.blocks = args.blocks or [(0, 1024), (2, 512)]
    if not 1 <= args.data_bytes <= 127:
        parser.error("--data-bytes takes 1 to 127")
    if args.device_id is None:
        args.device_id = ENGINES[args.engine]["device_id"]
    if engine_trait(args, "form") != "kel" and (not 0 < args.device_id >> 16 <= 0x7F or args.device_id & 0xFF80):
        parser.error("--device-id needs a family and a model below 0x80")
    for option in ("inquiry_in_block", "junk_before_f0", "unterminated_block"):
        value = getattr(args, option)
        if value is not None and not 0 <= value < len(args.blocks):
            parser.error("--%s names no block" % option.replace("_", "-"))
    if args.gs70_model_7f and args.device_id >> 16 != GS70_FAMILY:
        parser.error("--gs70-model-7f is for GS70 devices (family 0x15)")
    if args.case_value is not None and not any(value not in (None, "message") for _, value in CASES[args.case][:1]):
        parser.error("--case-value is for a case whose switch takes a value of its own")
    check_later_engines(parser, args)
    return args


def check_later_engines(parser, args):
    """The options and ids of the PDX, the older KEL devices and TesselLive."""
    kel = engine_trait(args, "form") == "kel"
    if kel != (args.device_id >> 16 == 0):
        parser.error("--device-id: the older KEL devices, and only they, have family 0 (0x300, 0x500, 0x600)")
    if args.keep_patches and args.engine != "pdx":
        parser.error("--keep-patches is for pdx")
    if args.mode_in_image and not kel:
        parser.error("--mode-in-image is for vexkelflash and minikel")
    if args.boot_version is None and engine_trait(args, "boot_version"):
        args.boot_version = version(engine_trait(args, "boot_version"))


class Layout:
    """The regions, the blocks' message streams and the expected states."""

    def __init__(self, args):
        self.args = args
        self.family = args.device_id >> 16
        self.model = args.device_id & 0x7F
        self.regions = []
        self.streams = []
        self.messages = 0
        leaves = ENGINES[args.engine]["leaves_update_mode"]
        self.kept = {}  # address: the old content of a region the update must leave alone
        address = 0
        for index, (block_type, size) in enumerate(args.blocks):
            content = random.Random("%d:%d" % (args.seed, index)).randbytes(size)
            in_boot = block_type == 0 or not leaves
            stream, stored = self.block_stream(index, address, content)
            self.streams.append(stream)
            name = "block-%d" % index
            if args.keep_patches and block_type == 1:
                self.keep_region(name, index, address, size)
            else:
                self.add_region(name, kind_name(block_type), address, content[:stored],
                                "boot" if in_boot else "normal")
            if stored < size:
                self.add_region(name + "-cut", "cut", address + stored, b"\xFF" * (size - stored), "untouched")
            self.add_region("gap-%d" % index, "gap", address + size, b"\xFF" * GAP, "untouched")
            address += size + GAP
        self.memory_size = address
        last_type = args.blocks[-1][0]
        self.final_mode = "boot" if last_type == 0 or not leaves else "normal"
        if engine_trait(args, "ends_update"):
            self.final_mode = "normal"

    def add_region(self, name, kind, address, content, state):
        self.regions.append({"name": name, "kind": kind, "address": address, "length": len(content),
                             "sha256": hashlib.sha256(content).hexdigest(), "expected": state,
                             "file": "regions/%s.bin" % name, "bytes": content})

    def keep_region(self, name, index, address, size):
        """A region the update skips: its old content, in the pre-state, stays."""
        old = random.Random("old:%d:%d" % (self.args.seed, index)).randbytes(size)
        self.kept[address] = old
        self.add_region(name, "kept", address, old, "untouched")

    def pre_state(self):
        memory = bytearray(b"\xFF" * self.memory_size)
        for address, old in self.kept.items():
            memory[address:address + len(old)] = old
        return bytes(memory)

    def block_stream(self, index, address, content):
        """The block's messages and how many of its bytes the device stores."""
        args = self.args
        model = 0x7F if args.gs70_model_7f else self.model
        if engine_trait(args, "form") == "kel":
            messages = [kel_data_message(address + at, content[at:at + args.data_bytes])
                        for at in range(0, len(content), args.data_bytes)]
        else:
            messages = [data_message(self.family, model, address + at, content[at:at + args.data_bytes])
                        for at in range(0, len(content), args.data_bytes)]
        stored = len(content)
        if index == args.unterminated_block:
            stored -= len(content[(len(messages) - 1) * args.data_bytes:])
            messages[-1] = messages[-1][:-1]
        self.messages += len(messages) - (index == args.unterminated_block)
        if index == args.inquiry_in_block:
            messages.insert(len(messages) // 2, INQUIRY)
        if args.mode_in_image:
            messages = [kel_mode_message(1)] + messages + [kel_mode_message(3)]
        stream = b"".join(messages)
        if index == args.junk_before_f0:
            stream = JUNK + stream
        return stream, stored


def truth(args, layout):
    return {
        "engine": args.engine,
        "device_id": args.device_id,
        "model": layout.model,
        "memory_size": layout.memory_size,
        "expected_final_mode": layout.final_mode,
        # The engine's handshake on opening (value 0) and closing (value 1),
        # each to the two foot-controller models.
        "handshake": [[model, value] for value in (0, 1) for model in HANDSHAKE_MODELS]
        if args.engine in HANDSHAKE_ENGINES else [],
        "form": engine_trait(args, "form", "standard"),
        "port": port_names(args),
        "pre_state": "pre-state.bin",
        "data_messages": layout.messages,
        "case": args.case,
        "regions": [{key: value for key, value in region.items() if key != "bytes"} for region in layout.regions],
    }


def port_names(args):
    """The device's destination and source, as the host sees them."""
    name = engine_trait(args, "port")
    return {"destination": name, "source": name} if name else {"destination": "Flash In", "source": "Flash Out"}


def platform_port(args):
    """The <platform-port> of the device; a PDX's ports leave while it reboots."""
    names = port_names(args)
    device = engine_trait(args, "port", "Flash")
    stays = " stays=\"false\"" if engine_trait(args, "ports_leave") else ""
    return "<platform-port device=%s source=%s destination=%s%s/>" % (
        quoteattr(device), quoteattr(names["source"]), quoteattr(names["destination"]), stays)


def scenario(args, layout, dump, pre_state, resume=None):
    """The world of the device; resumed from an earlier world's dump, without faults."""
    major, minor, letter = args.device_version
    attributes = [
        ("model", "flash-family"),
        ("device-id", "0x%06X" % args.device_id),
        ("version", "%d.%02d%s" % (major, minor, letter)),
        ("reboot-ms", str(args.reboot_ms)),
        ("memory-size", str(layout.memory_size)),
        ("dump", dump),
    ]
    if boot_id(args.device_id) != args.device_id:
        attributes.append(("boot-id", "0x%06X" % boot_id(args.device_id)))
    if args.boot_version:
        attributes.append(("boot-version", "%d.%02d%s" % args.boot_version))
    if resume:
        attributes.append(("resume", resume))
    else:
        attributes.append(("memory", pre_state))
        if args.update_mode or engine_trait(args, "form") == "kel":
            attributes.append(("update-mode", "true"))
    message = max(1, (layout.messages + 1) // 2) if args.case_message is None else args.case_message
    faults = ""
    for index, (kind, value) in enumerate([] if resume else CASES[args.case]):
        if index == 0 and value not in (None, "message") and args.case_value is not None:
            value = args.case_value
        value = {"message": message, "status": engine_trait(args, "status_byte", 8)}.get(value, value)
        shown = "" if value is None else " value=\"%d\"" % value
        faults += "    <fault kind=\"%s\"%s/>\n" % (kind, shown)
    midi = " ".join("%s=%s" % (key, quoteattr(value)) for key, value in attributes)
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<quorvel-sim version=\"1\">\n"
            "  <device id=\"flash\">\n"
            "    <midi %s>\n"
            "      %s\n"
            "    </midi>\n%s"
            "  </device>\n"
            "</quorvel-sim>\n") % (midi, platform_port(args), faults)


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def main(argv):
    args = parse(argv)
    folder = os.path.abspath(args.out)
    layout = Layout(args)
    for dump in ("dump", "dump-replug"):
        shutil.rmtree(os.path.join(folder, dump), ignore_errors=True)
    for sub in ("blocks", "truth/regions"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)

    payload = b"".join(layout.streams)
    write(os.path.join(folder, "payload.bin"), payload)
    records = []
    offset = 0
    for (block_type, _), stream in zip(args.blocks, layout.streams):
        records += ["--dinf", "%d,0,%d,%d" % (block_type, offset, len(stream))]
        offset += len(stream)
    major, minor, letter = args.file_version
    maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_flash_image.py")
    command = [sys.executable, maker, "--out", os.path.join(folder, "image.flash"), "--product-id",
               str(args.device_id), "--major", str(major), "--minor", str(minor), "--payload-file",
               os.path.join(folder, "payload.bin")] + (["--letter", letter] if letter else []) + records
    if subprocess.run(command).returncode != 0:
        sys.exit("gen_midi_fixture.py: make_flash_image.py failed")

    for index, stream in enumerate(layout.streams):
        write(os.path.join(folder, "blocks", "%d.syx" % index), stream)
    for region in layout.regions:
        write(os.path.join(folder, "truth", region["file"]), region["bytes"])
    pre_state = os.path.join(folder, "truth", "pre-state.bin")
    write(pre_state, layout.pre_state())
    with open(os.path.join(folder, "truth", "manifest.json"), "w") as out:
        json.dump(truth(args, layout), out, indent=2)
        out.write("\n")
    with open(os.path.join(folder, "scenario.xml"), "w") as out:
        out.write(scenario(args, layout, os.path.join(folder, "dump"), pre_state))
    if args.case == "unplug":
        with open(os.path.join(folder, "scenario-replug.xml"), "w") as out:
            out.write(scenario(args, layout, os.path.join(folder, "dump-replug"), pre_state,
                               resume=os.path.join(folder, "dump")))


if __name__ == "__main__":
    main(sys.argv[1:])
