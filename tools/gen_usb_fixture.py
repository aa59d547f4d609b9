#!/usr/bin/env python3
"""Writes a USB firmware update's fixture: the flash file, the simulated
device that takes it, and what the device's store must hold afterwards.

    gen_usb_fixture.py --engine pl49|floor|lyrant --out FOLDER [--case CASE]
                       [--size N] [--seed N] [--case-block K] [--reboot-ms MS]

The devices keep their firmware in the secure element's 64 KiB store, kept
in a file (the scenario's <secure-element image="...">):

  pl49    the PL49 keyboard interface (USB product 0x4143, device id 0x80004,
          reached through the kernel driver). Its flash file holds one code
          record (type 0) over the code stream: packets of a length byte and
          its bytes; the first 2-byte packet is the checksum (high byte
          first), the others reach the device in flash mode and form one
          stream: the new I/O-processor word (2 bytes: major, then the minor
          digits as nibbles), the data length (4 bytes), then the data, all
          big-endian. The checksum is the 16-bit sum of the data. When its
          declared bytes have arrived, the keyboard stores the data from
          address 0 at its next restart.
  floor   the floor unit's USB firmware (USB product 0x5057, device id
          0x140000): the payload is the firmware, written from address 0.
  lyrant  the Lyrant USB interface (USB product 0x534D, device id 0x700001):
          the payload is a header chunk (data length, 4 bytes; the 16-bit sum
          of the data; the new version word, major << 12 | minor tens << 8 |
          minor units << 4), all big-endian, then the data; the interface
          stores the data from address 0 when the host ends the update.

FOLDER gets:

  image.flash, image.flash.payload   the flash file (tools/make_flash_image.py)
  truth/manifest.json, truth/*.bin   "device": "secure-element": the store
                     before the update and the region that must hold the new
                     firmware (for --case wrong-image: none, the store must be
                     unchanged), for tools/check_fw_dump.py
  dump/store.bin     the device's store before the update; the run changes it
                     in place, so the folder is the dump
  scenario.xml       the device with the case's fault switches; a restart
                     (its own, or a reboot fault's) keeps it off the bus for
                     --reboot-ms (default 1000)
  scenario-again.xml for a case that ends the update otherwise: the device
                     without faults (store dump-again/store.bin), for a second
                     run that starts from what the first left; copy
                     dump/store.bin there first (refused, corrupt, unplug,
                     reboot). For unplug and reboot it is the device plugged
                     in again.

Cases (block K counts the host's transfers of more than one byte from 1;
--case-block, default the middle block of the data):

  intact        no fault
  refused       block K is refused once: it goes again
  corrupt-read  (floor) the read-back of block K answers one bit flipped
  corrupt       block K arrives with one bit flipped (pl49: the checksum
                differs at the verify; lyrant: the interface reports error 3)
  unplug        the device leaves after block K
  reboot        the device restarts after block K
  wrong-image   the flash file is made for another device id
  flip          one stored bit flips after the device took it (the last byte
                of the store's K-th 8-byte piece); the update succeeds, the
                checker must not

Every value is checked; a bad one ends with a message and status 2.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys

STORE_SIZE = 0x10000
ESN_AT = 0x80D0
BOX_VERSION_AT = 0xFF00
BOX_STATUS_AT = 0xFF02
PL49_FLASH_BYTES = 0x8000   # the keyboard stores this much of its data
PL49_PACKET_BYTES = 64      # data packets: eight 8-byte blocks each
PL49_HEADER_BYTES = 6
LYRANT_CHUNK = 8
LYRANT_MOST_DATA = 0x10000
LINK_BYTES_PER_SECOND = 16000
OTHER_DEVICE_ID = 0x140002  # an id that none of the three answers
MOST_REBOOT_MS = 3600000     # what the world takes

ENGINES = {
    # USB product, device id, served, secure-element model, file version,
    # the running version (what the scenario says) and I/O-processor version.
    "pl49": {"product": 0x4143, "device_id": 0x80004, "served": "driver", "model": "pl49-keyboard",
             "version": (1, 5), "running": "2.05", "iop": "1.02", "sizes": (1, PL49_FLASH_BYTES - 8)},
    "floor": {"product": 0x5057, "device_id": 0x140000, "served": "driver", "model": "memory",
              "version": (2, 10), "running": "2.05", "iop": "0.31", "sizes": (1, ESN_AT)},
    "lyrant": {"product": 0x534D, "device_id": 0x700001, "served": "direct", "model": "lyrant-usb-interface",
               "version": (0, 94), "running": "0.93", "iop": "0.00", "sizes": (LYRANT_CHUNK, ESN_AT)},
}
# Case: the fault switches (value "block": the picked block) and the engines
# it is for.
CASES = {
    "intact": ([], ("pl49", "floor", "lyrant")),
    "refused": ([("se-refuse-write", "block")], ("pl49", "floor", "lyrant")),
    "corrupt-read": ([("se-corrupt-read", "block")], ("floor",)),
    "corrupt": ([("se-corrupt-write", "block")], ("pl49", "lyrant")),
    "unplug": ([("se-unplug-after", "block")], ("pl49", "floor", "lyrant")),
    "reboot": ([("se-reboot-after", "block")], ("pl49", "floor", "lyrant")),
    "wrong-image": ([], ("pl49", "floor", "lyrant")),
    "flip": ([("se-flip", "block")], ("pl49", "floor", "lyrant")),
}
# Cases whose first run leaves the device for a second run.
AGAIN = ("refused", "corrupt", "unplug", "reboot")


class BadArgument(Exception):
    pass


def number(text):
    return int(text, 0)


def sum16(data):
    return sum(data) & 0xFFFF


def pl49_stream(data, iop_word):
    """The code stream: the checksum packet, then the header and data in packets."""
    body = iop_word.to_bytes(2, "big") + len(data).to_bytes(4, "big") + data
    stream = bytes([2]) + sum16(data).to_bytes(2, "big")
    for at in range(0, len(body), PL49_PACKET_BYTES):
        packet = body[at:at + PL49_PACKET_BYTES]
        stream += bytes([len(packet)]) + packet
    return stream


def lyrant_image(data, version_word):
    head = len(data).to_bytes(4, "big") + sum16(data).to_bytes(2, "big") + version_word.to_bytes(2, "big")
    padding = bytes(-len(data) % LYRANT_CHUNK)
    return head + data + padding


def payload_of(engine, data):
    """The flash file's payload and its records (type, offset, length)."""
    major, minor = ENGINES[engine]["version"]
    tens, units = divmod(minor, 10)
    if engine == "pl49":
        stream = pl49_stream(data, major << 8 | tens << 4 | units)
        return stream, [(0, 0, len(stream))]
    if engine == "lyrant":
        return lyrant_image(data, major << 12 | tens << 8 | units << 4), []
    return data, []


