#!/usr/bin/env python3
"""Writes tone files, bundles, collections and MIDI mapping bodies from a JSON
description, for tests, fuzz seeds and benchmarks.

    make_tone_files.py DESCRIPTION.json --out FILE [fault switches]
    make_tone_files.py --library N --seed S --out FILE [--product P --version V]
    make_tone_files.py --batch LIST

--batch runs one line of LIST after the other, each line holding the
arguments of one run (split as a shell would; "#" starts a comment line).

Writes FILE and, beside it, FILE.content: a listing of what a reader takes from
the file, so that checkers compare content without reading the format.

Formats (IFF, every number big-endian; a chunk is a 4-character id, a 32-bit
size and its data, with one zero pad byte after data of odd size):
  tone     FORM "QvPA" (full tone), "QvFS" (effects setup) or "QvAS" (amp setup):
           "PINF" 76 bytes: file version, product id, name as 32 UTF-16 units
                  (at most 31, the rest 0), product version
           LIST "PATC": one LIST "MODL" per slot, each with "MINF" (12 bytes:
                  model id, slot id, variant, visible, link id, enabled) and
                  one "PARM" (12 bytes: parameter id, value type, value bits)
                  per parameter
           LIST "UNFO" with UTF-16 texts (or LIST "INFO" with 8-bit texts)
           "MIDM" the MIDI mapping body (left out when "midm" is null)
  bundle   FORM "QvBA" (collection "QvCO"): "HEAD" (product id), one LIST
           "BANK" (collection "FLDR") per bank holding "BINF" (68 bytes: bank
           number, name as 32 UTF-16 units) and one tone form per slot (an
           empty slot is a FORM "QvPA" of size 4), then LIST "UNFO" with
           "ICMT" when there is a comment (or LIST "INFO" with 8-bit "ICMT")
  midm     the MIDI mapping body alone: "QvME", version, count, 0, then one
           104-byte record per mapping: template bytes, minimum, maximum,
           third, type, target words 0-3, a zero word, target words 4-19

Description (JSON; numbers may be given as "0x..." strings):
  {"kind": "tone", "form": "QvPA", "file_version": 3, "product_id": "0x30005",
   "product_version": "0x02050000", "name": "Lead",
   "slots": [{"slot": "0x30000", "model": "0x20001", "variant": 0,
              "enabled": true, "visible": true, "link": 0,
              "params": [{"id": "0x3F000001", "type": 0, "value": 5},
                         {"id": "0x3F000002", "type": 1, "value": 0.5}]}],
   "text_list": "UNFO" or "INFO",
   "texts": {"ICMT": "a comment", "IDAT": "1700000000"}
            (INFO texts may be {"text": "...", "encoding": "mac_roman"};
            the default encoding is utf-8; at most 254 bytes),
   "midm": {"version": 2, "mappings": [
              {"template": [176, 7, 0, 0], "type": 2, "min": 0, "max": 127,
               "third": 0, "tone": 1, "targets": [20 words]}]}}
  Slots are written in ascending slot id whatever the order given; a slot
  may give "visible_byte" (0-255, the MINF visible byte as stored) instead of
  "visible"; a parameter may give "bits" (the value word as stored) instead
  of "value".
  A mapping's bounds are integers for type 0 and floats (stored as their bits)
  for any other type; "words": [min, max, third] gives the stored words as
  they stand. "tone" replaces target word 3. Texts are written in the tone
  file's tag order whatever the order given. Without "IDAT" the tone gets
  "1700000000"; "texts" with "IDAT": null leaves it out.
  {"kind": "bundle" or "collection", "product_id": ..., "comment": "..." or
   absent, "text_list": "UNFO" or "INFO", "banks": [{"number": 0, "name":
   "Tones", "slots": [TONE or null for an empty slot, ...]}]}
  {"kind": "midm", "version": 2, "mappings": [...]}

Fault switches (a tone fault applies to the first tone of a bundle; a switch
whose target the description lacks, or that does not apply to its kind, is
refused with exit status 2; a "midm" description takes only --midm-count-beyond,
--cut-at and --trailing-bytes):
  --size-past-end            the top FORM's size reaches 100 bytes past the end
                             of the file (trailing bytes included)
  --cut-at N                 the file ends after N bytes (0 <= N < its length)
  --short-chunk ID           the first PINF, MINF or PARM is 4 bytes short
  --duplicate-modl           a second MODL for the first slot follows the first,
                             with model id + 1 and no parameters
  --midm-count-beyond        the MIDM count is one more than its records
  --odd-icmt                 ICMT gets one more byte (an odd size): a tone's
                             ICMT text, or in a bundle its comment only
  --bank-past-parent         (bundle) the first bank list's size reaches 4
                             bytes past the bundle form
  --slot-form-past-parent    (bundle) the first non-empty slot form's size
                             reaches 4 bytes past its bank list
  --form-size-below-4        a tone file's FORM, or a bundle's first slot form,
                             has size 2 (data "Qv")
  --lone-surrogate           a lone high surrogate (0xD800) after the first
                             character of the tone name; in a bundle bank 0's
                             name only
  --trailing-bytes N         N zero bytes after the top FORM

Listing (UTF-8; one record per line, fields as key=value, texts as JSON strings,
numbers in hexadecimal with 8 digits unless named otherwise):
  tone form=QvPA type=0x00400005 file_version=3 product=0x.. version=0x..
       name="..."
  slot id=0x.. model=0x.. variant=N enabled=0|1 visible=0|1 link=N
  param slot=0x.. id=0x.. type=N bits=0x..
  text id=ICMT value="..."
  midm version=N mappings=N           (absent: "midm absent")
  mapping index=N template=0x.. type=N min=0x.. max=0x.. third=0x..
          targets=0x..,... (20 words)
  bundle form=QvBA type=0x00410001 product=0x..  (collection: QvCO 0x00410002)
  bank index=N number=N name="..." slots=N
  entry bank=N slot=N empty|tone
  @B/S <tone line>                    a line of the tone in bank B, slot S
  chunk at=N end=N id=ID size=N [type=TYPE]   every chunk and container head,
                                      in file order (offsets in decimal)
  fault NAME[=VALUE]                  a fault switch that was used
The content is what a reader takes by the format's rules: the first MODL of a
slot wins, model 0x3E000000 is taken as 0x3E700000, visible is set when bit 0
of the visible byte is set or the slot is enabled, names are cut to 31 units,
an odd last text byte is ignored, a lone surrogate reads as U+FFFD, an 8-bit text is UTF-8 when it is valid
UTF-8 and Mac Roman otherwise, a MIDM of version 1 holds no mappings. A
document's own fix-ups after loading are not applied.
"""
import argparse
import json
import random
import shlex
import struct
import sys

