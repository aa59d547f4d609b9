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
  scenario-replug.xml    for --case unplug or --replug: the same device plugged in again
                         in a later world, without faults, as the first one
                         left it (resumed from FOLDER/dump), with its dump
                         folder FOLDER/dump-replug

With --takes-image, the device in each scenario is given image.flash as the
image it takes: once its memory holds the whole image it answers with the
file's version, as its new firmware would after the restart.

Regions follow one another with a gap of 256 untouched bytes after each.
Everything is deterministic for the seed.

The Pianetta keyboard's and the Osmar amplifier's fixtures have their own
options: --engine pianetta --help, --engine osmar --help.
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


def block_value(text):
    """A block's record field from N:VALUE, each 0 or more and VALUE below 2**32."""
    try:
        index, value = (number(part) for part in text.split(":"))
    except ValueError:
        raise argparse.ArgumentTypeError("a record field is N:VALUE") from None
    if index < 0 or not 0 <= value < 1 << 32:
        raise argparse.ArgumentTypeError("a record field names a block of 0 or more and a 32-bit value")
    return index, value


def refused(args):
    """Whether the update must refuse the image before it writes anything."""
    return args.image_product_id is not None or args.record_offset is not None or args.record_length is not None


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
    extras.add_argument("--image-product-id", type=number, metavar="ID",
                        help="the image is made for this device id: the update refuses it, so the truth expects "
                             "every region untouched and the device in the mode it started in")
    extras.add_argument("--record-offset", type=block_value, metavar="N:OFFSET",
                        help="block N's record states this offset: a damaged record the update refuses, so the truth "
                             "expects every region untouched and the device in the mode it started in")
    extras.add_argument("--record-length", type=block_value, metavar="N:LENGTH",
                        help="block N's record states this length, refused as --record-offset is")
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
    parser.add_argument("--replug", action="store_true",
                        help="also write scenario-replug.xml, as --case unplug does, for a fault that a caller adds")
    parser.add_argument("--takes-image", action="store_true",
                        help="the scenarios give the device image.flash: written whole, it answers the file's version")
    args = parser.parse_args(argv)

    args.blocks = args.blocks or [(0, 1024), (2, 512)]
    if not 1 <= args.data_bytes <= 127:
        parser.error("--data-bytes takes 1 to 127")
    if args.device_id is None:
        args.device_id = ENGINES[args.engine]["device_id"]
    if engine_trait(args, "form") != "kel" and (not 0 < args.device_id >> 16 <= 0x7F or args.device_id & 0xFF80):
        parser.error("--device-id needs a family and a model below 0x80")
    for option in ("record_offset", "record_length"):
        value = getattr(args, option)
        if value is not None and value[0] >= len(args.blocks):
            parser.error("--%s names no block" % option.replace("_", "-"))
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
            if refused(args):
                self.add_region(name, kind_name(block_type), address, b"\xFF" * size, "untouched")
            elif args.keep_patches and block_type == 1:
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
        if refused(args):
            self.final_mode = "boot" if args.update_mode or engine_trait(args, "form") == "kel" else "normal"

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
    if args.takes_image:
        attributes.append(("image", os.path.join(os.path.dirname(dump), "image.flash")))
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


# --- The Pianetta keyboard and the Osmar amplifier ---------------------------
#
# gen_midi_fixture.py --engine pianetta|osmar --out FOLDER [options] writes:
#
#   image.flash, payload.bin   the flash image and its payload
#   truth/manifest.json        "device", the device id, the case and what the
#                              device must end with: for pianetta the image
#                              (truth/image.bin, block 0 of the image), for
#                              osmar the parts the phase sends, in order
#                              (truth/parts/<name>.bin, with the lengths of
#                              their messages)
#   scenario.xml               the device with the case's settings and its
#                              dump folder FOLDER/dump
#   scenario-replug.xml        for the case unplug: the device again, without
#                              faults, in a later world (dump FOLDER/dump-replug)
#   scenario-again.xml         for a case that fails the update otherwise:
#                              the device again, without faults (dump
#                              FOLDER/dump-again)

PIANETTA_IDS = (0x170006, 0x170007)
PIANETTA_SIZES = (64, 32767)
PIECE_BYTES = 112
# Case: the model's settings and fault switches; "piece" stands for the piece
# picked by --case-piece.
PIANETTA_CASES = {
    "intact": {},
    "realtime": {"faults": [("realtime", 3)]},
    "ack-drop": {"piece-reply": "none"},
    "ack-wrong": {"piece-reply": "wrong"},
    "late": {"piece-reply": "7F+200"},
    "reboot": {"faults": [("pianetta-reboot-after", "piece")]},
    "unplug": {"faults": [("pianetta-unplug-after", "piece")]},
    "flip": {"faults": [("pianetta-flip", "piece")]},
}