def blocks_of(engine, size):
    """The host's block transfers of the data, in order, as the device sees them."""
    if engine == "pl49":
        # Packets of 64 bytes (the last shorter), each in blocks of 8.
        total = PL49_HEADER_BYTES + size
        count = 0
        for at in range(0, total, PL49_PACKET_BYTES):
            length = min(PL49_PACKET_BYTES, total - at)
            count += length // 8 + (1 if length % 8 > 1 else 0)
        return count
    if engine == "lyrant":
        return 1 + (size + LYRANT_CHUNK - 1) // LYRANT_CHUNK
    return (size + 7) // 8


def running_version(text):
    major, _, minor = text.partition(".")
    return int(major), int(minor[0]), int(minor[1])


def store_before(engine, esn, old):
    """The store as the device starts: erased, the ESN, the running firmware
    from address 0, and for the guitar box its version and status bytes."""
    store = bytearray(b"\xff" * STORE_SIZE)
    store[ESN_AT:ESN_AT + 4] = esn.to_bytes(4, "little")
    store[0:len(old)] = old
    if ENGINES[engine]["product"] == 0x534D:
        major, tens, units = running_version(ENGINES[engine]["running"])
        store[BOX_VERSION_AT] = major
        store[BOX_VERSION_AT + 1] = tens << 4 | units
        store[BOX_STATUS_AT] = 0
    return bytes(store)


def scenario(engine, store, faults, reboot_ms):
    spec = ENGINES[engine]
    shown = "".join("    <fault kind=\"%s\" value=\"%d\"/>\n" % fault for fault in faults)
    driver = "    <driver unique-id=\"USBFIX\"/>\n" if spec["served"] == "driver" else ""
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<quorvel-sim version=\"1\">\n"
            "  <device id=\"dev\">\n"
            "    <usb product=\"0x%04X\" location=\"0x14500000\" name=\"USB device\" served=\"%s\"/>\n%s"
            "    <secure-element model=\"%s\" esn=\"1\" version=\"%s\" iop-version=\"%s\" iop-checksum=\"0\""
            " reboot-ms=\"%d\" link-bytes-per-second=\"%d\" image=\"%s\"/>\n%s"
            "  </device>\n"
            "</quorvel-sim>\n") % (spec["product"], spec["served"], driver, spec["model"], spec["running"],
                                   spec["iop"], reboot_ms, LINK_BYTES_PER_SECOND, store, shown)