FORM_TYPES = {"QvPA": 0x400005, "QvFS": 0x400002, "QvAS": 0x400003}
BUNDLE_TYPES = {"bundle": ("QvBA", "BANK", 0x410001), "collection": ("QvCO", "FLDR", 0x410002)}
# Text chunk ids in the order a tone writes them.
TEXT_IDS = ("ISTL", "ISST", "IBND", "IGTR", "ISNG", "IPUS", "IPUP", "ICMT", "IDAT", "IAMP",
            "IAUT", "IAPP", "IAPV", "IINS", "IRAT", "ILOC")
DEFAULT_IDAT = "1700000000"
INFO_LIMIT = 254
NAME_UNITS = 31
TARGET_WORDS = 20
TONE_WORD = 3
LONE_SURROGATE = 0xD800
OLD_SYSTEM_MODEL = 0x3E000000
SYSTEM_MODEL = 0x3E700000

# The ZR-family slots a library tone fills (0x30002 is left out, as in device tones).
ZR_SLOTS = (0x10000, 0x20000, 0x20001, 0x20002, 0x20003, 0x20004, 0x20005, 0x20006, 0x30000,
            0x30001, 0x30003, 0x30004, 0x50000, 0x50001, 0x50002, 0x50003, 0x50004, 0x50005)
# Slots a ZR tone always has enabled after loading.
ZR_ENABLED_SLOTS = (0x20001, 0x50002, 0x30001)
LIBRARY_BANKS = (("Tones", 128), ("Amp Setups", 107), ("FX Setups", None))

# The fault switches the listing names, and those each kind of description
# has a target for (--trailing-bytes applies to every kind).
FAULT_SWITCHES = ("size_past_end", "cut_at", "short_chunk", "duplicate_modl", "midm_count_beyond", "odd_icmt",
                  "bank_past_parent", "slot_form_past_parent", "form_size_below_4", "lone_surrogate")
