#!/usr/bin/env python3
"""Checks what a simulated MIDI flash device stored against known content.

    check_fw_dump.py TRUTH DUMP [--expect intact|incomplete] [--carry-over whole|partial]

TRUTH is the truth folder that tools/gen_midi_fixture.py wrote (manifest.json
and the region files); DUMP is the dump folder the device wrote when its
world stopped (manifest.json, memory-boot.bin, memory-normal.bin,
events.jsonl). The flash image is never read.

Checks:
  - each region: the memory of the mode it should have been written in holds
    its bytes (length and SHA-256; on a difference the first differing
    offset with 32 bytes of hex from both sides); an untouched region holds
    in both memories what the pre-state (truth/pre-state.bin, the device's
    memory before the update, when the truth names one) holds there;
  - no region was written in the other mode, by the written ranges and by
    every data message in the event log;
  - the device's final mode, the foot-controller handshake values in order,
    and the model byte of every data message;
  - an older KEL device (truth "form": "kel") received no mode message
    (byte 5 = 0x5D): its update never switches modes;
  - a floor unit's patches (truth "floor_patches", written by
    tools/gen_tone_memory.py): patches.bin of the dump holds every patch as
    the carry-over across 1.21 leaves it, worked out here from the starting
    patches (below); with --carry-over partial (a carry-over cut short by a
    failure) each patch may also be as it was, and the patches carried over
    are named.

Exit status: 0 intact, 1 with a report of what differs, 2 when the truth or
the dump cannot be read. With --expect incomplete the first two swap: a dump
that differs passes (its report is still printed) and an intact one fails.

A truth that names a "device" (the Pianetta keyboard, the Osmar amplifier,
a secure element's store, the Lyrant guitar, SI device nodes, a wireless unit,
a ZR-base device's flash) is checked
against that device's dump as its section below says.
"""
import argparse
import hashlib
import json
import math
import os
import struct
import sys

MODES = ("boot", "normal")
HEX_BYTES = 32


class Unreadable(Exception):
    pass


def read_bytes(path):
    try:
        with open(path, "rb") as source:
            return source.read()
    except OSError as error:
        raise Unreadable("%s: %s" % (path, error.strerror)) from None


def read_json(path):
    try:
        return json.loads(read_bytes(path))
    except (ValueError, UnicodeDecodeError) as error:
        raise Unreadable("%s: not JSON: %s" % (path, error)) from None


def read_events(path):
    events = []
    for number, line in enumerate(read_bytes(path).splitlines(), 1):
        try:
            event = json.loads(line)
        except (ValueError, UnicodeDecodeError):
            raise Unreadable("%s:%d: not a JSON line" % (path, number)) from None
        if not isinstance(event, dict):
            raise Unreadable("%s:%d: not an event" % (path, number))
        for key in ("address", "count"):
            if key in event and not is_int(event[key]):
                raise Unreadable("%s:%d: \"%s\" is not a whole number" % (path, number, key))
        events.append(event)
    return events


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def field(record, key, kind, where):
    value = record.get(key) if isinstance(record, dict) else None
    if not isinstance(value, kind) or isinstance(value, bool) and kind is not bool:
        raise Unreadable("%s: no %s \"%s\"" % (where, kind.__name__, key))
    return value


def overlaps(start, length, other_start, other_length):
    return start < other_start + other_length and other_start < start + length


class Dump:
    def __init__(self, folder):
        path = os.path.join(folder, "manifest.json")
        self.manifest = read_json(path)
        self.final_mode = field(self.manifest, "final_mode", str, path)
        self.events_dropped = self.manifest.get("events_dropped", 0) if isinstance(self.manifest, dict) else 0
        if not is_int(self.events_dropped):
            raise Unreadable("%s: \"events_dropped\" is not a whole number" % path)
        written = field(self.manifest, "written", dict, path)
        self.written = {}
        for mode in MODES:
            ranges = field(written, mode, list, path + ": written")
            if not all(isinstance(r, list) and len(r) == 2 and all(isinstance(n, int) for n in r) for r in ranges):
                raise Unreadable("%s: written %s ranges are not [start, length] pairs" % (path, mode))
            self.written[mode] = ranges
        self.memory = {mode: read_bytes(os.path.join(folder, "memory-%s.bin" % mode)) for mode in MODES}
        self.events = read_events(os.path.join(folder, "events.jsonl"))
        self.data = [e for e in self.events if e.get("op") == "data" and e.get("dir") == "in"]


def hex_at(data, offset):
    return data[offset:offset + HEX_BYTES].hex(" ") or "(none)"


def compare(name, expected, actual, where):
    """The problems of one region's bytes in one memory."""
    if len(actual) != len(expected):
        return ["%s: %s holds %d of its %d bytes" % (name, where, len(actual), len(expected))]
    if hashlib.sha256(actual).digest() == hashlib.sha256(expected).digest():
        return []
    first = next(i for i in range(len(expected)) if expected[i] != actual[i])
    return ["%s: %s differs (SHA-256 %s, expected %s) first at offset %d:\n  expected %s\n  found    %s"
            % (name, where, hashlib.sha256(actual).hexdigest(), hashlib.sha256(expected).hexdigest(), first,
               hex_at(expected, first), hex_at(actual, first))]


def check_region(region, content, dump):
    name = region["name"]
    address = region["address"]
    length = region["length"]
    expected = region["expected"]
    problems = []
    if expected in MODES:
        memory = dump.memory[expected]
        problems += compare(name, content, memory[address:address + length], "the %s memory" % expected)
        others = [mode for mode in MODES if mode != expected]
    else:
        for mode in MODES:
            problems += compare(name, content, dump.memory[mode][address:address + length],
                                "the untouched %s memory" % mode)
        others = list(MODES)
    for mode in others:
        for start, count in dump.written[mode]:
            if overlaps(address, length, start, count):
                problems.append("%s: written in %s mode at %d (%d bytes), expected %s" %
                                (name, mode, start, count, expected if expected in MODES else "untouched"))
    for event in dump.data:
        if "address" in event and "count" in event and event.get("stored", True) and \
                overlaps(address, length, event["address"], event["count"]) and event.get("mode") in others:
            problems.append("%s: data message %s stored at %d in %s mode" %
                            (name, event.get("number", "?"), event["address"], event.get("mode")))
            break
    return problems


