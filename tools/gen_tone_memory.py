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

    gen_tone_memory.py --device j4|sorn500 --out FOLDER [--memory-step STEP] [--memory-fault KIND --fault-at N]
                       [gen_si_archive.py options: --case, --options, --dsp-version, --file-version]

With --device the update is the SI engine's on a driver-served device whose
command channel reaches its tone memory: gen_si_archive.py writes the
archive, the flash image, both worlds and the nodes' truth (its options pass
through), and this generator puts its own tones in them.

A J4 (--device j4) holds 128 blocks of two J4 tones each, made with
make_tone_dumps.py, every fifth block from the third in the other byte order
(its word at 1352 reads 0x04000300), then the edit buffer. FOLDER gains:
  restore.j4m        a memory file of another J4 (the same generator with the
                     next seed, every fifth block from the fourth in the other
                     byte order): the header "J4MM", 0xC0002, 0x01020000, 0
                     (big-endian words), then its 128 blocks
  other-family.j4m   the same blocks under the device id 0x140002
  dump/saved.j4m     an earlier backup (restore.j4m's bytes) that a save
                     replaces, and a failed save must leave as it was; so
                     does dump-again/saved.j4m for a second run
  dump-again/tones.bin  for a second run: with --memory-step save the
                     other J4's memory, which it restores dump/saved.j4m
                     into, or after a save that the fault ends the device's
                     again, which it saves to dump-again/saved.j4m;
                     otherwise the device's again, which it restores
                     restore.j4m into
--memory-step says what the run does with memory files, for the truth:
  save           the run saves to dump/saved.j4m: it must hold the header
                 (the device's id and DSP version) and the device's blocks;
                 the second run (truth-again) restores it into the other J4,
                 every block in the native order; after a failed save it
                 saves the device again
  restore        the run restores restore.j4m: blocks 0 to 127 hold the
                 other J4's, in the native order, the edit buffer as it was;
                 so does the device after a second run (truth-again)
  other-family   the run restores other-family.j4m: refused, nothing written
The truth's "tones" is the memory after the run and "memory_file" the
backup's bytes. Every eighth block from the fifth holds an obsolete model
(Stomp, Mod or Delay in turn, in the first tone, the second or both), which
a restore into a device below DSP 2.0.0 must replace: the Stomp by
0x2050000 with parameters 0x3F100001 to 0x3F100003, the Mod by 0x2030004
with 0x3F100000 to 0x3F100003 and 0x3F010001 (each 0.5), the Delay by
0x2020007 with its own, each disabled. A save copies the blocks as stored.

A Sorn500 (--device sorn500, give --options 1 to keep its patches) holds
banks 0 to 7 of 64 tones of 4096 bytes, every word and float little-endian.
Each tone's two amp blocks (at 0 and 256: the model id at +40, the type
byte at +55, twelve 20-byte entries from +56 of parameter id, value and two
more floats and a word) take the models of every drive curve pair and some
outside the table, the drive knob (0x3F100003) in varying entries or none,
drive values across 0..1, and type byte 6 in some. truth/manifest.json gains
"j5_tones": the start memory (truth/tones-start.bin), the direction the
update crosses 1.2.1f (up, down or none), whether it crosses 1.2.3 (reset)
and how many tones, in the walk's order, the run leaves rewritten; the
checker works out every rewritten tone itself.

--memory-fault adds a fault of the memory's channel at its Nth request
(--fault-at; reads and writes both count, from 1): dropped (no reply),
short (a block reply one word short), flip (a written block stored with a
bit flipped and acknowledged), unplug (the device leaves the bus with the
request on the wire, which it never stores), reboot (the same, and the
device is back after its reboot time). The truth follows from the step, the fault
and gen_si_archive.py's case: a drive step failing at its Nth request has
rewritten the tones before it; a failed SI run after it puts them back,
unless the device has left (case unplug).
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_fw_dump  # noqa: E402  the patch checksum, shared with the checker
import make_tone_dumps  # noqa: E402  the J4 tone images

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


# The device memory behind an SI device's command channel.
BLOCK_BYTES = 4096
J4_BLOCKS = 128
J4_ID = 0xC0002
J4_FILE_DSP = 0x01020000
OTHER_FAMILY_ID = 0x140002
J5_TONES = 8 * 64
KEEPPATCHES = 0x1
NOCODE = 0x80
# A Sorn500 tone's amp blocks: model id, type byte and twelve parameter entries.
AMP_BLOCKS = (0, 256)
MODEL_AT = 40
TYPE_AT = 55
ENTRIES_AT = 56
ENTRY_BYTES = 20
ENTRIES = 12
DRIVE_ID = 0x3F100003
RESET_TYPE = 6
# The J4's obsolete models by model block, replaced below DSP 2.0.0 by a model and its parameters (Delay: none).
OBSOLETE_REPLACEMENTS = {2: (0x2050000, (0x3F100001, 0x3F100002, 0x3F100003)),
                         3: (0x2030004, (0x3F100000, 0x3F100001, 0x3F100002, 0x3F100003, 0x3F010001)),
                         4: (0x2020007, ())}
UPGRADE_BELOW = 0x02000000
# Every model of the drive curves, and models outside them.
J5_MODELS = (0x70001, 0x7001C, 0x70003, 0x7001E, 0x70005, 0x70020, 0x7000A, 0x70025, 0x7000D, 0x70028, 0x7000E,
             0x70029, 0x70011, 0x7002C, 0x70008, 0x70023, 0x70010, 0x7002B, 0x70014, 0x7002F, 0x70015, 0x70030,
             0x70002, 0x7000B, 0x70017, 0x70019)
# Parameter ids of the entries that are not the drive knob.
OTHER_PARAMETERS = (0x3F100000, 0x3F100001, 0x3F100002, 0x3F100004, 0x3F100005, 0x3F100007, 0x3F100009, 0x3F20000A)
MEMORY_FAULTS = {"none": None, "dropped": "memory-silent-at", "short": "memory-short-at", "flip": "memory-flip-at",
                 "unplug": "memory-unplug-at", "reboot": "memory-reboot-at"}
# The faults after which the device is gone with the request on the wire unstored.
LEAVING_FAULTS = ("unplug", "reboot")
DRIVE_CHANGE = (1, 21, "f")
RESET_CHANGE = (1, 23, "0")


def j4_obsolete(block):
    """The model block (2 Stomp, 3 Mod or 4 Delay), obsolete model and halves (0, 1) of a stored block whose
    tones hold an obsolete model: every eighth from the fifth, kinds and halves in turn."""
    if block >= J4_BLOCKS or block % 8 != 5:
        return None
    turn = block // 8
    index = (2, 3, 4)[turn % 3]
    model = {2: 0x20A0023 + turn % 3, 3: 0x203004E + turn % 8, 4: 0x2020029}[index]
    return index, model, ((0,), (1,), (0, 1))[(turn // 3) % 3]


def j4_upgraded(model_block, index):
    """A model block of the description with its obsolete model replaced, disabled; the Stomp and the Mod
    take their new parameters, each 0.5, the Delay keeps its own."""
    model, parameters = OBSOLETE_REPLACEMENTS[index]
    upgraded = dict(model_block, model="0x%08X" % model, enabled=0)
    if parameters:
        upgraded["pairs"] = [["0x%08X" % ident, "0x3F000000"] for ident in parameters]
    return upgraded


def j4_slot_description(seed, block, upgraded=False):
    """Two J4 tones with values and model blocks; j4_obsolete's blocks hold an obsolete model, or with
    upgraded its replacement."""
    rng = random.Random("j4:%d:%d" % (seed, block))
    halves = []
    for half in range(2):
        pairs = [["0x%08X" % (0x3F100000 + n), "0x%08X" % rng.getrandbits(32)] for n in range(rng.randrange(1, 9))]
        halves.append({
            "kind": "j4", "name": "Tone %d.%d" % (block, half), "version": "0x01020000",
            "values": [{"slot": "0x10000", "id": "0x3F200001", "value": rng.random()},
                       {"slot": "0x10000", "id": "0x3F200006", "value": rng.randrange(256)},
                       {"slot": "0x30003", "id": "0x3F100000", "value": rng.random()}],
            "blocks": [{"block": 0, "model": "0x%08X" % (0x1010000 + rng.randrange(40)), "enabled": 1,
                        "pairs": pairs},
                       {"block": 2, "model": "0x2050001", "enabled": rng.randrange(2), "pairs": pairs[:3]},
                       {"block": 3, "model": "0x2030001", "enabled": 1, "byte9": rng.randrange(256)},
                       {"block": 4, "model": "0x2020001", "enabled": 1, "pairs": pairs[:2]}]})
    obsolete = j4_obsolete(block)
    if obsolete is not None:
        index, model, which = obsolete
        for half in which:
            blocks = halves[half]["blocks"]
            at = next(n for n, model_block in enumerate(blocks) if model_block["block"] == index)
            blocks[at] = dict(blocks[at], model="0x%08X" % model)
            if upgraded:
                blocks[at] = j4_upgraded(blocks[at], index)
    return {"kind": "j4_slot", "halves": halves}


def j4_memory(seed, other_order_from):
    """128 blocks, every fifth from other_order_from in the other byte order, then the edit buffer; the
    same in the native order; and that with the obsolete models upgraded."""
    stored = bytearray()
    native = bytearray()
    upgraded = bytearray()
    for block in range(J4_BLOCKS + 1):
        other = block < J4_BLOCKS and block % 5 == other_order_from
        for upgrade, flipped, out in ((False, other, stored), (False, False, native), (True, False, upgraded)):
            image, _ = make_tone_dumps.j4_slot(j4_slot_description(seed, block, upgrade),
                                               types.SimpleNamespace(other_byte_order=flipped,
                                                                     block_count_255=None))
            out += image
    return bytes(stored), bytes(native), bytes(upgraded)


def memory_file(device_id, dsp, blocks):
    return b"J4MM" + struct.pack(">III", device_id, dsp, 0) + blocks[:J4_BLOCKS * BLOCK_BYTES]


def f32_bytes(value):
    return struct.pack("<f", value)


def j5_memory(seed):
    """512 tones whose amp blocks cover the drive curves, the reset and the blocks either leaves alone."""
    rng = random.Random("j5:%d" % seed)
    memory = bytearray()
    for tone in range(J5_TONES):
        block = bytearray(rng.getrandbits(8) for _ in range(BLOCK_BYTES))
        for amp, start in enumerate(AMP_BLOCKS):
            index = 2 * tone + amp
            block[start + MODEL_AT:start + MODEL_AT + 4] = J5_MODELS[index % len(J5_MODELS)].to_bytes(4, "little")
            block[start + TYPE_AT] = RESET_TYPE if index % 3 == 0 else rng.choice((0, 5, 7, 11))
            # The drive knob in entry 0 to 11, or none; a second one after the first is never translated.
            drive_entry = (index // 3) % (ENTRIES + 1)
            for entry in range(ENTRIES):
                at = start + ENTRIES_AT + entry * ENTRY_BYTES
                ident = rng.choice(OTHER_PARAMETERS)
                if entry == drive_entry or (entry == drive_entry + 2 and index % 4 == 1):
                    ident = DRIVE_ID
                value = (0.0, 1.0)[index % 2] if index % 11 < 2 else rng.random()
                block[at:at + ENTRY_BYTES] = (ident.to_bytes(4, "little") + f32_bytes(value) +
                                              f32_bytes(rng.random()) + f32_bytes(rng.random()) +
                                              rng.getrandbits(32).to_bytes(4, "little"))
        memory += block
    return bytes(memory)


def packed(version):
    major, minor, letter = version
    return major << 24 | (minor // 10) << 20 | (minor % 10) << 16 | (ord(letter) if letter else 0)


def file_version_of(text):
    letter = text[-1] if text[-1:].isalpha() else ""
    major, _, minor = text[:len(text) - len(letter)].partition(".")
    return packed((int(major), int(minor), letter))


def drive_change(dsp, image):
    """How an update from dsp to image crosses 1.2.1f, and whether it crosses 1.2.3."""
    change = packed(DRIVE_CHANGE)
    direction = "up" if dsp < change <= image else "down" if image < change <= dsp else "none"
    return direction, dsp < packed(RESET_CHANGE) <= image


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def add_driver_attributes(path, attributes):
    with open(path) as source:
        text = source.read()
    extra = "".join(' %s="%s"' % (name, str(value).replace("&", "&amp;").replace('"', "&quot;"))
                    for name, value in attributes)
    with open(path, "w") as out:
        out.write(text.replace("<driver ", "<driver" + extra + " ", 1))


def update_truth(folder, name, changes):
    path = os.path.join(folder, name, "manifest.json")
    with open(path) as source:
        manifest = json.load(source)
    manifest.update(changes)
    with open(path, "w") as out:
        json.dump(manifest, out, indent=2)


def content_entry(folder, truth, name, data):
    write(os.path.join(folder, truth, name), data)
    return {"file": name, "sha256": hashlib.sha256(data).hexdigest()}


def requests_rewritten(fault, fault_at, per_block):
    """The blocks a step has written when its channel fault at request fault_at ends it (all: None)."""
    if fault in ("none", "flip"):
        return None
    if fault in LEAVING_FAULTS:
        return (fault_at - 1) // per_block
    # A dropped reply's write was stored; a short reply is a read's.
    return fault_at // per_block


def si_main(args, passed):
    here = os.path.dirname(os.path.abspath(__file__))
    folder = os.path.abspath(args.out)
    generated = subprocess.run([sys.executable, os.path.join(here, "gen_si_archive.py"), "--out", folder,
                                "--device", args.device] + passed)
    if generated.returncode != 0:
        sys.exit("gen_tone_memory.py: gen_si_archive.py failed")
    with open(os.path.join(folder, "truth", "manifest.json")) as source:
        si_truth = json.load(source)
    for name in ("dump", "dump-again"):
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    fault = MEMORY_FAULTS[args.memory_fault]
    if fault is not None:
        add_driver_attributes(os.path.join(folder, "scenario.xml"), [(fault, args.fault_at)])
    nothing_stored = {"stored": "nothing", "frames": False}
    if args.device == "j4":
        j4_fixture(folder, args, nothing_stored)
    else:
        j5_fixture(folder, args, si_truth, nothing_stored)


def j5_fixture(folder, args, si_truth, nothing_stored):
    memory = j5_memory(args.seed)
    for dump in ("dump", "dump-again"):
        write(os.path.join(folder, dump, "tones.bin"), memory)
        scenario = os.path.join(folder, "scenario%s.xml" % dump[4:])
        add_driver_attributes(scenario, [("memory-blocks", os.path.join(folder, dump, "tones.bin")),
                                         ("memory-generation", "j5")])
    direction, reset = drive_change(args.dsp_version, file_version_of(args.file_version))
    due = args.options & KEEPPATCHES and (direction != "none" or reset)
    ends_early = requests_rewritten(args.memory_fault, args.fault_at, 2)
    rewritten = J5_TONES if due else 0
    changes = {}
    if due and ends_early is not None:
        rewritten = ends_early
        changes.update(nothing_stored)
    elif due and si_truth["stored"] == "nothing" and si_truth["case"] != "unplug":
        # The SI run failed with the device still there: the tones go back.
        rewritten = 0
    # A second run, in the world without the fault, rewrites every tone.
    for truth, count, extra in (("truth", rewritten, changes), ("truth-again", J5_TONES if due else 0, {})):
        start = content_entry(folder, truth, "tones-start.bin", memory)
        update_truth(folder, truth, dict(extra, j5_tones=dict(start, direction=direction, reset=reset,
                                                              rewritten=count)))


def j4_fixture(folder, args, nothing_stored):
    device, device_native, device_upgraded = j4_memory(args.seed, 2)
    other, other_native, other_upgraded = j4_memory(args.seed + 1, 3)
    # What a restore writes: the blocks in the native order, below DSP 2.0.0 with their models upgraded.
    upgrades = args.dsp_version < UPGRADE_BELOW
    device_restored = device_upgraded if upgrades else device_native
    other_restored = other_upgraded if upgrades else other_native
    restore = memory_file(J4_ID, J4_FILE_DSP, other)
    write(os.path.join(folder, "restore.j4m"), restore)
    write(os.path.join(folder, "other-family.j4m"), memory_file(OTHER_FAMILY_ID, J4_FILE_DSP, other))
    for path in ("tones.bin", os.path.join("dump", "tones.bin")):
        write(os.path.join(folder, path), device)
    step = args.memory_step
    ends_early = requests_rewritten(args.memory_fault, args.fault_at, 1)
    # After a failed save the second run saves the same device again.
    saves_again = step == "save" and ends_early is not None
    for dump in ("dump", "dump-again"):
        write(os.path.join(folder, dump, "saved.j4m"), restore)
    write(os.path.join(folder, "dump-again", "tones.bin"), other if step == "save" and not saves_again else device)
    edit = slice(J4_BLOCKS * BLOCK_BYTES, None)
    after = device
    saved = restore
    if step == "save" and ends_early is None:
        saved = memory_file(J4_ID, args.dsp_version, device)
    elif step == "restore":
        written = J4_BLOCKS if ends_early is None else ends_early
        after = other_restored[:written * BLOCK_BYTES] + device[written * BLOCK_BYTES:]
    changes = {"tones": content_entry(folder, "truth", "tones.bin", after),
               "memory_file": dict(content_entry(folder, "truth", "saved.j4m", saved), dump="saved.j4m")}
    if args.options & NOCODE or step == "other-family" or ends_early is not None:
        changes.update(nothing_stored)
    update_truth(folder, "truth", changes)
    # A second run restores the first run's backup into the other J4, saves the device again after a
    # failed save, or restores the other J4's file into the device.
    again_changes = dict(nothing_stored) if args.options & NOCODE else {}
    if saves_again:
        again = device
        again_changes["memory_file"] = dict(content_entry(folder, "truth-again", "saved.j4m",
                                                          memory_file(J4_ID, args.dsp_version, device)),
                                            dump="saved.j4m")
    elif step == "save":
        again = device_restored[:J4_BLOCKS * BLOCK_BYTES] + other[edit]
    else:
        again = other_restored[:J4_BLOCKS * BLOCK_BYTES] + device[edit]
    again_changes["tones"] = content_entry(folder, "truth-again", "tones.bin", again)
    update_truth(folder, "truth-again", again_changes)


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
    parser.add_argument("--file-version", help="the flash file's version (default 1.01; with --device 1.10 for "
                                               "the J4, else 1.00)")
    si = parser.add_argument_group("SI devices")
    si.add_argument("--device", choices=("j4", "sorn500"), help="an SI engine fixture for this device")
    si.add_argument("--memory-step", choices=("none", "save", "restore", "other-family"), default="none",
                    help="j4: what the run does with memory files (default none)")
    si.add_argument("--memory-fault", choices=sorted(MEMORY_FAULTS), default="none",
                    help="a fault of the memory's channel (default none)")
    si.add_argument("--fault-at", type=int, default=1, help="the request the fault hits, from 1 (default 1)")
    si.add_argument("--seed", type=int, default=1, help="seed of the tones (default 1)")
    si.add_argument("--options", type=lambda t: int(t, 16), default=0, help="the update's options word")
    si.add_argument("--dsp-version", type=lambda t: int(t, 16), help="the device's packed DSP firmware version")
    args, passed = parser.parse_known_args(argv)
    if args.device is not None:
        if args.device == "j4" and args.dsp_version is None:
            args.dsp_version = J4_FILE_DSP
        if args.file_version is None:
            args.file_version = "1.10" if args.device == "j4" else "1.00"
        if args.device == "sorn500" and args.memory_step != "none":
            parser.error("--memory-step is for the J4")
        if args.dsp_version is None:
            parser.error("--device sorn500 needs --dsp-version")
        passed += ["--options", "%X" % args.options, "--file-version", args.file_version, "--seed", str(args.seed)]
        if args.dsp_version is not None:
            passed += ["--dsp-version", "%X" % args.dsp_version]
        si_main(args, passed)
        return
    if args.file_version is None:
        args.file_version = "1.01"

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