KIND_SWITCHES = {
    "tone": ("size_past_end", "cut_at", "short_chunk", "duplicate_modl", "midm_count_beyond", "odd_icmt",
             "form_size_below_4", "lone_surrogate"),
    "bundle": FAULT_SWITCHES,
    "collection": FAULT_SWITCHES,
    "midm": ("midm_count_beyond", "cut_at"),
}
# Switches that go to the first tone of a bundle.
TONE_FAULTS = ("short_chunk", "duplicate_modl", "midm_count_beyond")
# Switches whose target in a bundle is the bundle's own (comment, bank 0's
# name), not its first tone's.
BUNDLE_LEVEL_FAULTS = ("odd_icmt", "lone_surrogate")


def number(value):
    """An integer from a JSON number or a "0x..." / decimal string."""
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, int):
        return value
    if isinstance(value, str):
        return int(value, 0)
    raise ValueError(f"not an integer: {value!r}")


def word(value):
    return struct.pack(">I", number(value) & 0xFFFFFFFF)


def float_bits(value):
    return struct.unpack(">I", struct.pack(">f", float(value)))[0]


def hex8(value):
    return f"0x{value & 0xFFFFFFFF:08X}"


def quoted(text):
    return json.dumps(text, ensure_ascii=False)


def utf16_units(text):
    """UTF-16 code units of a text; a lone surrogate in it stays one unit."""
    units = []
    for ch in text:
        code = ord(ch)
        if code > 0xFFFF:
            code -= 0x10000
            units += [0xD800 | (code >> 10), 0xDC00 | (code & 0x3FF)]
        else:
            units.append(code)
    return units


def units_text(units):
    """The text a reader makes of UTF-16 units: pairs joined, lone surrogates as U+FFFD."""
    out = []
    i = 0
    while i < len(units):
        unit = units[i]
        if 0xD800 <= unit < 0xDC00 and i + 1 < len(units) and 0xDC00 <= units[i + 1] < 0xE000:
            out.append(chr(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00)))
            i += 2
            continue
        out.append("\uFFFD" if 0xD800 <= unit < 0xE000 else chr(unit))
        i += 1
    return "".join(out)


def units_bytes(units):
    return b"".join(struct.pack(">H", unit) for unit in units)


