#!/usr/bin/env python3
"""Checks what a simulated MIDI flash device stored against known content.

    check_fw_dump.py TRUTH DUMP [--expect intact|incomplete]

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
    (byte 5 = 0x5D): its update never switches modes.

Exit status: 0 intact, 1 with a report of what differs, 2 when the truth or
the dump cannot be read. With --expect incomplete the first two swap: a dump
that differs passes (its report is still printed) and an intact one fails.

A truth that names a "device" (the Pianetta keyboard, the Osmar amplifier,
a secure element's store, the Lyrant guitar) is checked against that
device's dump as its section below says.
"""
import argparse
import hashlib
import json
import os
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


def check(truth_folder, dump_folder):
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
# A truth with "device": "secure-element" (tools/gen_stelko_fixture.py): DUMP
# holds store.bin, the device's 64 KiB store after the update. Each region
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


DEVICE_CHECKS = {"pianetta": check_pianetta, "osmar": check_osmar, "secure-element": check_secure_element,
                 "lyrant-guitar": check_lyrant}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[2:]))
    parser.add_argument("truth", help="the truth folder of the fixture")
    parser.add_argument("dump", help="the device's dump folder")
    parser.add_argument("--expect", choices=("intact", "incomplete"), default="intact",
                        help="the verdict that passes (default intact)")
    args = parser.parse_args(argv)
    try:
        problems = check(args.truth, args.dump)
    except Unreadable as error:
        print("check_fw_dump.py: cannot read: %s" % error, file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    intact = not problems
    print("intact" if intact else "not intact: %d problems" % len(problems))
    return 0 if intact == (args.expect == "intact") else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
