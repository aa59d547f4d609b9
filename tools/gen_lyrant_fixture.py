#!/usr/bin/env python3
"""Writes a fixture for a Lyrant guitar (family 7): a flash file for it, the
simulated world that holds it, and the truth of what the guitar must hold
after the update.

    gen_lyrant_fixture.py --out FOLDER [options]

Flash file: an uncompressed "QvFF" image (by tools/make_flash_image.py),
product --device-id, version --file-version with the letter
--version-letter when given (2.11 and d: 2.11d, the letter's character in
the version word's low byte; none by default), header word 0x10000 (1 with
--case wrong-header), with one dinf record (type, 0, offset, length) per
segment kind that --parts names, one after the other in this order:

  0  code         --code-size bytes (a multiple of 3 in the older form;
                  0xA000 by default when compressed), seeded; for a
                  compressed code segment runs of 0x00 and 0xFF lie among
                  the data, one of them placed so that its count byte would
                  fall at coded byte 0x4000 and moves to the next chunk, and
                  another reaching across that boundary
  1  user tones   the fixed layout of the guitar's tone writer: 3 banks of
                  20 tones of 3276 bytes, tones 4096 bytes apart (0x70005,
                  and 0x70004 with a file of 3.04 or later) or 3276 apart
                  with 16 bytes after each bank; 32 x 2841 (0x70001) or
                  48 x 3795 / 3825 (0x70002 / 0x70006) 4096 bytes apart; a
                  compressed user segment is --tone-size bytes
  2  factory      50 tones of 2619 bytes; --tone-size bytes when compressed
                  or written whole (0x70005 with a file of 1.80 or later)
  5  boot code    --boot-size bytes

Versions are written M.mm as the guitar's identity gives them (1.90 is
1.9.0, 3.06 is 3.0.6).

What the engine writes is worked out from the guitar's update rules: the
user tones unless the options keep them (0x1), the factory tones for
0x70005, for an update that crosses a preset version mark or for new
generation firmware, the boot code with the option 0x8000000 (then, for
0x70004 with a file of 3.06 or later, sectors 0x40 to 0x7E erased), the
compressed form for 0x70005 (code when its firmware is above 1.82, tones
when the file is), and the tone names of 0x70000 below 1.20 updated without
its user tones. The guitar's memory is emulated from there: an erase sets an
area (or a 4 KiB sector of the user area, sectors from 64) to 0xFF, a
segment clears what it writes into (code, boot code and compressed segments
clear their area when they open), and an area nothing touches holds 0x5A.

The generator writes into FOLDER:

  image.flash, payload.bin   the flash file and its payload
  truth/manifest.json        {"device": "lyrant-guitar", "areas": {area:
                             {"file", "sha256"}} for code, boot, user and
                             factory (the whole area as the guitar must hold
                             it), "names": {"file", "sha256"} (the tone
                             names as the dump lists them: "location\\tname"
                             lines, names of 18 characters), "large_buffers":
                             whether the run switches them on}
  truth/<area>.bin, truth/names.txt
  scenario.xml               the world: a "lyrant-guitar" with --device-id,
                             --device-version (and in update mode with
                             --update-mode), --brand, its --case fault,
                             dumping into FOLDER/dump, on the platform port
                             "Lyrant" ("Lyrant Out", "Lyrant In"); with
                             --through-osmar an Osmar amplifier (0x30008,
                             2.10) answers on the same ports and passes
                             everything on to the guitar
  scenario-again.xml         the same guitar without the fault, dumping into
                             FOLDER/dump-again: the run after a failed one

Cases: intact; dropped-reply (the next --case-value replies are lost: a
chunk goes again, an erase reply missing fails the run); corrupt (segment
data byte --case-value arrives with bit 0 flipped); unplug and reboot (after
data byte --case-value); wrong-header (header word 1: nothing may be sent, so
the truth is the untouched guitar); flip (stored byte --case-value of the
first segment flips: the truth stays that of an intact run).

Everything is deterministic for the options.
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

BEFORE = 0x5A
AREA_SIZES = {"code": 0x100000, "boot": 0x10000, "user": 0x40000, "factory": 0x40000}
SECTOR_SIZE = 0x1000
FIRST_TONE_SECTOR = 64
CHUNK = 0x4000
KEEP_PATCHES = 0x1
BOOT_CODE = 0x8000000
KINDS = {"code": 0, "user": 1, "factory": 2, "boot": 5}
BANK_NAMES = ("Clean", "Crunch", "Blues", "Rock", "Lead", "Metal", "Jazz", "Country", "Acoustic", "Funk", "Ambient",
              "Custom")
NAME_BYTES = 18
MEMBER_TONES = {0x70001: (32, 2841), 0x70002: (48, 3795), 0x70006: (48, 3825)}
FAMILY = (0x70000, 0x70001, 0x70002, 0x70004, 0x70005, 0x70006)
CASES = {"intact": None, "dropped-reply": "ly-silent", "corrupt": "ly-corrupt", "unplug": "ly-unplug-after",
         "reboot": "ly-reboot-after", "wrong-header": None, "flip": "ly-flip"}


def number(text):
    return int(text, 0)


def version(text):
    """A version "M.mm" as (major, tens, units): 1.90 is (1, 9, 0)."""
    major, _, minor = text.partition(".")
    if not major.isdigit() or not minor.isdigit() or len(minor) != 2:
        raise argparse.ArgumentTypeError("a version is MAJOR.MM, as 1.90")
    return int(major), int(minor[0]), int(minor[1])


def parts(text):
    names = [name for name in text.split(",") if name]
    if not names or any(name not in KINDS for name in names) or len(set(names)) != len(names):
        raise argparse.ArgumentTypeError("parts are some of code, user, factory, boot, each once")
    return names


def crosses(device, file, mark):
    return device < mark <= file or file < mark <= device


def requires_presets(device_id, device, file):
    if device_id == 0x70000:
        return crosses(device, file, (2, 0, 0)) or device < (1, 0, 2)
    if device_id == 0x70005:
        return crosses(device, file, (1, 8, 0)) or crosses(device, file, (1, 9, 9))
    return crosses(device, file, (3, 0, 0))


def new_generation(device_id, device):
    return device >= ((2, 0, 0) if device_id == 0x70000 else (3, 0, 0))


def run_length(data):
    """The coded bytes: every byte, and after a 0x00 or 0xFF the length of its run (1 to 254)."""
    coded = bytearray()
    i = 0
    while i < len(data):
        byte = data[i]
        coded.append(byte)
        if byte in (0x00, 0xFF):
            run = 1
            while run < 254 and i + run < len(data) and data[i + run] == byte:
                run += 1
            coded.append(run)
            i += run
        else:
            i += 1
    return bytes(coded)


def plain(rng, count):
    """Seeded bytes without 0x00 and 0xFF, one coded byte each."""
    return bytes(rng.randrange(1, 0xFF) for _ in range(count))


def compressed_code(rng, size):
    """Data with runs: a 0xFF run whose count byte would fall at coded byte
    0x4000, then a 0x00 run of 600 bytes whose coding reaches across coded
    byte 0x8000."""
    data = bytearray(plain(rng, 0x100))
    data += b"\x00" * 300 + plain(rng, 0x40) + b"\xFF" * 5
    # Fill so that the next byte is coded at 0x3FFF: its count lands on 0x4000.
    data += plain(rng, 0x3FFF - len(run_length(data)))
    data += b"\xFF" * 40
    # 600 zeros code as 00 FE 00 FE 00 5C: the first two pairs end the second
    # chunk, the last begins the third.
    data += plain(rng, 2 * CHUNK - 4 - len(run_length(data)))
    data += b"\x00" * 600
    if len(data) > size:
        raise SystemExit("gen_lyrant_fixture.py: --code-size is too small for the compressed runs")
    data += plain(rng, size - len(data))
    return bytes(data)


class Plan:
    """What the engine sends for the options, worked out from the update rules."""

    def __init__(self, args):
        device_id, device, file = args.device_id, args.device_version, args.file_version
        self.member = device_id in MEMBER_TONES
        keep = bool(args.options & KEEP_PATCHES)
        self.user = not keep
        self.factory = not self.member and (device_id == 0x70005 or requires_presets(device_id, device, file) or
                                            new_generation(device_id, device))
        self.boot = not self.member and bool(args.options & BOOT_CODE)
        self.boot_sectors = self.boot and device_id == 0x70004 and file >= (3, 0, 6)
        self.compressed_code = device_id == 0x70005 and device > (1, 8, 2)
        self.compressed_tones = device_id == 0x70005 and file > (1, 8, 2)
        self.whole_factory = device_id == 0x70005 and file >= (1, 8, 0)
        self.spaced_user = device_id == 0x70005 or (device_id == 0x70004 and file >= (3, 0, 4))
        self.code_erases_user = not keep and not self.compressed_code
        self.skips_tone_erase = device_id in (0x70001, 0x70004) and args.update_mode
        self.names = False
        self.device_id, self.device, self.file = device_id, device, file

    def user_length(self, args):
        if self.compressed_tones:
            return args.tone_size
        if self.member:
            return MEMBER_TONES[self.device_id][0] * 0x1000
        return 60 * 0x1000 if self.spaced_user else 3 * (20 * 3276 + 16)

    def factory_length(self, args):
        if self.compressed_tones or self.whole_factory:
            return args.tone_size
        return 50 * 2619


def user_stream(plan, record):
    """The user tones as the older writers send them."""
    if plan.member:
        tones, size = MEMBER_TONES[plan.device_id]
        return b"".join(record[i * 0x1000:i * 0x1000 + size] for i in range(tones))
    stream = bytearray()
    for bank in range(3):
        for tone in range(20):
            at = (bank * 20 + tone) * 0x1000 if plan.spaced_user else bank * (20 * 3276 + 16) + tone * 3276
            stream += record[at:at + 3276]
        stream += b"\xFF" * 12 + b"\xFF\x45\xFF" + bytes([bank])
    return bytes(stream)


class Guitar:
    """The guitar's memory as the update leaves it."""

    def __init__(self):
        self.areas = {name: bytearray([BEFORE]) * size for name, size in AREA_SIZES.items()}

    def erase(self, area):
        self.areas[area][:] = b"\xFF" * len(self.areas[area])

    def erase_sector(self, sector):
        start = (sector - FIRST_TONE_SECTOR) * SECTOR_SIZE
        if sector >= FIRST_TONE_SECTOR and start + SECTOR_SIZE <= len(self.areas["user"]):
            self.areas["user"][start:start + SECTOR_SIZE] = b"\xFF" * SECTOR_SIZE

    def write(self, area, data, clears):
        if clears:
            self.erase(area)
        memory = self.areas[area]
        for i, byte in enumerate(data[:len(memory)]):
            memory[i] &= byte