def legacy_text(data):
    """An 8-bit text as a reader takes it: UTF-8 when valid, else Mac Roman."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("mac_roman")


class Chunk:
    """A chunk with data; size is the size field when it must lie."""

    def __init__(self, ident, data, size=None):
        self.ident, self.data, self.size = ident, data, size


class Container:
    """A FORM or LIST with its children; size and raw data may be forced by a fault."""

    def __init__(self, ident, form_type, children):
        self.ident, self.form_type, self.children = ident, form_type, children
        self.size = None
        self.size_extra = 0


def encode(node, offset, heads):
    """The bytes of a node at offset; appends a chunk line for every head."""
    if isinstance(node, Chunk):
        size = len(node.data) if node.size is None else node.size
        heads.append((offset, offset + 8 + size, node.ident, size, None))
        body = node.data + (b"\0" if len(node.data) % 2 else b"")
        return node.ident.encode("ascii") + struct.pack(">I", size) + body
    line = len(heads)
    heads.append(None)
    body = node.form_type.encode("ascii")
    for child in node.children:
        body += encode(child, offset + 8 + len(body), heads)
    size = len(body) + node.size_extra if node.size is None else node.size
    heads[line] = (offset, offset + 8 + size, node.ident, size, node.form_type)
    return node.ident.encode("ascii") + struct.pack(">I", size) + body


def used(args, switch):
    return getattr(args, switch) not in (None, False)


class Faults:
    """The fault switches; the tone faults go to the first tone written only,
    and in a bundle without the switches that target the bundle itself."""

    def __init__(self, args, in_bundle):
        self.args = args
        self.in_bundle = in_bundle
        self.tone_taken = False

    def __getattr__(self, name):
        return getattr(self.args, name)

    def take_tone(self):
        """The switches for the next tone: the first gets them, later ones none."""
        if self.tone_taken:
            return None
        self.tone_taken = True
        if not self.in_bundle:
            return self.args
        tone_args = argparse.Namespace(**vars(self.args))
        for switch in BUNDLE_LEVEL_FAULTS:
            setattr(tone_args, switch, False)
        return tone_args


def mapping_record(mapping):
    template = bytes(mapping.get("template", [0, 0, 0, 0]))
    if len(template) != 4:
        raise ValueError("a mapping template has 4 bytes")
    kind = number(mapping.get("type", 0))
    if "words" in mapping:
        bounds = [number(w) & 0xFFFFFFFF for w in mapping["words"]]
    elif kind == 0:
        bounds = [number(mapping.get(k, d)) & 0xFFFFFFFF for k, d in (("min", 0), ("max", 1), ("third", 0))]
    else:
        bounds = [float_bits(mapping.get(k, d)) for k, d in (("min", 0), ("max", 1), ("third", 0))]
    targets = [number(w) & 0xFFFFFFFF for w in mapping.get("targets", [0] * TARGET_WORDS)]
    if len(targets) != TARGET_WORDS:
        raise ValueError("a mapping has 20 target words")
    if "tone" in mapping:
        targets[TONE_WORD] = number(mapping["tone"]) & 0xFFFFFFFF
    record = (template + b"".join(struct.pack(">I", w) for w in bounds) + struct.pack(">I", kind)
              + b"".join(struct.pack(">I", w) for w in targets[:4]) + b"\0\0\0\0"
              + b"".join(struct.pack(">I", w) for w in targets[4:]))
    line = (f"template=0x{template.hex().upper()} type={kind} min={hex8(bounds[0])} max={hex8(bounds[1])}"
            f" third={hex8(bounds[2])} targets={','.join(hex8(w) for w in targets)}")
    return record, line


def midm_body(description, count_beyond=False):
    """The MIDM body and its listing lines."""
    version = number(description.get("version", 2))
    mappings = description.get("mappings", [])
    records = [mapping_record(m) for m in mappings]
    count = len(records) + (1 if count_beyond else 0)
    body = b"QvME" + struct.pack(">III", version, count, 0) + b"".join(r for r, _ in records)
    if version == 1:
        return body, ["midm version=1 mappings=0"]
    lines = [f"midm version={version} mappings={len(records)}"]
    lines += [f"mapping index={i} {line}" for i, (_, line) in enumerate(records)]
    return body, lines


def name_units(name, lone_surrogate):
    units = utf16_units(name)
    if lone_surrogate:
        units.insert(min(1, len(units)), LONE_SURROGATE)
    return units[:NAME_UNITS]


def text_chunks(texts, text_list, odd_icmt):
    """The text list container and its listing lines, in tag order."""
    chunks, lines = [], []
    for ident in TEXT_IDS:
        value = texts.get(ident)
        if value is None:
            continue
        if text_list == "INFO":
            if isinstance(value, dict):
                data = value["text"].encode(value.get("encoding", "utf-8"))
            else:
                data = value.encode("utf-8")
            shown = legacy_text(data)
        else:
            units = utf16_units(value)
            data = units_bytes(units)
            shown = units_text(units)
        if ident == "ICMT" and odd_icmt:
            data += b"!"
            if text_list == "INFO":
                shown = legacy_text(data)
        if text_list == "INFO" and len(data) > INFO_LIMIT:
            raise ValueError(f"an 8-bit text holds at most {INFO_LIMIT} bytes")
        chunks.append(Chunk(ident, data))
        lines.append(f"text id={ident} value={quoted(shown)}")
    if odd_icmt and "ICMT" not in texts:
        raise ValueError("--odd-icmt needs an ICMT text")
    return Container("LIST", text_list, chunks), lines


def tone_form(tone, faults):
    """A tone's FORM container and its listing lines."""
    form = tone.get("form", "QvPA")
    if form not in FORM_TYPES:
        raise ValueError(f"unknown tone form {form}")
    name = name_units(tone.get("name", ""), faults and faults.lone_surrogate)
    product = number(tone.get("product_id", 0x30005))
    version = number(tone.get("product_version", 0x02050000))
    file_version = number(tone.get("file_version", 3))
    pinf = word(file_version) + word(product) + units_bytes(name + [0] * (32 - len(name))) + word(version)
    lines = [f"tone form={form} type={hex8(FORM_TYPES[form])} file_version={file_version} product={hex8(product)}"
             f" version={hex8(version)} name={quoted(units_text(name))}"]
    short = faults.short_chunk if faults else None

    def record(ident, data):
        nonlocal short
        if short == ident:
            short = None
            return Chunk(ident, data[:-4])
        return Chunk(ident, data)

    modls, listed = [], set()
    # In ascending slot id, as the format has them; a stable sort keeps
    # slots given twice in their order.
    for slot in sorted(tone.get("slots", []), key=lambda s: number(s["slot"])):
        slot_id = number(slot["slot"])
        model = number(slot.get("model", 0x7FFFFFFF))
        variant = number(slot.get("variant", 0))
        enabled = bool(slot.get("enabled", False))
        if "visible_byte" in slot:
            visible_byte = number(slot["visible_byte"])
            if not 0 <= visible_byte <= 0xFF:
                raise ValueError("a visible byte is 0 to 255")
        else:
            visible_byte = int(bool(slot.get("visible", False)) or enabled)
        visible = bool(visible_byte & 1) or enabled
        link = number(slot.get("link", 0))
        minf = word(model) + word(slot_id) + bytes([variant, visible_byte, link, int(enabled)])
        children = [record("MINF", minf)]
        params = []
        for param in slot.get("params", []):
            kind = number(param.get("type", 0))
            if "bits" in param:
                bits = number(param["bits"]) & 0xFFFFFFFF
            elif kind == 1:
                bits = float_bits(param["value"])
            else:
                bits = number(param["value"]) & 0xFFFFFFFF
            children.append(record("PARM", word(param["id"]) + word(kind) + word(bits)))
            params.append(f"param slot={hex8(slot_id)} id={hex8(number(param['id']))} type={kind} bits={hex8(bits)}")
        modls.append(Container("LIST", "MODL", children))
        if slot_id not in listed:
            listed.add(slot_id)
            shown_model = SYSTEM_MODEL if model == OLD_SYSTEM_MODEL else model
            lines.append(f"slot id={hex8(slot_id)} model={hex8(shown_model)} variant={variant} enabled={int(enabled)}"
                         f" visible={int(visible)} link={link}")
            lines += params
        if faults and faults.duplicate_modl and len(modls) == 1:
            again = word(model + 1) + word(slot_id) + bytes([variant, visible_byte, link, int(enabled)])
            modls.append(Container("LIST", "MODL", [Chunk("MINF", again)]))
    if faults and faults.duplicate_modl and not modls:
        raise ValueError("--duplicate-modl needs a slot")

    texts = dict(tone.get("texts", {}))
    texts.setdefault("IDAT", DEFAULT_IDAT)
    text_list, text_lines = text_chunks(texts, tone.get("text_list", "UNFO"), faults and faults.odd_icmt)
    lines += text_lines
    children = [record("PINF", pinf), Container("LIST", "PATC", modls), text_list]
    if tone.get("midm", {}) is None:
        if faults and faults.midm_count_beyond:
            raise ValueError("--midm-count-beyond needs a MIDM chunk")
        lines.append("midm absent")
    else:
        body, midm_lines = midm_body(tone.get("midm", {}), faults and faults.midm_count_beyond)
        children.append(Chunk("MIDM", body))
        lines += midm_lines
    if short is not None:
        raise ValueError(f"--short-chunk {short}: the tone has no such chunk")
    return Container("FORM", form, children), lines