def read_pre_state(truth_folder, truth, truth_path, regions, contents):
    """The pre-state the truth names, which every untouched region's file must match; None without."""
    name = truth.get("pre_state")
    if name is None:
        return None
    if not isinstance(name, str):
        raise Unreadable("%s: \"pre_state\" is not a file name" % truth_path)
    pre_state = read_bytes(os.path.join(truth_folder, name))
    for region, content in zip(regions, contents):
        if region["expected"] == "untouched" and \
                pre_state[region["address"]:region["address"] + region["length"]] != content:
            raise Unreadable("%s: region %s is not what %s holds there" % (truth_path, region["name"], name))
    return pre_state


def check_older_form(dump):
    """The problems of an older KEL device's run: mode messages it received."""
    modes = [e for e in dump.events if e.get("op") == "mode" and e.get("dir") == "in"]
    if not modes:
        return []
    return ["mode messages: an older KEL device received %d (byte 5 = 0x5D), the first at %s ms" %
            (len(modes), modes[0].get("ms", "?"))]


def check(truth_folder, dump_folder, partial_carry=False, notes=None):
    truth_path = os.path.join(truth_folder, "manifest.json")
    truth = read_json(truth_path)
    device = truth.get("device") if isinstance(truth, dict) else None
    if device in DEVICE_CHECKS:
        return DEVICE_CHECKS[device](truth_folder, truth, dump_folder)
    regions = field(truth, "regions", list, truth_path)
    final_mode = field(truth, "expected_final_mode", str, truth_path)
    handshake = field(truth, "handshake", list, truth_path)
    model = field(truth, "model", int, truth_path)
    contents = []
    for region in regions:
        for key, kind in (("name", str), ("address", int), ("length", int), ("expected", str), ("file", str),
                          ("sha256", str)):
            field(region, key, kind, truth_path + ": a region")
        if region["expected"] not in MODES + ("untouched",):
            raise Unreadable("%s: region %s expects \"%s\", not boot, normal or untouched" %
                             (truth_path, region["name"], region["expected"]))
        content = read_bytes(os.path.join(truth_folder, region["file"]))
        if len(content) != region["length"] or hashlib.sha256(content).hexdigest() != region["sha256"]:
            raise Unreadable("%s: does not match its length and SHA-256 in the truth" % region["file"])
        contents.append(content)
    read_pre_state(truth_folder, truth, truth_path, regions, contents)
    older = truth.get("form") == "kel"
    dump = Dump(dump_folder)

    problems = []
    for region, content in zip(regions, contents):
        problems += check_region(region, content, dump)
    if dump.final_mode != final_mode:
        problems.append("final mode: %s, expected %s" % (dump.final_mode, final_mode))
    received = [[e.get("model"), e.get("value")] for e in dump.events if e.get("op") == "handshake"]
    if received != handshake:
        problems.append("handshake: %s, expected %s" % (received, handshake))
    wrong_models = sorted({e.get("model") for e in dump.data if e.get("model") != model}, key=str)
    if older:
        problems += check_older_form(dump)
    elif wrong_models:
        problems.append("model byte: data messages carried %s, expected %d" % (wrong_models, model))
    if dump.events_dropped > 0:
        problems.append("event log: %d events were dropped, so it is incomplete" % dump.events_dropped)
    refused = [e for e in dump.data if "refused" in e]
    if refused:
        problems.append("%d data messages were refused, the first (%s) as %s" %
                        (len(refused), refused[0].get("number", "?"), refused[0]["refused"]))
    if "floor_patches" in truth:
        problems += check_floor_patches(truth_folder, field(truth, "floor_patches", dict, truth_path), dump_folder,
                                        partial_carry, notes)
    return problems


# --- The floor unit's patches -------------------------------------------------
#
# Crossing 1.21 up or down, every patch of banks (00 00) and (7F 00) and patch
# 0 of (7F 7F) is rewritten: the drive (s16 at 22, a 22-bit fraction: value
# x 64 / 2097151) of an amp index with a model goes along its model's curves,
# computed here in single precision, and becomes int(new x 2097151) >> 6, one
# unit either way allowed; the five values at 52 to 61 are reset (down: 0; up:
# 0x3FFF, the fifth 0x7FFF unless the amp index is 1, 12 to 16 or 21); the
# checksum is recomputed. Then bank (7F 01) is copied into (00 01). Without a
# crossing every patch stays as it was.

PATCH_BYTES = 160
PATCH_BANKS = [((0x00, 0x00), 128), ((0x00, 0x01), 128), ((0x7F, 0x00), 128), ((0x7F, 0x01), 128), ((0x7F, 0x7F), 1)]
AMP_MODELS = {0: 0x70005, 1: 0x70008, 2: 0x7000E, 3: 0x70014, 4: 0x70001, 5: 0x70003, 8: 0x70010, 9: 0x70011,
              10: 0x7000A, 11: 0x7000D, 12: 0x70015}