OSMAR_ID = 0x30008
OSMAR_MESSAGE_SIZES = (7, 400)  # F0 00 3F 2A 03 60 F7 is the shortest
OSMAR_LONG_MESSAGE = 300
OSMAR_DATA_HEAD = bytes([0xF0]) + MAKER_ID + bytes([0x03, 0x60])
OSMAR_TAGS = (b"OSSW", b"OSMD", b"OSFB")
# The parts in the image's order: name, DINF type.
OSMAR_PARTS = (("code", 0), ("model-defaults", 3), ("presets", 1))
OSMAR_CASES = {
    "intact": [],
    "realtime": [("realtime", 3)],
    "unplug": [("osmar-unplug-after", "message")],
    "flip": [("osmar-flip", "message")],
}


def device_scenario(model, device_id, attributes, faults, dump, port="Dev"):
    """A world with the one device on ports "<port> In" and "<port> Out" of the platform device port, which leave
    when it is unplugged."""
    midi = " ".join("%s=%s" % (key, quoteattr(value))
                    for key, value in [("model", model), ("device-id", "0x%06X" % device_id),
                                       ("version", "1.00")] + attributes + [("dump", dump)])
    shown = "".join("    <fault kind=\"%s\" value=\"%d\"/>\n" % fault for fault in faults)
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<quorvel-sim version=\"1\">\n"
            "  <device id=\"dev\">\n"
            "    <midi %s>\n"
            "      <platform-port device=%s source=%s destination=%s stays=\"false\"/>\n"
            "    </midi>\n%s"
            "  </device>\n"
            "</quorvel-sim>\n") % (midi, quoteattr(port), quoteattr(port + " Out"), quoteattr(port + " In"), shown)


def write_device_fixture(folder, args, payload, records, truth_manifest, truth_files, scenarios):
    """The image, the truth and the scenarios of a device fixture."""
    for dump in ("dump", "dump-replug", "dump-again"):
        shutil.rmtree(os.path.join(folder, dump), ignore_errors=True)
    shutil.rmtree(os.path.join(folder, "truth"), ignore_errors=True)
    os.makedirs(os.path.join(folder, "truth"))
    write(os.path.join(folder, "payload.bin"), payload)
    maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_flash_image.py")
    command = [sys.executable, maker, "--out", os.path.join(folder, "image.flash"), "--product-id",
               str(args.device_id), "--major", "1", "--minor", "1", "--payload-file",
               os.path.join(folder, "payload.bin")]
    for record in records:
        command += ["--dinf", "%d,0,%d,%d" % record]
    if subprocess.run(command).returncode != 0:
        sys.exit("gen_midi_fixture.py: make_flash_image.py failed")
    for name, content in truth_files.items():
        os.makedirs(os.path.dirname(os.path.join(folder, "truth", name)), exist_ok=True)
        write(os.path.join(folder, "truth", name), content)
    with open(os.path.join(folder, "truth", "manifest.json"), "w") as out:
        json.dump(truth_manifest, out, indent=2)
        out.write("\n")
    for name, text in scenarios.items():
        with open(os.path.join(folder, name), "w") as out:
            out.write(text)


def again_scenarios(case, write_scenario):
    """The scenarios of a case: its own, and the device again without faults where the case fails."""
    scenarios = {"scenario.xml": write_scenario(case, "dump")}
    if case == "unplug":
        scenarios["scenario-replug.xml"] = write_scenario("intact", "dump-replug")
    elif case not in ("intact", "realtime"):
        scenarios["scenario-again.xml"] = write_scenario("intact", "dump-again")
    return scenarios


def device_parser(engine, description):
    parser = argparse.ArgumentParser(prog="gen_midi_fixture.py", description=description)
    parser.add_argument("--engine", required=True, choices=[engine])
    parser.add_argument("--out", required=True, help="the output folder")
    parser.add_argument("--seed", type=number, default=1, help="seed of the content (default 1)")
    return parser


