#!/usr/bin/env python3
"""Writes an SI image archive fixture from known content: the archive inside a
flash image, the simulated device's world and the truth the checker reads.

    gen_si_archive.py --out FOLDER [--case CASE] [--format 0|1|2] [--options HEX]
                      [--device sorn500|j4] [--dsp-version HEX] [--file-version V]
    gen_si_archive.py --out FOLDER --layout bench --word-size W [--image-bytes N]
                      [--link-bytes-per-second R] [--max-chunk M]

FOLDER receives:
  archive.bin        the image archive (what the flash image carries)
  image.flash        the flash image around it (tools/make_flash_image.py)
  scenario.xml       a world with one driver-served KEL Sorn500 (USB product
                     0x414D) and its SI nodes, with the case's fault; the nodes
                     write what they store to FOLDER/dump
  scenario-again.xml the same device without faults (dump FOLDER/dump-again)
  truth/manifest.json and truth/node-A-image-I.bin, each image's elements in
                     host order (little-endian, word size bytes each)
  truth-again/       the same truth for a run in scenario-again.xml

With --device j4 the device is a driver-served KEL J4 (USB product 0x414C,
device id 0xC0002) with the same nodes, the flash image made for it at 1.10,
and a tone memory behind its command channel besides (the driver's
dsp-version, 1.02 unless given): tones.bin holds the memory as generated (128
blocks of two 2048-byte tones, then the edit buffer), and the world keeps it
in DUMP/tones.bin (dump-again/tones.bin for the second world), each a copy
made here. truth/tones.bin is what the memory holds after the run: with the
patches kept and the device at 1.02 or below, bytes 80 and 220 of every tone
of blocks 0 to 127 are 0 (also when the device leaves during the firmware,
case unplug, before those tones can be put back; after any other fault they
are); otherwise the memory as generated. A device at
2.00 or above would have its tones' models rewritten for the older image,
which the truth does not model: refused.

--file-version gives the flash image's version as MAJOR.MINOR with an
optional letter ("1.21f"; default 1.10 for the J4, else 1.00); --dsp-version
gives a Sorn500's driver a DSP firmware version too (none unless given).

The archive format: every number a big-endian u32: "QvIA", the format
version, the node count, then per node its info word, address and image count,
then per image its id, version, info word, word size, word count and two
device parameters; from format 2 on the flags, the attribute count and the
(key, value) pairs; then the elements, each big-endian in word size bytes.

The default layout: node 0x10 (id and aux width 1, value width 4) and node
0x11 (every width 2) with slots of every kind: newer, equal and older images,
a kind 4 and a kind 5 slot rewritten at equal versions, a kind 3 slot never
written, a class 7 slot (written unless the options keep patches), a guarded
slot, and an archive image no slot knows. The truth lists the slots, the
images and the options; the checker works out which slots the update writes.

Cases (the node the fault hits is 0x10; commands count from 1):
  intact        no fault
  silent        no reply to the 14th command, the first image's 2nd chunk
  late          the 14th command's reply comes only after the next command
  corrupt       one data byte of the 2nd chunk changed on the link
  reboot        the node restarts at the 3rd chunk and does not answer it
  unplug        the device leaves the bus with the 3rd chunk on the wire
  flip          one stored bit flips after the node acknowledged its image
  other-product the flash image is made for the KEL Sorn (0x140003)
  truncated     the archive ends in the middle of an image's elements
  past-end      an image's word count runs past the end of the archive
  bad-magic, bad-version
                the archive's magic or format version (0xFFFFFFFF) is wrong
  word-size-3   a node slot and its image with 3-byte elements
The truth's "stored" says what the update leaves: "selected" (exactly the
selected slots hold their images) or "nothing"; "frames" false says no SI
frame may reach a node at all.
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

MAGIC = b"QvIA"
SORN500 = 0x140002
SORN = 0x140003
PRODUCT = 0x414D
J4 = 0xC0002
J4_PRODUCT = 0x414C
J4_FILE_VERSION = "1.10"
J4_BLOCKS = 128
BLOCK_BYTES = 4096
TONE_BYTES = 2048
# The bytes of a stored tone that firmware after 1.02 reads otherwise.
J4_CLEARED_BYTES = (80, 220)
KEEPPATCHES = 0x1

# (kind, class, word size, installed version, guarded, archive image version or None, elements)
NODE_10 = {
    "address": 0x10, "widths": (1, 4, 1), "max_chunk": 64,
    "slots": [
        (1, 0, 4, 3, 0, 5, 300),     # newer image
        (4, 0, 2, 5, 0, 5, 200),     # kind 4: always, equal versions
        (3, 0, 4, 1, 0, 9, 50),      # kind 3: never
        (1, 7, 2, 1, 0, 2, 150),     # class 7: unless patches are kept
        (1, 0, 1, 1, 1, 2, 100),     # guarded: never with these options
        (1, 0, 1, 9, 0, 4, 333),     # older image: the engine allows it
        (1, 0, 4, 5, 0, 5, 40),      # equal versions
    ],
}
NODE_11 = {
    "address": 0x11, "widths": (2, 2, 2), "max_chunk": 100,
    "slots": [
        (5, 0, 1, 7, 0, 7, 700),     # kind 5: always, equal versions
        (1, 0, 4, 0, 0, 1, 90),      # newer image
        (1, 0, 2, 2, 0, None, 0),    # no archive image
    ],
}
UNKNOWN_IMAGE_ID = 9

CASES = ("intact", "silent", "late", "corrupt", "reboot", "unplug", "flip", "other-product", "truncated", "past-end",
         "bad-magic", "bad-version", "word-size-3")
NODE_FAULTS = {"silent": ("silent-at", 14), "late": ("late-at", 14), "corrupt": ("corrupt-chunk", 2),
               "reboot": ("reboot-at-chunk", 3), "unplug": ("unplug-at-chunk", 3), "flip": ("flip-element", 5)}
NO_FRAMES = ("other-product", "truncated", "past-end", "bad-magic", "bad-version")


def elements(count, word_size, seed):
    rng = random.Random(seed)
    return [rng.getrandbits(8 * word_size) for _ in range(count)]


def pack_words(*words):
    return b"".join(struct.pack(">I", w & 0xFFFFFFFF) for w in words)


def image_record(image, version_format):
    out = pack_words(image["id"], image["version"], image.get("info", 0), image["word_size"], image["words"],
                     image.get("param1", 0), image.get("param2", 0))
    if version_format >= 2:
        attributes = sorted(image.get("attributes", {}).items())
        out += pack_words(image.get("flags", 0), len(attributes))
        for key, value in attributes:
            out += pack_words(key, value)
    width = image["word_size"]
    out += b"".join(value.to_bytes(width, "big") for value in image["elements"])
    return out


def archive_bytes(nodes, version_format=2, magic=MAGIC, version_word=None):
    out = magic + pack_words(version_format if version_word is None else version_word, len(nodes))
    for node in nodes:
        out += pack_words(node.get("info", 0), node["address"], len(node["images"]))
        for image in node["images"]:
            out += image_record(image, version_format)
    return out


def host_order(image):
    width = image["word_size"]
    return b"".join(value.to_bytes(width, "little") for value in image["elements"])


def layout(args):
    """The nodes of the scenario and of the archive."""
    if args.layout == "bench":
        words = args.image_bytes // args.word_size
        node = {"address": 0x10, "widths": (1, 4, 1), "max_chunk": args.max_chunk,
                "slots": [(1, 0, args.word_size, 0, 0, 1, words)]}
        return [node]
    nodes = [json.loads(json.dumps(NODE_10)), json.loads(json.dumps(NODE_11))]
    if args.case == "word-size-3":
        # The kind 4 slot, which the update sends first.
        nodes[0]["slots"][1] = [4, 0, 3, 5, 0, 5, 30]
    return nodes


def build(args):
    nodes = layout(args)
    scenario_nodes = []
    archive_nodes = []
    for node_number, node in enumerate(nodes):
        slots = []
        images = []
        for index, (kind, slot_class, word_size, installed, guarded, version, count) in enumerate(node["slots"]):
            slots.append({"index": index, "kind": kind, "class": slot_class, "word_size": word_size,
                          "version": installed, "guarded": guarded})
            if version is None:
                continue
            seed = "%d:%d:%d" % (args.seed, node["address"], index)
            images.append({"id": index, "version": version, "word_size": word_size, "words": count,
                           "elements": elements(count, word_size, seed), "info": 0x100 + index,
                           "param1": 0xA0 + index, "param2": 0xB0 + index,
                           "flags": 0 if args.format < 2 else 2, "attributes": {} if args.format < 2 else {3: 1}})
        if node_number == 0 and args.layout != "bench":
            images.append({"id": UNKNOWN_IMAGE_ID, "version": 1, "word_size": 4, "words": 4,
                           "elements": elements(4, 4, "unknown"), "flags": 0, "attributes": {}})
        scenario_nodes.append(dict(node, slots_out=slots))
        archive_nodes.append({"address": node["address"], "info": 0x5000 + node_number, "images": images})
    data = archive_bytes(archive_nodes, args.format,
                         magic=b"QvIX" if args.case == "bad-magic" else MAGIC,
                         version_word=0xFFFFFFFF if args.case == "bad-version" else None)
    if args.case == "truncated":
        data = data[:len(data) - 7]
    elif args.case == "past-end":
        # The first image's word count grows past everything that follows.
        at = 12 + 12 + 16
        data = data[:at] + pack_words(0x3FFFFFFF) + data[at + 4:]
    return scenario_nodes, archive_nodes, data


def xml_escape(text):
    return text.replace("&", "&amp;").replace("\"", "&quot;").replace("<", "&lt;")


def file_version(text):
    """MAJOR.MINOR with an optional letter as (major, minor, letter) and packed."""
    letter = text[-1] if text[-1:].isalpha() else ""
    major, _, minor = text[:len(text) - len(letter)].partition(".")
    major, minor = int(major), int(minor)
    packed = major << 24 | (minor // 10) << 20 | (minor % 10) << 16 | (ord(letter) if letter else 0)
    return (major, minor, letter), packed


def scenario_text(nodes, dump, fault, link_rate, dsp=None, j4=False):
    if not j4:
        lines = ['<quorvel-sim>', '<device id="sorn500">',
                 '  <usb product="0x%04X" location="0x14100000" name="KEL Sorn500" served="driver"/>' % PRODUCT]
        driver = '  <driver unique-id="QV-SI-FIXTURE" si-dump="%s"' % xml_escape(dump)
        if dsp is not None:
            driver += ' dsp-version="0x%08X"' % dsp
    else:
        lines = ['<quorvel-sim>', '<device id="j4">',
                 '  <usb product="0x%04X" location="0x14100000" name="KEL J4" served="driver"/>' % J4_PRODUCT]
        driver = '  <driver unique-id="QV-SI-J4" si-dump="%s" dsp-version="0x%08X" memory-blocks="%s"' % (
            xml_escape(dump), dsp, xml_escape(os.path.join(dump, "tones.bin")))
    if link_rate:
        driver += ' link-bytes-per-second="%d"' % link_rate
    lines.append(driver + '>')
    for number, node in enumerate(nodes):
        aux, value, ident = node["widths"]
        attributes = 'address="0x%X" aux-width="%d" value-width="%d" id-width="%d" max-chunk="%d"' % (
            node["address"], aux, value, ident, node["max_chunk"])
        if fault and number == 0:
            attributes += ' %s="%d"' % fault
        lines.append('    <si-node %s>' % attributes)
        for slot in node["slots_out"]:
            lines.append('      <slot index="%d" kind="%d" class="%d" word-size="%d" version="%d" guarded="%d"/>' %
                         (slot["index"], slot["kind"], slot["class"], slot["word_size"], slot["version"],
                          slot["guarded"]))
        lines.append('    </si-node>')
    lines += ['  </driver>', '</device>', '</quorvel-sim>', '']
    return "\n".join(lines)


def tone_memory(seed):
    """The J4 memory as generated: every byte pseudo-random but the cleared
    ones, which are never 0, so that clearing them shows."""
    rng = random.Random("tones:%d" % seed)
    memory = bytearray(rng.getrandbits(8) for _ in range((J4_BLOCKS + 1) * BLOCK_BYTES))
    for tone in range(0, len(memory), TONE_BYTES):
        for at in J4_CLEARED_BYTES:
            memory[tone + at] |= 1
    return bytes(memory)


def tones_after(memory, options, dsp, image_version, stored, case):
    """The memory after the run: the kept tones of blocks 0 to 127 with their
    cleared bytes when the device goes from 1.02 or below to the image and
    the run either succeeds or loses the device before it can put them back."""
    rewritten = stored == "selected" or case == "unplug"
    if not rewritten or not options & KEEPPATCHES or not dsp <= 0x01020000 < image_version:
        return memory
    after = bytearray(memory)
    for tone in range(0, J4_BLOCKS * BLOCK_BYTES, TONE_BYTES):
        for at in J4_CLEARED_BYTES:
            after[tone + at] = 0
    return bytes(after)


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[2:]))
    parser.add_argument("--out", required=True, help="the fixture folder")
    parser.add_argument("--case", choices=CASES, default="intact")
    parser.add_argument("--format", type=int, choices=(0, 1, 2), default=2, help="archive format version")
    parser.add_argument("--options", type=lambda t: int(t, 16), default=0, help="the update's options word")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--layout", choices=("default", "bench"), default="default")
    parser.add_argument("--word-size", type=int, choices=(1, 2, 4), default=4, help="bench: the image's word size")
    parser.add_argument("--image-bytes", type=int, default=256 * 1024, help="bench: the image's size")
    parser.add_argument("--max-chunk", type=int, default=256, help="bench: the node's maxChunk")
    parser.add_argument("--link-bytes-per-second", type=int, default=0, help="the driver's link rate (0 unpaced)")
    parser.add_argument("--device", choices=("sorn500", "j4"), default="sorn500")
    parser.add_argument("--dsp-version", type=lambda t: int(t, 16),
                        help="the device's packed DSP firmware version (the J4's default 0x01020000)")
    parser.add_argument("--file-version", help="the flash image's version, as 1.21f")
    args = parser.parse_args(argv)
    j4 = args.device == "j4"
    if j4 and args.dsp_version is None:
        args.dsp_version = 0x01020000
    if args.file_version is None:
        args.file_version = J4_FILE_VERSION if j4 else "1.00"
    try:
        (major, minor, letter), image_version = file_version(args.file_version)
    except ValueError:
        parser.error("--file-version takes MAJOR.MINOR with an optional letter, not \"%s\"" % args.file_version)
    if j4 and args.dsp_version >= 0x02000000:
        parser.error("--dsp-version: a J4 at 2.00 or above would have its tones' models rewritten")
    if j4 and (args.case == "other-product" or args.layout != "default"):
        parser.error("--device j4 takes the default layout and no other-product case")

    folder = os.path.abspath(args.out)
    for name in ("truth", "truth-again", "dump", "dump-again"):
        shutil.rmtree(os.path.join(folder, name), ignore_errors=True)
    os.makedirs(os.path.join(folder, "truth"), exist_ok=True)
    nodes, archive_nodes, data = build(args)
    write(os.path.join(folder, "archive.bin"), data)

    maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_flash_image.py")
    product = J4 if j4 else SORN if args.case == "other-product" else SORN500
    version = ["--major", str(major), "--minor", str(minor)] + (["--letter", letter] if letter else [])
    made = subprocess.run([sys.executable, maker, "--out", os.path.join(folder, "image.flash"), "--product-id",
                           hex(product), "--payload-file", os.path.join(folder, "archive.bin")] + version)
    if made.returncode != 0:
        sys.exit("gen_si_archive.py: make_flash_image.py failed")

    fault = NODE_FAULTS.get(args.case)
    dsp = args.dsp_version
    write(os.path.join(folder, "scenario.xml"),
          scenario_text(nodes, os.path.join(folder, "dump"), fault, args.link_bytes_per_second, dsp, j4).encode())
    write(os.path.join(folder, "scenario-again.xml"),
          scenario_text(nodes, os.path.join(folder, "dump-again"), None, args.link_bytes_per_second, dsp,
                        j4).encode())
    stored = "selected" if args.case in ("intact", "flip") else "nothing"
    memory = tone_memory(args.seed) if j4 else None
    if j4:
        write(os.path.join(folder, "tones.bin"), memory)
        for name in ("dump", "dump-again"):
            os.makedirs(os.path.join(folder, name))
            write(os.path.join(folder, name, "tones.bin"), memory)

    truth_nodes = []
    for node, archive_node in zip(nodes, archive_nodes):
        images = []
        for image in archive_node["images"]:
            name = "node-%d-image-%d.bin" % (node["address"], image["id"])
            content = host_order(image)
            write(os.path.join(folder, "truth", name), content)
            images.append({"id": image["id"], "version": image["version"], "word_size": image["word_size"],
                           "words": image["words"], "file": name, "sha256": hashlib.sha256(content).hexdigest()})
        truth_nodes.append({"address": node["address"], "slots": node["slots_out"], "images": images})
    truth = {"device": "si-nodes", "options": args.options, "allow_older": True, "allow_guarded": False,
             "include_class7": (args.options & KEEPPATCHES) == 0, "nodes": truth_nodes, "stored": stored,
             "frames": args.case not in NO_FRAMES, "case": args.case}
    again = dict(truth, stored="selected", frames=True, case="again")
    shutil.copytree(os.path.join(folder, "truth"), os.path.join(folder, "truth-again"))
    for name, manifest in (("truth", truth), ("truth-again", again)):
        if j4:
            tones = tones_after(memory, args.options, args.dsp_version, image_version, manifest["stored"],
                                manifest["case"])
            write(os.path.join(folder, name, "tones.bin"), tones)
            manifest["tones"] = {"file": "tones.bin", "sha256": hashlib.sha256(tones).hexdigest()}
        with open(os.path.join(folder, name, "manifest.json"), "w") as out:
            json.dump(manifest, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