def check(args):
    if args.case not in CASES:
        raise BadArgument("--case %s is not one of %s" % (args.case, ", ".join(sorted(CASES))))
    if args.engine not in CASES[args.case][1]:
        raise BadArgument("--case %s is not for %s (only %s)" % (args.case, args.engine,
                                                                   ", ".join(CASES[args.case][1])))
    low, high = ENGINES[args.engine]["sizes"]
    if not low <= args.size <= high:
        raise BadArgument("--size takes %d to %d for %s" % (low, high, args.engine))
    if not 0 <= args.reboot_ms <= MOST_REBOOT_MS:
        raise BadArgument("--reboot-ms takes 0 to %d" % MOST_REBOOT_MS)
    if args.engine == "lyrant" and args.size % LYRANT_CHUNK:
        raise BadArgument("--size must be a multiple of 8 for lyrant")
    blocks = blocks_of(args.engine, args.size)
    if args.case_block is not None and not 1 <= args.case_block <= blocks:
        raise BadArgument("--case-block names no block of the data (1 to %d)" % blocks)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def build(args, folder):
    spec = ENGINES[args.engine]
    rng = random.Random("usb:%s:%d" % (args.engine, args.seed))
    old = rng.randbytes(args.size)
    # The new firmware differs from the running one at every byte.
    data = bytes(b if b != o else b ^ 0x5A for b, o in zip(rng.randbytes(args.size), old))
    payload, records = payload_of(args.engine, data)
    blocks = blocks_of(args.engine, args.size)
    block = args.case_block if args.case_block is not None else (blocks + 1) // 2
    store = store_before(args.engine, 1, old)

    for sub in ("dump", "dump-again", "truth"):
        shutil.rmtree(os.path.join(folder, sub), ignore_errors=True)
    write(os.path.join(folder, "dump", "store.bin"), store)
    os.makedirs(os.path.join(folder, "dump-again"))
    write(os.path.join(folder, "truth", "store.bin"), store)
    write(os.path.join(folder, "truth", "firmware.bin"), data)
    write(os.path.join(folder, "payload.bin"), payload)

    device_id = OTHER_DEVICE_ID if args.case == "wrong-image" else spec["device_id"]
    major, minor = spec["version"]
    maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_flash_image.py")
    command = [sys.executable, maker, "--out", os.path.join(folder, "image.flash"), "--product-id", str(device_id),
               "--major", str(major), "--minor", str(minor), "--payload-file", os.path.join(folder, "payload.bin")]
    for record in records:
        command += ["--dinf", "%d,0,%d,%d" % record]
    if subprocess.run(command).returncode != 0:
        raise BadArgument("make_flash_image.py failed")

    regions = [] if args.case == "wrong-image" else [
        {"name": "firmware", "file": "firmware.bin", "address": 0, "length": len(data),
         "sha256": hashlib.sha256(data).hexdigest()}]
    manifest = {"device": "secure-element", "engine": args.engine, "case": args.case, "device_id": spec["device_id"],
                "usb_product": spec["product"], "case_block": block, "blocks": blocks, "store": "store.bin",
                "store_sha256": hashlib.sha256(store).hexdigest(), "regions": regions, "volatile": []}
    with open(os.path.join(folder, "truth", "manifest.json"), "w") as out:
        json.dump(manifest, out, indent=2)
        out.write("\n")

    faults = [(kind, block if value == "block" else value) for kind, value in CASES[args.case][0]]
    with open(os.path.join(folder, "scenario.xml"), "w") as out:
        out.write(scenario(args.engine, os.path.join(folder, "dump", "store.bin"), faults, args.reboot_ms))
    if args.case in AGAIN:
        with open(os.path.join(folder, "scenario-again.xml"), "w") as out:
            out.write(scenario(args.engine, os.path.join(folder, "dump-again", "store.bin"), [], args.reboot_ms))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", required=True, choices=sorted(ENGINES))
    parser.add_argument("--out", metavar="FOLDER", required=True)
    parser.add_argument("--case", default="intact")
    parser.add_argument("--size", type=number, default=1024, help="the data's size in bytes (default 1024)")
    parser.add_argument("--seed", type=number, default=1)
    parser.add_argument("--case-block", type=number, help="the block the case picks, from 1")
    parser.add_argument("--reboot-ms", type=number, default=1000, help="how long a restart lasts (default 1000)")
    args = parser.parse_args(argv)
    try:
        check(args)
        build(args, os.path.abspath(args.out))
    except BadArgument as error:
        print("gen_usb_fixture.py: %s" % error, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
