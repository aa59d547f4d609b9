#!/usr/bin/env python3
"""Writes a TesselLive fixture whose update carries the floor unit's patches.

    gen_tone_memory.py [--engine tessellive] --out FOLDER [--patch-case CASE] [--patch-seed N] [gen_midi_fixture options]

The firmware part is gen_midi_fixture.py's for the TesselLive engine (its
options pass through; give --device-version and --file-version on either
side of 1.21 for a carry-over). The generator adds the device's patch banks:

  floor-patches.bin         the 513 patches the device starts with, 160
                            bytes each, in the order (00 00) 0-127, (00 01)
                            0-127, (7F 00) 0-127, (7F 01) 0-127, (7F 7F) 0;
                            each patch's last two bytes are its checksum
  truth/floor-patches.bin   the same, for the checker
  truth/manifest.json       gains "floor_patches": the file, its SHA-256 and
                            "crossing" (up, down or none: how the update
                            crosses 1.21), from which the checker works out
                            every patch after the update
  scenario.xml              the device gains patch-banks and the patch
                            faults of --patch-case (scenario-replug.xml,
                            written for the unplug and reboot cases, resumes
                            the device and its banks from the dump and
                            takes the image)

Patches are seeded: every amp index from 0 to 15 and drives across the
range. Everything is deterministic for the seed.
"""

import argparse
import hashlib
import json
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_fw_dump  # noqa: E402  the patch checksum, shared with the checker

PATCH_BYTES = 160
PATCHES = 4 * 128 + 1
LAYOUT_CHANGE = (1, 21)

PATCH_CASES = {
    "intact": [],
    # The first patch request goes unanswered: it is sent again.
    "dropped-patch": [("patch-drop", 1)],
    # The first patch answered fails its checksum: it is requested again.
    "bad-checksum": [("patch-bad-checksum", 1)],
    # The 100th patch sent to the device is acknowledged, then a stored bit flips.
    "flip": [("patch-flip", 100)],
    # The 60th patch sent, (00 00) 59, is acknowledged, then the device is unplugged.
    "unplug": [("patch-unplug-after", 60)],
    # The 60th patch sent reboots the device before it stores it.
    "reboot": [("patch-reboot-after", 60)],
    # The image is made for a Tessel IV: refused, nothing written, no patch touched.
    "wrong-image": [],
}
# The cases after which the device comes back in a later world, as the first left it.
REPLUG_CASES = ("unplug", "reboot")


def seeded_patches(seed):
    rng = random.Random(seed)
    patches = bytearray()
    for slot in range(PATCHES):
        patch = bytearray(rng.randrange(256) for _ in range(158))
        patch[18:20] = (slot % 16).to_bytes(2, "little")
        patch[22:24] = rng.randrange(0x8000).to_bytes(2, "little")
        patches += patch + check_fw_dump.patch_checksum(patch)
    return bytes(patches)


def version(text):
    digits = text.rstrip("abcdefghijklmnopqrstuvwxyz")
    major, _, minor = digits.partition(".")
    return int(major), int(minor)


def crossing(device, file):
    if device < LAYOUT_CHANGE <= file:
        return "up"
    if file < LAYOUT_CHANGE <= device:
        return "down"
    return "none"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[2:]))
    parser.add_argument("--engine", choices=["tessellive"], default="tessellive", help="the engine (tessellive)")
    parser.add_argument("--out", required=True, help="the output folder")
    parser.add_argument("--patch-case", choices=sorted(PATCH_CASES), default="intact",
                        help="the patch banks' fault switches (default intact)")
    parser.add_argument("--patch-seed", type=int, default=1, help="seed of the patches (default 1)")
    parser.add_argument("--device-version", default="1.00", help="the device's version (default 1.00)")
    parser.add_argument("--file-version", default="1.01", help="the flash file's version (default 1.01)")
    args, passed = parser.parse_known_args(argv)

    here = os.path.dirname(os.path.abspath(__file__))
    command = [sys.executable, os.path.join(here, "gen_midi_fixture.py"), "--engine", "tessellive", "--out",
               args.out, "--device-version", args.device_version, "--file-version", args.file_version] + passed
    if args.patch_case == "wrong-image":
        command += ["--image-product-id", "0x120000"]
    if args.patch_case in REPLUG_CASES:
        # Back after the fault, the device answers with the version it took.
        command += ["--replug", "--takes-image"]
    if subprocess.run(command).returncode != 0:
        sys.exit("gen_tone_memory.py: gen_midi_fixture.py failed")

    patches = seeded_patches(args.patch_seed)
    start = os.path.join(args.out, "floor-patches.bin")
    for path in (start, os.path.join(args.out, "truth", "floor-patches.bin")):
        with open(path, "wb") as out:
            out.write(patches)

    manifest_path = os.path.join(args.out, "truth", "manifest.json")
    with open(manifest_path) as source:
        manifest = json.load(source)
    manifest["floor_patches"] = {
        "file": "floor-patches.bin",
        "sha256": hashlib.sha256(patches).hexdigest(),
        "crossing": "none" if args.patch_case == "wrong-image" else
                    crossing(version(args.device_version), version(args.file_version)),
    }
    with open(manifest_path, "w") as out:
        json.dump(manifest, out, indent=2)
        out.write("\n")

    faults = "".join("    <fault kind=\"%s\" value=\"%d\"/>\n" % fault for fault in PATCH_CASES[args.patch_case])
    for name, first in (("scenario.xml", True), ("scenario-replug.xml", False)):
        path = os.path.join(args.out, name)
        if not os.path.exists(path):
            continue
        with open(path) as source:
            text = source.read()
        # A resumed device takes its banks from the dump it resumes.
        if first:
            text = text.replace("<midi ", "<midi patch-banks=\"%s\" " % start, 1)
            text = text.replace("  </device>", faults + "  </device>", 1)
        with open(path, "w") as out:
            out.write(text)


if __name__ == "__main__":
    main(sys.argv[1:])