# model: (log, curve A, curve B)
DRIVE_CURVES = {
    0x70001: (True, [0.06, 0.085, 0.1498, 0.380879, 0.624962, 0.794651, 0.889948, 0.97387, 1],
              [-60, -39, -16.4898, -8.3843, -4.0829, -1.9965, -1.0127, -0.23, 0]),
    0x70003: (True, [0.025, 0.035, 0.05, 0.085, 0.125, 0.25, 0.6, 0.995, 1],
              [-60, -49.0199, -41.0024, -26.5028, -18.0618, -12.0412, -4.437, -0.0435, 0]),
    0x70005: (True, [0.04, 0.055, 0.071, 0.085, 0.125, 0.25, 0.6, 0.995, 1],
              [-60, -45.0053, -29.0003, -21.4116, -18.0618, -12.0412, -4.437, -0.0435, 0]),
    0x7000A: (True, [0.011, 0.022, 0.05, 0.08, 0.13, 0.4, 0.674, 0.98, 1],
              [-60, -40, -26.0206, -21.9382, -17.7211, -7.9588, -3.4268, -0.1755, 0]),
    0x7000D: (True, [0.02, 0.071, 0.248, 0.44, 0.555, 0.7, 0.88, 0.98, 1],
              [-49.897, -22.9748, -12.111, -7.1309, -5.1141, -3.098, -1.1103, -0.1755, 0]),
    0x7000E: (True, [0.045, 0.06, 0.0746, 0.326, 0.453, 0.638, 0.951, 0.98, 1],
              [-49.897, -36.0269, -22.5452, -9.7356, -6.878, -3.9036, -0.4364, -0.1755, 0]),
    0x70011: (True, [0.005, 0.01, 0.02, 0.05, 0.083, 0.35, 0.58, 0.89, 1],
              [-65, -48, -33.9794, -26.0206, -21.6184, -9.1186, -4.7314, -1.0122, 0]),
    0x70008: (False, [-39, -37, -38.23, -34, -30, -25.8, -18.3, -12.6, -9.8],
              [-60, -52, -41, -34, -30, -25.8, -18.3, -12.6, -9.8]),
    0x70010: (False, [-50, -40.9062, -32.625, -25.1562, -18.5, -12.6562, -7.625, -3.40625, 0],
              [-60, -40.9062, -32.625, -25.1562, -18.5, -12.6562, -7.625, -3.40625, 0]),
    0x70014: (False, [-29, -17, -9, -4, -2, 0, 6, 9, 13], [-47, -17, -9, -4, -2, 0, 6, 9, 13]),
    0x70015: (False, [-43, -40, -21.625, -15.5, -12.8, -6.4, -0.5, 1.35, 2.5],
              [-60, -40, -21.625, -15.5, -12.8, -6.4, -0.5, 1.35, 2.5]),
}


# The second model id of each pair sharing its curves with the first.
PAIRED_MODELS = {0x7001C: 0x70001, 0x7001E: 0x70003, 0x70020: 0x70005, 0x70025: 0x7000A, 0x70028: 0x7000D,
                 0x70029: 0x7000E, 0x7002C: 0x70011, 0x70023: 0x70008, 0x7002B: 0x70010, 0x7002F: 0x70014,
                 0x70030: 0x70015}


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def interpolate(table, position):
    """The value at position 0..1 over equally spaced single-precision points, worked out in double
    and stored in single precision; the end values at or beyond the ends."""
    points = [f32(p) for p in table]
    scaled = (len(points) - 1) * position
    if not scaled > -1:
        return points[0]
    if scaled >= len(points) - 1:
        return points[-1]
    index = int(scaled)
    return f32(points[index] + (points[index + 1] - points[index]) * (scaled - index))


def table_position(table, value):
    """The position 0..1 at which a rising or falling table takes value (0 or 1 beyond its ends),
    between the first point past value and the one before it, stored in single precision."""
    points = [f32(p) for p in table]
    rising = not points[-1] < points[0]
    lower, upper = (points[0], points[-1]) if rising else (points[-1], points[0])
    if value <= lower:
        return 0.0 if rising else 1.0
    if value >= upper:
        return 1.0 if rising else 0.0
    for index in range(1, len(points)):
        if (points[index] > value) if rising else (points[index] <= value):
            before = points[index - 1]
            return f32(((value - before) / (points[index] - before) + index - 1) / (len(points) - 1))
    return 1.0 if rising else 0.0


def neighbours(value):
    """A single-precision value and the two next to it."""
    bits = struct.unpack("<i", struct.pack("<f", value))[0]
    return [struct.unpack("<f", struct.pack("<i", b))[0] for b in (bits - 1, bits, bits + 1)]


def level(x, up):
    """A log pair's step between its curves, each operation stored in single precision: up a gain's
    decibels (no gain -100), down a level's gain."""
    if up:
        return f32(20 * f32(math.log10(x))) if x > 0 else -100.0
    return f32(10 ** f32(x / 20))


def translate_drive(value, model, up):
    log, curve_a, curve_b = DRIVE_CURVES[model]
    source, target = (curve_a, curve_b) if up else (curve_b, curve_a)
    x = interpolate(source, value)
    return table_position(target, level(x, up) if log else x)


def translations_within_an_ulp(value, model, up):
    """The translations a device may store when each single-precision value on the way (the point
    on the source curve, its level) is one unit in the last place either way."""
    log, curve_a, curve_b = DRIVE_CURVES[model]
    source, target = (curve_a, curve_b) if up else (curve_b, curve_a)
    found = set()
    for x in neighbours(interpolate(source, value)):
        for y in (neighbours(level(x, up)) if log and x > 0 else [level(x, up) if log else x]):
            found.add(table_position(target, y))
    return found


def patch_checksum(patch):
    first = second = 0xFF
    at = 0
    for length in (21,) * 7 + (11,):
        for byte in patch[at:at + length]:
            first += byte
            second += first
        at += length
        first = (first & 0xFF) + ((first >> 8) & 0xFF)
        second = (second & 0xFF) + ((second >> 8) & 0xFF)
    return bytes([((second >> 8) + (second & 0xFF)) & 0xFF, ((first * 257) >> 8) & 0xFF])


def carried(patch, up):
    patch = bytearray(patch)
    amp = int.from_bytes(patch[18:20], "little")
    if amp in AMP_MODELS:
        drive = int.from_bytes(patch[22:24], "little", signed=True)
        old = f32(f32(drive * 64) / f32(2097151))
        new = min(max(translate_drive(old, AMP_MODELS[amp], up), 0.0), 1.0)
        patch[22:24] = ((int(f32(new * f32(2097151))) >> 6) & 0xFFFF).to_bytes(2, "little")
    for index in range(5):
        value = 0
        if up:
            low = index < 4 or (amp < 22 and (0x21F002 >> amp) & 1)
            value = 0x3FFF if low else 0x7FFF
        patch[52 + 2 * index:54 + 2 * index] = value.to_bytes(2, "little")
    patch[158:160] = patch_checksum(patch[:158])
    return bytes(patch)