def bundle_form(bundle, faults):
    kind = bundle.get("kind", "bundle")
    form, bank_type, code = BUNDLE_TYPES[kind]
    product = number(bundle.get("product_id", 0))
    lines = [f"bundle form={form} type={hex8(code)} product={hex8(product)}"]
    children = [Chunk("HEAD", word(product))]
    slot_form_done = below_4_done = False
    for index, bank in enumerate(bundle.get("banks", [])):
        units = name_units(bank.get("name", ""), faults.lone_surrogate and index == 0)
        bank_number = number(bank.get("number", index))
        binf = word(bank_number) + units_bytes(units + [0] * (32 - len(units)))
        slots = bank.get("slots", [])
        lines.append(f"bank index={index} number={bank_number} name={quoted(units_text(units))} slots={len(slots)}")
        bank_children = [Chunk("BINF", binf)]
        for slot_index, tone in enumerate(slots):
            if tone is None:
                bank_children.append(Container("FORM", "QvPA", []))
                lines.append(f"entry bank={index} slot={slot_index} empty")
                continue
            lines.append(f"entry bank={index} slot={slot_index} tone")
            if faults.form_size_below_4 and not below_4_done:
                below_4_done = True
                bad = Chunk("FORM", b"Qv")
                bank_children.append(bad)
                continue
            tone_faults = faults.take_tone()
            node, tone_lines = tone_form(tone, tone_faults)
            if faults.slot_form_past_parent and not slot_form_done:
                slot_form_done = True
                node.past_parent = True
            bank_children.append(node)
            lines += [f"@{index}/{slot_index} {line}" for line in tone_lines]
        children.append(Container("LIST", bank_type, bank_children))
    if not faults.tone_taken:
        for switch in TONE_FAULTS:
            if used(faults.args, switch):
                raise ValueError(f"--{switch.replace('_', '-')} needs a tone")
    if faults.form_size_below_4 and not below_4_done:
        raise ValueError("--form-size-below-4 needs a tone")
    if faults.lone_surrogate and not bundle.get("banks"):
        raise ValueError("--lone-surrogate needs a bank")
    comment = bundle.get("comment")
    text_list = bundle.get("text_list", "UNFO")
    if comment is None:
        if faults.odd_icmt:
            raise ValueError("--odd-icmt needs a comment")
        children.append(Container("LIST", text_list, []))
    else:
        container, text_lines = text_chunks({"ICMT": comment}, text_list, faults.odd_icmt)
        children.append(container)
        lines += text_lines
    return Container("FORM", form, children), lines