def pianetta_fixture(argv):
    parser = device_parser("pianetta", "A Pianetta keyboard's image and the device that takes it.")
    parser.add_argument("--device-id", type=number, default=PIANETTA_IDS[0], help="0x170006 (default) or 0x170007")
    parser.add_argument("--size", type=number, default=14400,
                        help="the image's size in bytes, 1 to 65535; the device takes 64 to 32767 (default 14400)")
    parser.add_argument("--first-type", type=number, default=0,
                        help="the type of the image's one record (default 0, code)")
    parser.add_argument("--open-loop", action="store_true", help="the device takes no part in the handshake")
    parser.add_argument("--case", choices=sorted(PIANETTA_CASES), default="intact",
                        help="the device's settings and faults (default intact)")
    parser.add_argument("--case-piece", type=number,
                        help="the piece the case picks, from 1 (default: the middle one)")
    parser.add_argument("--reboot-ms", type=number, default=1000, help="the device's reboot time (default 1000)")
    args = parser.parse_args(argv)
    if args.device_id not in PIANETTA_IDS:
        parser.error("--device-id takes 0x170006 or 0x170007")
    if not 1 <= args.size <= 65535:
        parser.error("--size takes 1 to 65535")
    pieces = (args.size + PIECE_BYTES - 1) // PIECE_BYTES
    piece = (pieces + 1) // 2 if args.case_piece is None else args.case_piece
    if not 1 <= piece <= pieces:
        parser.error("--case-piece names no piece of the image (1 to %d)" % pieces)
    if args.open_loop and "piece-reply" in PIANETTA_CASES[args.case]:
        parser.error("--case %s needs the handshake" % args.case)

    image = random.Random("pianetta:%d" % args.seed).randbytes(args.size)

    def scenario_of(case, dump):
        settings = PIANETTA_CASES[case]
        attributes = [("reboot-ms", str(args.reboot_ms))]
        if args.open_loop:
            attributes.append(("handshake", "false"))
        if "piece-reply" in settings:
            attributes.append(("piece-reply", "%d:%s" % (piece, settings["piece-reply"])))
        faults = [(kind, piece if value == "piece" else value) for kind, value in settings.get("faults", [])]
        return device_scenario("pianetta", args.device_id, attributes, faults, os.path.join(folder, dump))

    folder = os.path.abspath(args.out)
    truth_manifest = {"device": "pianetta", "device_id": args.device_id, "case": args.case,
                      "handshake": not args.open_loop, "size": args.size, "pieces": pieces,
                      "case_piece": piece, "image": "image.bin", "sha256": hashlib.sha256(image).hexdigest()}
    write_device_fixture(folder, args, image, [(args.first_type, 0, args.size)], truth_manifest,
                         {"image.bin": image}, again_scenarios(args.case, scenario_of))
    return 0


def osmar_part(rng, size, message_bytes):
    """Data messages F0 00 3F 2A 03 60 .. F7 of exactly size bytes in all: of
    message_bytes each but the last, or of 7 to 400 bytes with one of 300."""
    low, high = OSMAR_MESSAGE_SIZES
    lengths = []
    remaining = size
    if message_bytes is None and (remaining == OSMAR_LONG_MESSAGE or remaining >= OSMAR_LONG_MESSAGE + low):
        lengths.append(OSMAR_LONG_MESSAGE)
        remaining -= OSMAR_LONG_MESSAGE
    while remaining > 0:
        if message_bytes is not None:
            length = remaining if remaining < message_bytes + low else message_bytes
        elif remaining <= high:
            length = remaining
        else:
            length = rng.randint(low, min(high, remaining - low))
        lengths.append(length)
        remaining -= length
    messages = [OSMAR_DATA_HEAD + bytes(rng.randrange(0x80) for _ in range(length - len(OSMAR_DATA_HEAD) - 1)) +
                b"\xF7" for length in lengths]
    return b"".join(messages), lengths