def expected_patches(before, crossing):
    """The patches the carry-over leaves, slot by slot in the file's order, with each slot's name."""
    slots = []
    for (high, low), count in PATCH_BANKS:
        slots += [("(%02X %02X) %d" % (high, low, number), (high, low, number)) for number in range(count)]
    patches = [before[i * PATCH_BYTES:(i + 1) * PATCH_BYTES] for i in range(len(slots))]
    if crossing == "none":
        return slots, patches
    up = crossing == "up"
    after = list(patches)
    for index, (_, (high, low, number)) in enumerate(slots):
        if (high, low) in ((0x00, 0x00), (0x7F, 0x00), (0x7F, 0x7F)):
            after[index] = carried(patches[index], up)
        elif (high, low) == (0x00, 0x01):
            after[index] = patches[index + 256]
    return slots, after


def same_patch(got, want):
    """Equal, or the drive one unit off with the checksum over the found bytes."""
    if got == want:
        return True
    differing = [at for at in range(PATCH_BYTES) if got[at] != want[at]]
    drift = abs(int.from_bytes(got[22:24], "little") - int.from_bytes(want[22:24], "little"))
    return set(differing) <= {22, 23, 158, 159} and drift <= 1 and patch_checksum(got[:158]) == got[158:]


def slot_ranges(slots):
    """Slots (bank high, bank low, number) in order as "(00 00) 0-59, (7F 7F) 0"."""
    runs = []
    for high, low, number in slots:
        if runs and runs[-1][0] == (high, low) and runs[-1][2] == number - 1:
            runs[-1][2] = number
        else:
            runs.append([(high, low), number, number])
    return ", ".join("(%02X %02X) %d" % (bank + (first,)) + ("" if first == last else "-%d" % last)
                     for bank, first, last in runs) or "none"


def check_floor_patches(truth_folder, entry, dump_folder, partial_carry=False, notes=None):
    """The problems of the dump's patches; with partial_carry a line naming those carried over goes to notes."""
    for key in ("file", "sha256", "crossing"):
        field(entry, key, str, "floor_patches")
    if entry["crossing"] not in ("up", "down", "none"):
        raise Unreadable("floor_patches: crossing \"%s\" is not up, down or none" % entry["crossing"])
    before = read_bytes(os.path.join(truth_folder, entry["file"]))
    if hashlib.sha256(before).hexdigest() != entry["sha256"]:
        raise Unreadable("%s: does not match its SHA-256 in the truth" % entry["file"])
    slots, expected = expected_patches(before, entry["crossing"])
    if len(before) != len(slots) * PATCH_BYTES:
        raise Unreadable("%s: holds %d bytes, not %d patches" % (entry["file"], len(before), len(slots)))
    actual = read_bytes(os.path.join(dump_folder, "patches.bin"))
    if len(actual) != len(before):
        return ["patches: the dump holds %d bytes, expected %d" % (len(actual), len(before))]
    problems = []
    carried_over = []
    for index, (name, slot) in enumerate(slots):
        want = expected[index]
        was = before[index * PATCH_BYTES:(index + 1) * PATCH_BYTES]
        got = actual[index * PATCH_BYTES:(index + 1) * PATCH_BYTES]
        if same_patch(got, want):
            if want != was:
                carried_over.append(slot)
            continue
        if partial_carry and got == was:
            continue
        differing = [at for at in range(PATCH_BYTES) if got[at] != want[at]]
        problems.append("patch %s: differs from byte %d on (%s, expected %s)" %
                        (name, differing[0], got[differing[0]:differing[0] + 8].hex(),
                         want[differing[0]:differing[0] + 8].hex()))
    if partial_carry and notes is not None:
        notes.append("patches carried over: %s" % slot_ranges(carried_over))
    return problems


# --- The Pianetta keyboard and the Osmar amplifier ---------------------------
#
# A truth with "device": "pianetta": the image the keyboard rebuilt (image.bin
# of its dump) must equal the truth's image (block 0 of the flash image), taken
# by exactly one End, with no Abort and no message refused. A truth with
# "device": "osmar": the stream the amplifier kept (stream.bin) must equal the
# truth's parts in order, message by message (the amplifier keeps its link
# messages apart), with no message cut short and no byte outside a message.


def truth_content(truth_folder, entry, where):
    """The bytes of a truth file, checked against the length and SHA-256 the truth gives."""
    content = read_bytes(os.path.join(truth_folder, field(entry, "file", str, where)))
    if hashlib.sha256(content).hexdigest() != field(entry, "sha256", str, where):
        raise Unreadable("%s: does not match its SHA-256 in the truth" % entry["file"])
    return content


def device_dump(dump_folder, model):
    path = os.path.join(dump_folder, "manifest.json")
    manifest = read_json(path)
    if field(manifest, "model", str, path) != model:
        raise Unreadable("%s: the dump of a %s, not of a %s" % (path, manifest["model"], model))
    dropped = manifest.get("events_dropped", 0)
    if not is_int(dropped):
        raise Unreadable("%s: \"events_dropped\" is not a whole number" % path)
    problems = ["event log: %d events were dropped, so it is incomplete" % dropped] if dropped > 0 else []
    return read_events(os.path.join(dump_folder, "events.jsonl")), problems


def check_pianetta(truth_folder, truth, dump_folder):
    where = os.path.join(truth_folder, "manifest.json")
    image = truth_content(truth_folder, {"file": field(truth, "image", str, where),
                                         "sha256": field(truth, "sha256", str, where)}, where)
    events, problems = device_dump(dump_folder, "pianetta")
    problems = compare("image", image, read_bytes(os.path.join(dump_folder, "image.bin")), "the rebuilt image") + \
        problems
    incoming = [e for e in events if e.get("dir") == "in"]
    ends = [e for e in incoming if e.get("op") == "end" and "refused" not in e]
    if len(ends) != 1:
        problems.append("End: taken %d times, expected once" % len(ends))
    aborts = [e for e in incoming if e.get("op") == "abort"]
    if aborts:
        problems.append("Abort: %d received, expected none" % len(aborts))
    refused = [e for e in incoming if "refused" in e]
    if refused:
        problems.append("%d messages were refused, the first (%s %s) as %s" %
                        (len(refused), refused[0].get("op"), refused[0].get("number", ""), refused[0]["refused"]))
    return problems