def tone_names():
    lines = []
    for location in range(60):
        name = "%s - %d" % (BANK_NAMES[location // 5], 5 - location % 5)
        lines.append("%d\t%s\n" % (location, name[:NAME_BYTES].ljust(NAME_BYTES)))
    return "".join(lines)


def erase_user(plan, guitar):
    """The user tone erase: skipped in boot code by 0x70001 and 0x70004; the
    Acoustic700 below 1.00 erases sectors 64 to 95 one by one."""
    if plan.skips_tone_erase:
        return
    if plan.device_id == 0x70001 and plan.device < (1, 0, 0):
        for sector in range(64, 96):
            guitar.erase_sector(sector)
    else:
        guitar.erase("user")


def update(plan, args, records, guitar):
    """Runs the update's steps on the emulated guitar; the tone names written, or ""."""
    if args.case == "wrong-header" and not plan.member:
        return ""
    if plan.boot and "boot" in records:
        guitar.write("boot", records["boot"], True)
        if plan.boot_sectors:
            for sector in range(0x40, 0x7F):
                guitar.erase_sector(sector)
    code_written = False
    if "code" in records:
        if plan.compressed_code:
            guitar.write("code", records["code"], True)
        else:
            if plan.code_erases_user:
                erase_user(plan, guitar)
            code = records["code"]
            guitar.write("code", code[:len(code) // 3 * 3], True)
        code_written = True
    if "user" in records and plan.user:
        if plan.compressed_tones:
            guitar.write("user", records["user"], True)
        else:
            # The guitar's own writer and the Bass700's erase first; the other member classes do not.
            if not plan.member or plan.device_id == 0x70002:
                erase_user(plan, guitar)
            guitar.write("user", user_stream(plan, records["user"]), False)
    if "factory" in records and plan.factory:
        if plan.compressed_tones:
            guitar.write("factory", records["factory"], True)
        else:
            if not plan.skips_tone_erase:
                guitar.erase("factory")
            data = records["factory"]
            data = data[:len(data) // 3 * 3] if plan.whole_factory else data[:50 * 2619]
            guitar.write("factory", data, False)
    if plan.device_id == 0x70000 and code_written and not plan.user and plan.device < (1, 2, 0) and \
            plan.file > plan.device:
        return tone_names()
    return ""


def scenario(args, dump, fault):
    text = "<quorvel-sim>\n<device id=\"guitar\">\n"
    mode = " update-mode=\"true\"" if args.update_mode else ""
    text += ("<midi model=\"lyrant-guitar\" device-id=%s version=%s brand=\"%d\" erase-ms=\"20\" reboot-ms=\"%d\"%s "
             "dump=%s>\n" % (quoteattr("0x%06X" % args.device_id), quoteattr(args.device_version_text), args.brand,
                             args.reboot_ms, mode, quoteattr(dump)))
    text += "<platform-port device=\"Lyrant\" source=\"Lyrant Out\" destination=\"Lyrant In\" stays=\"false\"/>\n"
    text += "</midi>\n"
    if fault:
        text += "<fault kind=\"%s\" value=\"%d\"/>\n" % (fault, args.case_value)
    text += "</device>\n"
    if args.through_osmar:
        # The amplifier on the same ports: it answers detection beside the
        # guitar, and what the engine sends passes it on to the guitar.
        text += ("<device id=\"amp\">\n<midi model=\"identity\" device-id=\"0x030008\" version=\"2.10\">\n"
                 "<platform-port device=\"Lyrant\" source=\"Lyrant Out\" destination=\"Lyrant In\" "
                 "stays=\"false\"/>\n</midi>\n</device>\n")
    text += "</quorvel-sim>\n"
    return text


def write(path, data):
    with open(path, "w" if isinstance(data, str) else "wb") as out:
        out.write(data)


def truth_entry(folder, name, data):
    write(os.path.join(folder, name), data)
    raw = data.encode() if isinstance(data, str) else bytes(data)
    return {"file": name, "sha256": hashlib.sha256(raw).hexdigest()}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="the fixture's folder (made; its earlier content replaced)")
    parser.add_argument("--device-id", type=number, default=0x70005, help="the guitar's id (default 0x70005)")
    parser.add_argument("--device-version", default="1.90", help="the guitar's firmware, M.mm (default 1.90)")
    parser.add_argument("--file-version", type=version, default=(1, 9, 5), help="the file's version (default 1.95)")
    parser.add_argument("--version-letter", default="", help="the file version's letter, a to z (default none)")
    parser.add_argument("--update-mode", action="store_true", help="the guitar runs its boot code")
    parser.add_argument("--brand", type=number, default=5, help="the guitar's brand answer (default 5)")
    parser.add_argument("--through-osmar", action="store_true",
                        help="an Osmar amplifier (0x30008, 2.10) shares the guitar's ports")
    parser.add_argument("--options", type=lambda text: int(text, 16), default=0,
                        help="the options word of the run, hexadecimal (default 0)")
    parser.add_argument("--parts", type=parts, default=["code", "user", "factory"],
                        help="the segment kinds of the file (default code,user,factory)")
    parser.add_argument("--code-size", type=number, default=3072, help="code bytes (default 3072; compressed 0xA000)")
    parser.add_argument("--boot-size", type=number, default=1024, help="boot code bytes (default 1024)")
    parser.add_argument("--tone-size", type=number, default=0x3000,
                        help="tone bytes of a compressed or whole tone segment (default 0x3000)")
    parser.add_argument("--seed", type=number, default=1, help="the content's seed (default 1)")
    parser.add_argument("--reboot-ms", type=number, default=1000, help="the guitar's reboot time (default 1000)")
    parser.add_argument("--case", choices=sorted(CASES), default="intact")
    parser.add_argument("--case-value", type=number, default=1, help="the fault's value (default 1)")
    args = parser.parse_args(argv)
    try:
        args.device_version_text = args.device_version
        args.device_version = version(args.device_version)
    except argparse.ArgumentTypeError as problem:
        parser.error("--device-version: %s" % problem)
    if args.device_id not in FAMILY:
        parser.error("--device-id is not a Lyrant guitar (%s)" % ", ".join("0x%X" % i for i in FAMILY))
    if args.version_letter and not (len(args.version_letter) == 1 and "a" <= args.version_letter <= "z"):
        parser.error("--version-letter is one of a to z")
    if not 0 <= args.brand <= 0x7F:
        parser.error("--brand is 0 to 127")
    if args.case_value < 1:
        parser.error("--case-value is at least 1")
    if args.case == "wrong-header" and args.device_id in MEMBER_TONES:
        parser.error("--case wrong-header needs a guitar whose engine checks the header word")
    plan = Plan(args)
    if plan.compressed_code and args.code_size == 3072:
        args.code_size = 0xA000
    if args.code_size <= 0 or (args.code_size % 3 and not plan.compressed_code):
        parser.error("--code-size is positive, and a multiple of 3 for the older form")

    out = os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    truth = os.path.join(out, "truth")
    os.makedirs(truth)

    rng = random.Random(args.seed)
    lengths = {"code": args.code_size, "user": plan.user_length(args), "factory": plan.factory_length(args),
               "boot": args.boot_size}
    records = {}
    payload = bytearray()
    dinf = []
    for name in args.parts:
        if name == "code" and plan.compressed_code:
            data = compressed_code(rng, lengths[name])
        else:
            data = bytes(rng.randrange(0x100) for _ in range(lengths[name]))
        records[name] = data
        dinf.append((KINDS[name], len(payload), len(data)))
        payload += data
    write(os.path.join(out, "payload.bin"), bytes(payload))
    major, tens, units = args.file_version
    command = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_flash_image.py"),
               "--out", os.path.join(out, "image.flash"), "--form", "QvFF", "--compression", "0",
               "--product-id", hex(args.device_id), "--major", str(major), "--minor", str(tens * 10 + units),
               "--payload-file", os.path.join(out, "payload.bin")]
    if args.version_letter:
        command += ["--letter", args.version_letter]
    if args.case == "wrong-header":
        command += ["--header-word", "1"]
    for kind, offset, length in dinf:
        command += ["--dinf", "%d,0,%d,%d" % (kind, offset, length)]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)

    guitar = Guitar()
    names = update(plan, args, records, guitar)
    manifest = {"device": "lyrant-guitar",
                "areas": {name: truth_entry(truth, name + ".bin", guitar.areas[name]) for name in AREA_SIZES},
                "names": truth_entry(truth, "names.txt", names), "large_buffers": False}
    if args.through_osmar:
        manifest["pass_through"] = True
    write(os.path.join(truth, "manifest.json"), json.dumps(manifest, indent=2) + "\n")
    write(os.path.join(out, "scenario.xml"), scenario(args, os.path.join(out, "dump"), CASES[args.case]))
    write(os.path.join(out, "scenario-again.xml"), scenario(args, os.path.join(out, "dump-again"), None))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