def place_slot_form_past_parent(top):
    """Makes the marked slot form's size reach 4 bytes past its bank list."""
    for bank in top.children:
        if not isinstance(bank, Container):
            continue
        after = 0
        for child in reversed(bank.children):
            if getattr(child, "past_parent", False):
                child.size_extra = after + 4
                return
            after += len(encode(child, 0, []))
    raise ValueError("--slot-form-past-parent needs a tone in a bank")


def library(count, seed, product, version):
    """A bundle description of count ZR full tones in the three banks."""
    rng = random.Random(seed)
    banks, left = [], count
    for number_, (name, room) in enumerate(LIBRARY_BANKS):
        take = left if room is None else min(left, room)
        left -= take
        banks.append({"number": number_, "name": name,
                      "slots": [library_tone(rng, product, version, f"{name[:3]} {i + 1:03d}") for i in range(take)]})
    return {"kind": "bundle", "product_id": product, "comment": f"Library of {count} tones", "banks": banks}


def library_model(rng, slot):
    """A model id of the right kind for a ZR slot."""
    if slot == 0x10000:
        return SYSTEM_MODEL
    if slot == 0x30000:
        return 0x00020000 | rng.randint(0, 40)
    if slot == 0x30001:
        return 0x01020000 | rng.randint(0, 20)
    return 0x02000000 | rng.choice((0x00, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0A)) << 16 | rng.randint(0, 12)


def library_tone(rng, product, version, name):
    slots = []
    for slot in ZR_SLOTS:
        enabled = slot in ZR_ENABLED_SLOTS or rng.random() < 0.6
        params = []
        for index in range(rng.randint(3, 10)):
            if rng.random() < 0.5:
                params.append({"id": 0x3F000000 | index, "type": 0, "value": rng.randint(0, 127)})
            else:
                params.append({"id": 0x3F100000 | index, "type": 1, "value": rng.randint(0, 1000) / 8})
        model = library_model(rng, slot)
        slots.append({"slot": slot, "model": model, "variant": rng.randint(0, 3), "enabled": enabled,
                      "visible": enabled or rng.random() < 0.5, "link": rng.randint(0, 2), "params": params})
    mappings = [{"template": [0xB0, rng.randint(0, 127), 0, 0], "type": rng.choice((0, 1)), "min": 0, "max": 127,
                 "tone": 0, "targets": [rng.randint(0, 0xFFFF) for _ in range(TARGET_WORDS)]}
                for _ in range(rng.randint(0, 2))]
    return {"kind": "tone", "form": "QvPA", "product_id": product, "product_version": version, "name": name,
            "slots": slots, "texts": {"IDAT": DEFAULT_IDAT}, "midm": {"version": 2, "mappings": mappings}}