def check_osmar(truth_folder, truth, dump_folder):
    where = os.path.join(truth_folder, "manifest.json")
    expected = b""
    lengths = []
    for part in field(truth, "parts", list, where):
        content = truth_content(truth_folder, part, where + ": a part")
        messages = field(part, "messages", list, where + ": a part")
        if not all(is_int(n) for n in messages) or sum(messages) != len(content):
            raise Unreadable("%s: the messages of part %s do not add up to its bytes" % (where, part.get("name")))
        expected += content
        lengths += messages
    events, problems = device_dump(dump_folder, "osmar-amp")
    problems = compare("stream", expected, read_bytes(os.path.join(dump_folder, "stream.bin")),
                       "the received stream") + problems
    received = [e.get("length") for e in events if e.get("dir") == "in" and e.get("op") == "message"]
    if received != lengths:
        first = next((i for i, (a, b) in enumerate(zip(received, lengths)) if a != b), min(len(received), len(lengths)))
        problems.append("message boundaries: %d messages received, %d expected; message %d is %s bytes, expected %s" %
                        (len(received), len(lengths), first + 1, received[first] if first < len(received) else "none",
                         lengths[first] if first < len(lengths) else "none"))
    cut = sum(1 for e in events if e.get("op") == "unterminated")
    if cut:
        problems.append("%d messages were cut short" % cut)
    stray = sum(1 for e in events if e.get("op") == "stray")
    if stray:
        problems.append("%d bytes came outside any message" % stray)
    return problems


# --- The secure element --------------------------------------------------------
#
# A truth with "device": "secure-element" (tools/gen_stelko_fixture.py, and
# tools/gen_usb_fixture.py for the USB firmware engines, whose devices keep
# their new firmware from address 0): DUMP holds store.bin, the device's 64
# KiB store after the update. Each region
# must hold its file's bytes; every other byte must be what the truth's store
# held before, except in the "volatile" areas the update may change besides
# (the server's nonce, the device date).


def check_secure_element(truth_folder, truth, dump_folder):
    where = os.path.join(truth_folder, "manifest.json")
    before = truth_content(truth_folder, {"file": field(truth, "store", str, where),
                                          "sha256": field(truth, "store_sha256", str, where)}, where)
    after = read_bytes(os.path.join(dump_folder, "store.bin"))
    if len(after) != len(before):
        return ["store: the device holds %d bytes, the truth's store %d" % (len(after), len(before))]
    problems = []
    kept = bytearray(after)
    for region in field(truth, "regions", list, where):
        address = field(region, "address", int, where)
        length = field(region, "length", int, where)
        content = truth_content(truth_folder, region, where + ": a region")
        if len(content) != length or address + length > len(after):
            raise Unreadable("%s: region %s does not fit its file or the store" % (where, region.get("name")))
        problems += compare(region.get("name", "region"), content, after[address:address + length],
                            "the store at 0x%x" % address)
        kept[address:address + length] = before[address:address + length]
    for area in field(truth, "volatile", list, where):
        address = field(area, "address", int, where)
        length = field(area, "length", int, where)
        kept[address:address + length] = before[address:address + length]
    problems += compare("untouched bytes", before, bytes(kept), "the store outside the regions")
    return problems


# --- The Lyrant guitar -----------------------------------------------------------
#
# A truth with "device": "lyrant-guitar" (tools/gen_lyrant_fixture.py): each
# of the guitar's four areas (code.bin, boot.bin, user.bin, factory.bin of its
# dump) must equal the truth's file for it whole, and its tone names
# (names.txt) the truth's names. The large buffers of a KELzr Live port must
# be off at the end (and, when the truth says the run used them, have been
# switched at least on and off); the path's MIDI pass-through must be as the
# truth says, and no event may be dropped.


def check_lyrant(truth_folder, truth, dump_folder):
    where = os.path.join(truth_folder, "manifest.json")
    path = os.path.join(dump_folder, "manifest.json")
    manifest = read_json(path)
    if field(manifest, "model", str, path) != "lyrant-guitar":
        raise Unreadable("%s: the dump of a %s, not of a lyrant-guitar" % (path, manifest["model"]))
    problems = []
    areas = field(truth, "areas", dict, where)
    for area in ("code", "boot", "user", "factory"):
        expected = truth_content(truth_folder, field(areas, area, dict, where + ": areas"), where + ": " + area)
        problems += compare(area, expected, read_bytes(os.path.join(dump_folder, area + ".bin")),
                            "the guitar's %s area" % area)
    names = truth_content(truth_folder, field(truth, "names", dict, where), where + ": names")
    problems += compare_names(names, read_bytes(os.path.join(dump_folder, "names.txt")))
    if field(manifest, "large_buffers", bool, path):
        problems.append("large buffers: left on at the end of the run")
    switches = field(manifest, "large_buffer_switches", int, path)
    if field(truth, "large_buffers", bool, where) and switches < 2:
        problems.append("large buffers: switched %d times, expected on and then off" % switches)
    if "pass_through" in truth and field(manifest, "pass_through", bool, path) != truth["pass_through"]:
        problems.append("pass-through: %s at the end, expected %s" %
                        (manifest["pass_through"], truth["pass_through"]))
    dropped = field(manifest, "events_dropped", int, path)
    if dropped > 0:
        problems.append("event log: %d events were dropped, so it is incomplete" % dropped)
    return problems


def compare_names(expected, actual):
    """The tone names by location: those missing, extra or different."""
    def table(data):
        return dict(line.split("\t", 1) for line in data.decode("latin-1").splitlines() if "\t" in line)
    want, have = table(expected), table(actual)
    problems = []
    for location in sorted(set(want) | set(have), key=int):
        if want.get(location) != have.get(location):
            problems.append("tone name at %s: %r, expected %r" % (location, have.get(location), want.get(location)))
    return problems[:10] + (["... %d more tone names differ" % (len(problems) - 10)] if len(problems) > 10 else [])