def osmar_fixture(argv):
    parser = device_parser("osmar", "An Osmar amplifier's image, the parts a phase sends, and the amplifier.")
    parser.add_argument("--device-id", type=number, default=OSMAR_ID, help="the amplifier's id (default 0x30008)")
    parser.add_argument("--form", choices=("dinf", "tagged"), default="dinf",
                        help="dinf: records of types 0, 3 and 1; tagged: OSSW, OSMD and OSFB blocks (default dinf)")
    parser.add_argument("--phase", choices=("code", "model-defaults", "whole"), default="code",
                        help="the phase the truth expects: the code, the model defaults with the presets, or the "
                        "whole update (the code, then the model defaults with the presets)")
    parser.add_argument("--keep-patches", action="store_true", help="the model-defaults phase leaves the presets out")
    for name, default in (("code", 4000), ("model-defaults", 1000), ("presets", 3000)):
        parser.add_argument("--%s-bytes" % name, type=number, default=default,
                            help="the %s part's size, at least 7 (default %d)" % (name.replace("-", " "), default))
    parser.add_argument("--message-bytes", type=number,
                        help="every message this long but a part's last (default: 7 to 400, one of 300)")
    parser.add_argument("--case", choices=sorted(OSMAR_CASES), default="intact",
                        help="the amplifier's faults (default intact)")
    parser.add_argument("--case-message", type=number,
                        help="the message the case picks, from 1 (default: the middle one of the phase)")
    parser.add_argument("--port", default="Dev",
                        help="the MIDI interface the amplifier is reached through, naming its ports (default Dev)")
    args = parser.parse_args(argv)
    if args.device_id >> 16 != 3 or args.device_id & 0xFF80:
        parser.error("--device-id must be of family 3")
    sizes = {"code": args.code_bytes, "model-defaults": args.model_defaults_bytes, "presets": args.presets_bytes}
    if min(sizes.values()) < OSMAR_MESSAGE_SIZES[0]:
        parser.error("a part holds at least one message of 7 bytes")
    if args.message_bytes is not None and not OSMAR_MESSAGE_SIZES[0] <= args.message_bytes <= OSMAR_MESSAGE_SIZES[1]:
        parser.error("--message-bytes takes 7 to 400")
    if args.keep_patches and args.phase != "model-defaults":
        parser.error("--keep-patches is for the model-defaults phase")

    rng = random.Random("osmar:%d" % args.seed)
    parts = {name: osmar_part(rng, sizes[name], args.message_bytes) for name, _ in OSMAR_PARTS}
    sent = {"code": ["code"], "whole": ["code", "model-defaults", "presets"],
            "model-defaults": ["model-defaults"] + ([] if args.keep_patches else ["presets"])}[args.phase]
    messages = sum(len(parts[name][1]) for name in sent)
    message = (messages + 1) // 2 if args.case_message is None else args.case_message
    if not 1 <= message <= messages:
        parser.error("--case-message names no message of the phase (1 to %d)" % messages)

    payload = b""
    records = []
    for (name, record_type), tag in zip(OSMAR_PARTS, OSMAR_TAGS):
        content = parts[name][0]
        if args.form == "tagged":
            payload += tag + len(content).to_bytes(4, "big")
        records.append((record_type, len(payload), len(content)))
        payload += content

    def scenario_of(case, dump):
        faults = [(kind, message if value == "message" else value) for kind, value in OSMAR_CASES[case]]
        return device_scenario("osmar-amp", args.device_id, [], faults, os.path.join(folder, dump), args.port)

    folder = os.path.abspath(args.out)
    truth_manifest = {"device": "osmar", "device_id": args.device_id, "case": args.case, "form": args.form,
                      "phase": args.phase, "keep_patches": args.keep_patches, "case_message": message,
                      "parts": [{"name": name, "file": "parts/%s.bin" % name, "length": len(parts[name][0]),
                                 "sha256": hashlib.sha256(parts[name][0]).hexdigest(),
                                 "messages": parts[name][1]} for name in sent]}
    write_device_fixture(folder, args, payload, records if args.form == "dinf" else [], truth_manifest,
                         {"parts/%s.bin" % name: parts[name][0] for name in sent},
                         again_scenarios(args.case, scenario_of))
    return 0


DEVICE_FIXTURES = {"pianetta": pianetta_fixture, "osmar": osmar_fixture}


def device_engine(argv):
    """The engine --engine names, when it is one of DEVICE_FIXTURES."""
    for index, arg in enumerate(argv):
        value = argv[index + 1] if arg == "--engine" and index + 1 < len(argv) else \
            arg.partition("=")[2] if arg.startswith("--engine=") else None
        if value in DEVICE_FIXTURES:
            return value
    return None


def main(argv):
    engine = device_engine(argv)
    if engine:
        return DEVICE_FIXTURES[engine](argv)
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
    for index, ((block_type, _), stream) in enumerate(zip(args.blocks, layout.streams)):
        stated_offset = args.record_offset[1] if args.record_offset and args.record_offset[0] == index else offset
        stated_length = args.record_length[1] if args.record_length and args.record_length[0] == index else len(stream)
        records += ["--dinf", "%d,0,%d,%d" % (block_type, stated_offset, stated_length)]
        offset += len(stream)
    product_id = args.device_id if args.image_product_id is None else args.image_product_id
    major, minor, letter = args.file_version
    maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_flash_image.py")
    command = [sys.executable, maker, "--out", os.path.join(folder, "image.flash"), "--product-id",
               str(product_id), "--major", str(major), "--minor", str(minor), "--payload-file",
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
    if args.case == "unplug" or args.replug:
        with open(os.path.join(folder, "scenario-replug.xml"), "w") as out:
            out.write(scenario(args, layout, os.path.join(folder, "dump-replug"), pre_state,
                               resume=os.path.join(folder, "dump")))


if __name__ == "__main__":
    main(sys.argv[1:])