def build(description, args):
    """The file's bytes and listing lines, the fault switches applied."""
    kind = description.get("kind", "tone")
    if kind not in KIND_SWITCHES:
        raise ValueError(f"unknown kind {kind}")
    for switch in FAULT_SWITCHES:
        if used(args, switch) and switch not in KIND_SWITCHES[kind]:
            raise ValueError(f"--{switch.replace('_', '-')} does not apply to a {kind} description")
    if args.trailing_bytes < 0:
        raise ValueError("--trailing-bytes needs N >= 0")
    data, lines = encoded(description, kind, Faults(args, kind in BUNDLE_TYPES))
    if args.cut_at is not None:
        if not 0 <= args.cut_at < len(data):
            raise ValueError(f"--cut-at needs 0 <= N < {len(data)}, the file's length")
        data = data[:args.cut_at]
    for switch in FAULT_SWITCHES:
        value = getattr(args, switch)
        if value is True:
            lines.append(f"fault {switch.replace('_', '-')}")
        elif value not in (None, False):
            lines.append(f"fault {switch.replace('_', '-')}={value}")
    return data, lines


def encoded(description, kind, faults):
    """The uncut bytes and the content lines of a description."""
    args = faults.args
    if kind == "tone":
        top, lines = tone_form(description, faults.take_tone())
        if args.form_size_below_4:
            top.size = 2
    elif kind in BUNDLE_TYPES:
        top, lines = bundle_form(description, faults)
        if args.slot_form_past_parent:
            place_slot_form_past_parent(top)
        if args.bank_past_parent:
            banks = [c for c in top.children if isinstance(c, Container) and c.form_type in ("BANK", "FLDR")]
            if not banks:
                raise ValueError("--bank-past-parent needs a bank")
            banks[0].size_extra = sum(len(encode(c, 0, [])) for c in top.children[top.children.index(banks[0]) + 1:]) + 4
    else:
        body, lines = midm_body(description, args.midm_count_beyond)
        return body + b"\0" * args.trailing_bytes, lines
    heads = []
    data = encode(top, 0, heads) + b"\0" * args.trailing_bytes
    if args.size_past_end:
        size = len(data) - 8 + 100
        data = data[:4] + struct.pack(">I", size) + data[8:]
        heads[0] = (0, 8 + size, heads[0][2], size, heads[0][4])
    for at, end, ident, size, form_type in heads:
        lines.append(f"chunk at={at} end={end} id={ident} size={size}" + (f" type={form_type}" if form_type else ""))
    return data, lines


def run_batch(path):
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if line.strip() and not line.lstrip().startswith("#"):
                status = main(shlex.split(line))
                if status:
                    return status
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("description", nargs="?", help="the JSON description")
    parser.add_argument("--out", help="the file to write; the listing goes to OUT.content")
    parser.add_argument("--batch", metavar="LIST", help="one run per line of LIST")
    parser.add_argument("--library", type=int, metavar="N", help="a bundle of N ZR full tones")
    parser.add_argument("--seed", type=int, default=1, help="the library's seed (default 1)")
    parser.add_argument("--product", type=lambda t: int(t, 0), default=0x30005,
                        help="the library's product id (default 0x30005)")
    parser.add_argument("--version", type=lambda t: int(t, 0), default=0x02050000,
                        help="the library's product version (default 0x02050000, 2.05)")
    parser.add_argument("--size-past-end", action="store_true")
    parser.add_argument("--cut-at", type=int, metavar="N")
    parser.add_argument("--short-chunk", choices=("PINF", "MINF", "PARM"))
    parser.add_argument("--duplicate-modl", action="store_true")
    parser.add_argument("--midm-count-beyond", action="store_true")
    parser.add_argument("--odd-icmt", action="store_true")
    parser.add_argument("--bank-past-parent", action="store_true")
    parser.add_argument("--slot-form-past-parent", action="store_true")
    parser.add_argument("--form-size-below-4", action="store_true")
    parser.add_argument("--lone-surrogate", action="store_true")
    parser.add_argument("--trailing-bytes", type=int, default=0, metavar="N")
    args = parser.parse_args(argv)
    if args.batch is not None:
        return run_batch(args.batch)
    if args.out is None:
        parser.error("--out is needed")
    if (args.library is None) == (args.description is None):
        parser.error("give a description or --library N")
    if args.library is not None:
        description = library(args.library, args.seed, args.product, args.version)
    else:
        with open(args.description, encoding="utf-8") as source:
            description = json.load(source)
    try:
        data, lines = build(description, args)
    except (KeyError, ValueError) as error:
        print(f"make_tone_files.py: {error}", file=sys.stderr)
        return 2
    with open(args.out, "wb") as out:
        out.write(data)
    with open(args.out + ".content", "w", encoding="utf-8") as listing:
        listing.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