# --- SI device nodes -----------------------------------------------------------
#
# A truth with "device": "si-nodes" (tools/gen_si_archive.py): DUMP holds the
# nodes' manifest.json (per node its slots, with the images finished into
# each and a file of the stored elements, little-endian) and those files. The
# checker works out itself which slots the update writes, from the slots the
# truth lists, the archive's images and the options: a slot of kind 4 or 5
# whenever the archive has its image, kind 3 never, otherwise when the image's
# version differs from the installed one (older only with "allow_older"), a
# class 7 slot exactly with "include_class7", a guarded one only with
# "allow_guarded". With "stored": "selected" each such slot holds exactly its
# image, taken once, and no other slot was written; with "nothing" no slot
# was; "frames": false also asks that no command reached a node. A truth
# with "tones" (a J4 device) also names the tone memory the device must hold
# afterwards, which it keeps in DUMP/tones.bin, block by block, and with
# "memory_file" the backup the run leaves in DUMP (its "dump" name). A truth
# with "j5_tones" (a Sorn500, tools/gen_tone_memory.py) names the memory the
# device started with, the direction its update crossed 1.2.1f, whether it
# crossed 1.2.3 ("reset") and how many tones in bank order it rewrote; the
# checker rewrites those itself and compares DUMP/tones.bin (below).

SI_TONE_BLOCK_BYTES = 4096


def si_selected(truth, node, where):
    """The slot indexes the update writes on this node, by the selection rules."""
    images = {field(image, "id", int, where): image for image in field(node, "images", list, where)}
    selected = set()
    for slot in field(node, "slots", list, where):
        index = field(slot, "index", int, where)
        image = images.get(index)
        if image is None:
            continue
        kind = field(slot, "kind", int, where)
        if kind in (4, 5):
            selected.add(index)
            continue
        installed = field(slot, "version", int, where)
        version = field(image, "version", int, where)
        needed = installed < version or (installed > version and truth.get("allow_older", False))
        if kind == 3:
            continue
        if field(slot, "class", int, where) == 7:
            wanted = bool(truth.get("include_class7", True))
        elif field(slot, "guarded", int, where) != 0:
            wanted = needed and bool(truth.get("allow_guarded", False))
        else:
            wanted = needed
        if wanted:
            selected.add(index)
    return selected, images


def check_si_nodes(truth_folder, truth, dump_folder):
    where = os.path.join(truth_folder, "manifest.json")
    stored = field(truth, "stored", str, where)
    if stored not in ("selected", "nothing"):
        raise Unreadable("%s: \"stored\" is %s, not selected or nothing" % (where, stored))
    dump_path = os.path.join(dump_folder, "manifest.json")
    dump = read_json(dump_path)
    if field(dump, "model", str, dump_path) != "si-nodes":
        raise Unreadable("%s: the dump of a %s, not of SI nodes" % (dump_path, dump["model"]))
    dumped = {field(node, "address", int, dump_path): node for node in field(dump, "nodes", list, dump_path)}
    problems = []
    for node in field(truth, "nodes", list, where):
        address = field(node, "address", int, where)
        name = "node 0x%02X" % address
        found = dumped.get(address)
        if found is None:
            problems.append("%s: not in the dump" % name)
            continue
        if not truth.get("frames", True) and field(found, "commands", int, dump_path) != 0:
            problems.append("%s: received %d commands, expected none" % (name, found["commands"]))
        selected, images = si_selected(truth, node, where)
        if stored == "nothing":
            selected = set()
        slots = {field(slot, "index", int, dump_path): slot for slot in field(found, "slots", list, dump_path)}
        for index in sorted(slots):
            slot = slots[index]
            transfers = field(slot, "transfers", int, dump_path)
            label = "%s slot %d" % (name, index)
            if index not in selected:
                if transfers != 0:
                    problems.append("%s: written %d times, expected untouched" % (label, transfers))
                continue
            if transfers != 1:
                problems.append("%s: written %d times, expected once" % (label, transfers))
            image = images[index]
            if field(slot, "word_size", int, dump_path) != field(image, "word_size", int, where):
                problems.append("%s: word size %d, the image's %d" % (label, slot["word_size"], image["word_size"]))
            content = truth_content(truth_folder, image, where + ": an image")
            problems += compare(label, content, read_bytes(os.path.join(dump_folder, field(slot, "file", str,
                                                                                            dump_path))),
                                "the stored elements")
        for index in sorted(selected - set(slots)):
            problems.append("%s slot %d: not in the dump, expected written" % (name, index))
    if "memory_file" in truth:
        entry = field(truth, "memory_file", dict, where)
        expected = truth_content(truth_folder, entry, where + ": the memory file")
        name = field(entry, "dump", str, where)
        path = os.path.join(dump_folder, name)
        if os.path.exists(path):
            problems += compare("memory file %s" % name, expected, read_bytes(path), "the file")
        else:
            problems.append("memory file %s: missing" % name)
    if "j5_tones" in truth:
        problems += check_j5_tones(truth_folder, field(truth, "j5_tones", dict, where), dump_folder, where)
    if "tones" in truth:
        expected = truth_content(truth_folder, field(truth, "tones", dict, where), where + ": the tones")
        held = read_bytes(os.path.join(dump_folder, "tones.bin"))
        if len(held) != len(expected):
            problems.append("tones: the memory holds %d of its %d bytes" % (len(held), len(expected)))
        else:
            # The first differing block in full, then how many differ.
            differing = [at for at in range(0, len(expected), SI_TONE_BLOCK_BYTES)
                         if held[at:at + SI_TONE_BLOCK_BYTES] != expected[at:at + SI_TONE_BLOCK_BYTES]]
            if differing:
                at = differing[0]
                end = at + SI_TONE_BLOCK_BYTES
                problems += compare("tones block %d" % (at // SI_TONE_BLOCK_BYTES), expected[at:end], held[at:end],
                                    "the memory")
                blocks = len(expected) // SI_TONE_BLOCK_BYTES
                problems.append("tones: %d of %d blocks differ" % (len(differing), blocks))
    return problems


# A Sorn500's tones: 4096 bytes each, every word and float little-endian. Amp
# blocks at 0 and 256 hold the model id at +40, the type byte at +55 and
# twelve 20-byte entries from +56 (id, value, two floats, a word). A rewritten
# tone has, in each amp block, the value of its first drive knob entry
# (0x3F100003) taken along the model's curves, computed here in single
# precision: the value stored may be one unit in the last place from a
# translation in which each single-precision value on the way (the point on
# the source curve, its level in a log pair) is one unit in the last place
# either way, since a unit of the level spans several of a steep curve's
# position; crossing 1.2.3, a block of
# type 6 then has its five entries from +176 set to the reset parameters and
# type 11. The tones after those rewritten are as they were.

J5_AMP_BLOCKS = (0, 256)
J5_DRIVE_ID = 0x3F100003
J5_RESET_IDS = (0x3F100007, 0x3F100008, 0x3F100009, 0x3F10000A, 0x3F10000B)
J5_HALF_LEVEL_MODELS = (0x70008, 0x7000B, 0x70015, 0x70017, 0x70019)


def j5_rewritten(tone, direction, reset):
    """The tone rewritten, and the offsets of the drive values translated with the values they may hold."""
    tone = bytearray(tone)
    translated = {}
    for start in J5_AMP_BLOCKS:
        model = int.from_bytes(tone[start + 40:start + 44], "little")
        curves = PAIRED_MODELS.get(model, model)
        if direction != "none" and curves in DRIVE_CURVES:
            for entry in range(12):
                at = start + 56 + 20 * entry
                if int.from_bytes(tone[at:at + 4], "little") == J5_DRIVE_ID:
                    value = struct.unpack("<f", tone[at + 4:at + 8])[0]
                    up = direction == "up"
                    tone[at + 4:at + 8] = struct.pack("<f", translate_drive(value, curves, up))
                    translated[at + 4] = translations_within_an_ulp(value, curves, up)
                    break
        if reset and tone[start + 55] == 6:
            for index, ident in enumerate(J5_RESET_IDS):
                level = 1.0 if index == 4 and model not in J5_HALF_LEVEL_MODELS else 0.5
                at = start + 176 + 20 * index
                tone[at:at + 20] = struct.pack("<I3fI", ident, level, level, level, 0)
                translated.pop(at + 4, None)
            tone[start + 55] = 11
    return bytes(tone), translated


def ulps_apart(first, second):
    """How many single-precision steps lie between two floats' bit patterns."""
    def ordered(raw):
        bits = int.from_bytes(raw, "little")
        return bits if bits < 0x80000000 else -(bits & 0x7FFFFFFF)
    return abs(ordered(first) - ordered(second))


def check_j5_tones(truth_folder, entry, dump_folder, where):
    direction = field(entry, "direction", str, where)
    if direction not in ("up", "down", "none"):
        raise Unreadable("%s: j5_tones direction \"%s\" is not up, down or none" % (where, direction))
    reset = field(entry, "reset", bool, where)
    rewritten = field(entry, "rewritten", int, where)
    start = truth_content(truth_folder, entry, where + ": the starting tones")
    held = read_bytes(os.path.join(dump_folder, "tones.bin"))
    if len(held) != len(start):
        return ["tones: the memory holds %d of its %d bytes" % (len(held), len(start))]
    problems = []
    for number, at in enumerate(range(0, len(start), SI_TONE_BLOCK_BYTES)):
        was = start[at:at + SI_TONE_BLOCK_BYTES]
        want, translated = j5_rewritten(was, direction, reset) if number < rewritten else (was, {})
        got = held[at:at + SI_TONE_BLOCK_BYTES]
        differing = [i for i in range(len(want)) if got[i] != want[i]]
        loose = [i for i in differing if any(value <= i < value + 4 for value in translated)]
        if len(loose) == len(differing) and all(
                any(ulps_apart(got[v:v + 4], struct.pack("<f", near)) <= 1 for near in nears)
                for v, nears in translated.items()):
            continue
        bank, slot = divmod(number, 64)
        first = differing[0]
        problems.append("tone (bank %d, %d)%s: differs from byte %d on (%s, expected %s)" %
                        (bank, slot, " rewritten" if number < rewritten else "", first,
                         got[first:first + 8].hex(), want[first:first + 8].hex()))
    if len(problems) > 8:
        problems = problems[:8] + ["tones: %d tones differ" % len(problems)]
    return problems


DEVICE_CHECKS = {"pianetta": check_pianetta, "osmar": check_osmar, "secure-element": check_secure_element,
                 "lyrant-guitar": check_lyrant, "si-nodes": check_si_nodes}


# --- The wireless units ----------------------------------------------------------
#
# A truth with "device": "wl-r63" or "arclink-r19" (tools/gen_wireless_fixture.py
# --unit): "memories" maps the suffix of each of the model's dump files
# (DUMP/<stem>.<suffix>, the stem given as "dump_stem") to the truth file it
# must equal, with its SHA-256. A memory the unit never wrote is a problem,
# not unreadable input. Both FPGA passes must hold the same bytes, and the
# unit's display must not end on the programming error message.

WIRELESS_ERROR_LINE = "  PROGRAMMING   |     ERROR      "


def check_wireless(truth_folder, truth, dump_folder):
    where = os.path.join(truth_folder, "manifest.json")
    stem = os.path.join(dump_folder, field(truth, "dump_stem", str, where))
    problems = []
    held = {}
    for suffix, entry in sorted(field(truth, "memories", dict, where).items()):
        expected = truth_content(truth_folder, entry, where + ": memory " + suffix)
        path = "%s.%s" % (stem, suffix)
        if not os.path.exists(path):
            problems.append("%s: the unit never wrote it (%s is missing)" % (suffix, path))
            continue
        held[suffix] = read_bytes(path)
        problems += compare(suffix, expected, held[suffix], "the unit's " + suffix)
    if "fpga1" in held and "fpga2" in held and held["fpga1"] != held["fpga2"]:
        problems.append("fpga: the second pass does not hold what the first wrote")
    display = stem + ".display"
    if os.path.exists(display):
        lines = read_bytes(display).decode("latin-1").splitlines()
        if lines and lines[-1] == WIRELESS_ERROR_LINE:
            problems.append("display: the unit's last message is the programming error")
    return problems


DEVICE_CHECKS.update({"wl-r63": check_wireless, "arclink-r19": check_wireless})


# --- The ZR-base devices' flash ---------------------------------------------------
#
# A truth with "device": "zr-flash" (tools/gen_zr_fixture.py, the code images):
# DUMP holds the device's flash.bin (512 KiB), its manifest and its event log.
# Each segment of the truth's memory map must hold what its "expect" says: a
# written one the image's bytes at its address, an empty one 0xFF throughout
# (it was erased though nothing is stored in it), an untouched one the
# pre-state; every other byte the truth's flash (where an erase cleared the
# rest of a segment's sector, 0xFF; elsewhere the pre-state). From the event
# log: every data message stored into flash erased earlier in the run (a
# write without its erase; a message lost to a reboot stores nothing), no
# message refused, exactly "erases_lost" erases
# dropped by the device, and with "sent": false no flash message at all (test
# mode, address, erase, data).

ZR_FLASH_MESSAGES = ("test-mode", "address", "erase", "data")


def zr_truth(truth_folder, truth, where):
    contents = {}
    for key in ("flash", "pre_state", "image"):
        contents[key] = truth_content(truth_folder, field(truth, key, dict, where), where + ": " + key)
    if len(contents["flash"]) != len(contents["pre_state"]):
        raise Unreadable("%s: the flash and the pre-state differ in size" % where)
    segments = []
    for segment in field(truth, "segments", list, where):
        address = field(segment, "address", int, where + ": a segment")
        length = field(segment, "length", int, where + ": a segment")
        expect = field(segment, "expect", str, where + ": a segment")
        source = {"written": contents["image"], "untouched": contents["pre_state"],
                  "empty": b"\xFF" * (address + length)}.get(expect)
        if source is None:
            raise Unreadable("%s: segment 0x%x expects \"%s\", not written, empty or untouched" %
                             (where, address, expect))
        if address < 0 or length <= 0 or address + length > len(contents["flash"]) or \
                address + length > len(source):
            raise Unreadable("%s: segment 0x%x lies outside the flash or the image" % (where, address))
        expected = source[address:address + length]
        if contents["flash"][address:address + length] != expected:
            raise Unreadable("%s: segment 0x%x is not %s in the truth's flash" % (where, address, expect))
        if expect == "empty" and contents["pre_state"][address:address + length] == expected:
            raise Unreadable("%s: segment 0x%x reads erased before the update: its erase cannot show" %
                             (where, address))
        segments.append((address, length, expect, expected))
    return contents["flash"], segments


def check_zr_events(truth, where, events):
    problems = []
    incoming = [e for e in events if e.get("dir") == "in"]
    if not field(truth, "sent", bool, where):
        sent = [e for e in incoming if e.get("op") in ZR_FLASH_MESSAGES]
        if sent:
            problems.append("flash messages: %d received, the first %s, expected none" % (len(sent), sent[0]["op"]))
    erased = []
    for event in incoming:
        if event.get("op") == "erase" and not event.get("lost") and "refused" not in event:
            if not (is_int(event.get("address")) and is_int(event.get("length"))):
                raise Unreadable("an erase event without its sector's address and length")
            erased.append((event["address"], event["length"]))
        elif event.get("op") == "data" and "refused" not in event and not event.get("rebooted"):
            address, words = event.get("address"), event.get("words")
            if not (is_int(address) and is_int(words)):
                raise Unreadable("a stored data message without its address and word count")
            if not any(start <= address and address + 2 * words <= start + length for start, length in erased):
                problems.append("data message %s: stored at 0x%x, in flash not erased before it" %
                                (event.get("number", "?"), address))
                break
    refused = [e for e in incoming if "refused" in e]
    if refused:
        problems.append("%d messages were refused, the first (%s) as %s" %
                        (len(refused), refused[0].get("op"), refused[0]["refused"]))
    lost = sum(1 for e in incoming if e.get("op") == "erase" and e.get("lost"))
    expected_lost = field(truth, "erases_lost", int, where)
    if lost != expected_lost:
        problems.append("erases lost: the device dropped %d, expected %d" % (lost, expected_lost))
    return problems


def check_zr_flash(truth_folder, truth, dump_folder):
    where = os.path.join(truth_folder, "manifest.json")
    expected, segments = zr_truth(truth_folder, truth, where)
    events, problems = device_dump(dump_folder, "zr-flash")
    flash = read_bytes(os.path.join(dump_folder, "flash.bin"))
    if len(flash) != len(expected):
        return ["flash: the device holds %d bytes, the truth %d" % (len(flash), len(expected))] + problems
    outside_found, outside_expected = bytearray(flash), bytearray(expected)
    found = []
    for address, length, expect, content in segments:
        found += compare("segment 0x%x (%s)" % (address, expect), content, flash[address:address + length],
                         "the flash")
        outside_found[address:address + length] = content
        outside_expected[address:address + length] = content
    return found + compare("flash outside the segments", bytes(outside_expected), bytes(outside_found),
                           "the flash") + problems + check_zr_events(truth, where, events)


DEVICE_CHECKS["zr-flash"] = check_zr_flash


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[2:]))
    parser.add_argument("truth", help="the truth folder of the fixture")
    parser.add_argument("dump", help="the device's dump folder")
    parser.add_argument("--expect", choices=("intact", "incomplete"), default="intact",
                        help="the verdict that passes (default intact)")
    parser.add_argument("--carry-over", choices=("whole", "partial"), default="whole",
                        help="a floor unit's patches: all carried over, or each carried over or as it was")
    args = parser.parse_args(argv)
    try:
        notes = []
        problems = check(args.truth, args.dump, args.carry_over == "partial", notes)
    except Unreadable as error:
        print("check_fw_dump.py: cannot read: %s" % error, file=sys.stderr)
        return 2
    for line in problems + notes:
        print(line)
    intact = not problems
    print("intact" if intact else "not intact: %d problems" % len(problems))
    return 0 if intact == (args.expect == "intact") else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
