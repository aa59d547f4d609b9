#!/usr/bin/env python3
"""Writes older tone files, librarian files holding oldest-generation tones,
71-byte raw oldest tones and their nibble dumps from a JSON description, for
tests, fuzz seeds and benchmarks.

    make_old_tones.py DESCRIPTION.json --out FILE [fault switches]
    make_old_tones.py --folder N --out DIR [--seed S]
    make_old_tones.py --entries N --out FILE [--seed S] [fault switches]
    make_old_tones.py --batch LIST

--folder N writes N older tone files DIR/tone_0001.cwt ... (each with its
listing); --entries N writes a librarian file of N tone entries. --batch runs
one line of LIST after the other, each line holding the arguments of one run
(split as a shell would; "#" starts a comment line).

Writes FILE and, beside it, FILE.content: a listing of the content, so that
checkers compare content without reading the format.

Formats:
  older tone file  IFF, big-endian words, a chunk of odd size followed by one
           zero pad byte that its size does not count:
           FORM "QvCW": "HEAD" (4 bytes: the head value), LIST "TONE" holding
           "AMP " (60 bytes: 15 words), "CAB " (8 bytes: model id, enabled),
           LIST "PRFX" and LIST "POFX" (each left out when null) of "EFX "
           chunks (model id, enabled, then parameter words; the chunk holds
           the first bytes of that 28-byte record by model: 0x2000001 16,
           0x2000000 12, 0x2020000 20, 0x2030000 28, 0x2030001 and 0x2030002
           24, 0x2030003 20, 0x2040000 28, 0x2040001 16, any other 28), then
           LIST "INFO" of 8-bit texts when there is one (tag order ISTL ISST
           IBND IGTR ISNG IPUS IPUP ICMT IDAT IAMP).
  librarian file   FORM "SSLB" of chunks without pad bytes: one "LENT" per
           entry, in the order given. An entry: byte 0 zero, byte 1 the kind,
           byte 2 the model id, byte 3 the sub-type, bytes 4-11 zero, then
           fields (type byte, length of 1 to 5 bytes of 7 bits each, most
           significant first, bit 7 set on all but the last, then the data)
           and a type 0 byte that ends the list.
  kel_raw  the 71 bytes of an oldest tone as the device keeps them: the words
           at 26 and 30 and the effect type's 16-bit fields big-endian.
  kel_dump the nibble dump: F0 00 3F 2A 01 01, byte 6 (the flag), a zero byte,
           when the flag is 0 one more zero byte, then 142 bytes, each tone
           byte as its high and then its low nibble, then F7: 152 bytes, or
           151 when the flag is nonzero.

Description (JSON; numbers may be given as "0x..." strings):
  {"kind": "cw", "head": 99,
   "amp": [15 words] (default: the file defaults 12, 1, 0, 0, 0.25, 0.25,
          0.4, 0.5, 0.4, 0.0, 0.5, 0x2010000, 0, 0.9, 0),
   "cab": [model id, enabled] (default [0x1000003, 1]),
   "prfx": [EFX, ...] or null, "pofx": [EFX, ...] or null (default: the
          default records of the noise gate and dynamics slots, and of the
          delay, modulation and reverb slots),
   "texts": {"ICMT": "a comment", "IDAT": "1700000000", ...} (default none;
          a text may be {"text": "...", "encoding": "mac_roman"}; at most 254
          bytes, no NUL)}
  EFX: {"model": "0x2040001", "enabled": 1, "params": [5 words]}
  A word is an integer (stored as it stands), a float (stored as its bits),
  "nan", "inf" or "-inf", or {"bits": "0x7FC00001"}.
  {"kind": "librarian", "entries": [ENTRY or CHUNK, ...]}
  ENTRY: {"kind": 42, "model": 0, "sub_type": 0,
          "fields": [{"type": 5, "data": "hex", "length_bytes": N}, ...],
          "tone": TONE (adds field 1, the 16 name bytes, and field 3,
                  bytes 0-54 of the tone, after the fields given),
          "end": false (no type 0 byte after the fields)}
    "length_bytes" (1 to 5) writes the length in that many bytes; the
    default is as few as it needs.
  CHUNK: {"chunk": "ABCD", "data": "hex"} another chunk between the entries.
  {"kind": "kel_raw", "tone": TONE}
  {"kind": "kel_dump", "flag": 0, "tone": TONE, "high_nibbles": [A, B]
   (bits 4-6 of the first and of the second byte of each pair, default 0)}
  TONE: {"name": "Kel Tone" (at most 16 bytes once UTF-8 encoded, padded
         with spaces), "effect_type": N (byte 46; bytes 47-54 then hold that
         type's defaults), "bytes": {"OFFSET": BYTE}, "u16": {"OFFSET": N},
         "u32": {"OFFSET": N}} (the rest as the tone's defaults: delay time
         100, bytes 34-37 10 0 0 0, 38 1, 39-43 10 10 30 23 26, 45 32,
         effect type 10; u16 and u32 values are written big-endian).

Fault switches (a switch that does not apply to the description's kind, or
whose target it lacks, is refused with exit status 2):
  --short-entry N          (librarian) a first entry of N bytes (1 to 12): the
                           start of a tone entry's head, kind 42, model 0,
                           sub-type 0
  --field-past-entry       (librarian) the first tone entry's field 3 length
                           is 200 more than its data
  --five-byte-length       (librarian) the first tone entry's field 3 length
                           is written in 5 bytes as 2^32 plus its length
  --lent-past-file         (librarian) the last LENT's size is 0x7FFFFFF0
  --tone-without-field-3   (librarian, two tone entries or more) an entry of
                           kind 42, model 0, sub-type 0 with field 1 only,
                           after the first tone entry
  --model-7                (librarian) the first tone entry's model id is 7
  --amp-index-above-31     (kel_raw, kel_dump, librarian) byte 8 of the (first)
                           tone is 40
  --missing ID             (cw) the file lacks "HEAD", "TONE", "AMP " or "CAB "
                           (given as HEAD, TONE, AMP or CAB)

Listing (UTF-8; one record per line, fields as key=value, texts and chunk ids
as JSON strings, numbers in hexadecimal with 8 digits unless named otherwise):
  cw form=QvCW type=0x00400001 head=0x..
  amp words=0x..,... (15)        as a reader takes them: words 1 and 12 made 0
                                 or 1, a model id (word 11) more than 0xFFFF
                                 above 0x02010000 made 0x02010000
  cab model=0x.. enabled=0|1
  efx list=PRFX|POFX index=N model=0x.. length=N words=0x..,...
                                 each EFX chunk as stored (length in decimal)
  slot name=noise_gate|dynamics|delay|modulation|reverb model=0x.. enabled=0|1
       params=0x..,... (5)       the five effect slots as a reader takes them:
                                 the defaults, then each EFX chunk placed by
                                 its model (in PRFX 0x2000001 the noise gate,
                                 0x2000000 the dynamics, others skipped; in
                                 POFX bits 16-23 of 2 the delay, 3 the
                                 modulation, 4 the reverb, others skipped; a
                                 later chunk replaces an earlier one), the
                                 words after the chunk's end 0, enabled made
                                 0 or 1, a dynamics first parameter above 4
                                 (unsigned) made 0
  text id=ICMT value="..."       (UTF-8 when valid, else Mac Roman)
  librarian form=SSLB type=0x02000003 entries=N tones=N
  entry index=N kind=N model=N sub_type=N size=N tone=0|1
                                 (tone: a reader makes a tone of it: kind 42,
                                 model 0 to 3, sub-type 0, 13 bytes or more,
                                 a field 3)
  field entry=N type=N length=N at=N    each field a reader finds (at: the
                                 data's offset in the entry, decimal); the walk
                                 ends at a type 0 byte, at the entry's end, or
                                 at a length that runs past the entry
  other id="ABCD" size=N         a chunk that is not an entry
  @T <kel line>                  tone T (from 0, in file order) a reader makes:
                                 field 3 at byte 0, field 1 at byte 55, both
                                 cut to fit, the rest 0
  kel name="..." effect_type=N delay_time=N value30=N bytes=HEX
                                 (bytes: the 71 bytes in device order; name:
                                 trailing spaces and NUL bytes dropped)
  kel_u16 at=N value=N           the effect type's 16-bit fields, read
                                 big-endian (decimal)
  kel_raw length=71              kel_dump length=N flag=N start=N
  chunk at=N end=N id="ID" size=N [type=TYPE]   every chunk and container head,
                                 in file order (offsets in decimal)
  fault NAME[=VALUE]             a fault switch that was used
With --missing the content lines describe the description; the chunk lines
show the file.
"""
import argparse
import json
import os
import random
import shlex
import struct
import sys

from make_tone_files import float_bits, hex8, legacy_text, number, quoted

# Older tone file.
CW_TYPE = 0x400001
HEAD_VALUE = 99
AMP_WORDS = 15
AMP_FLOATS = (4, 5, 6, 7, 8, 9, 10, 13)
AMP_DEFAULTS = (12, 1, 0, 0, 0.25, 0.25, 0.4, 0.5, 0.4, 0.0, 0.5, 0x2010000, 0, 0.9, 0)
AMP_MODEL_BASE = 0x2010000
CAB_DEFAULTS = (0x1000003, 1)
EFX_WORDS = 7
EFX_LENGTHS = {0x2000001: 16, 0x2000000: 12, 0x2020000: 20, 0x2030000: 28, 0x2030001: 24, 0x2030002: 24,
               0x2030003: 20, 0x2040000: 28, 0x2040001: 16}
FULL_EFX = 28
SLOTS = ("noise_gate", "dynamics", "delay", "modulation", "reverb")
# The records a file has before its chunks are read: model, enabled, five parameters.
SLOT_DEFAULTS = {"noise_gate": (0x2000001, 0, -96.0, 1.0, 0, 0, 0),
                 "dynamics": (0x2000000, 0, 0, 0, 0, 0, 0),
                 "delay": (0x2020000, 0, 0.2, 0.2, 0.2, 0, 0),
                 "modulation": (0x2030000, 0, 0.9, 0.2, 0.2, 0.0, 0.002),
                 "reverb": (0x2040000, 0, 0.8, 0.1, 0.1, 0.1, 0.1)}
PRE_SLOTS = {0x2000001: "noise_gate", 0x2000000: "dynamics"}
POST_SLOTS = {0x02: "delay", 0x03: "modulation", 0x04: "reverb"}
DYNAMICS_LIMIT = 4
TEXT_IDS = ("ISTL", "ISST", "IBND", "IGTR", "ISNG", "IPUS", "IPUP", "ICMT", "IDAT", "IAMP")
INFO_LIMIT = 254
MISSING = {"HEAD": "HEAD", "TONE": "TONE", "AMP": "AMP ", "CAB": "CAB "}

# Librarian file.
SSLB_TYPE = 0x2000003
TONE_KIND = 42
TONE_MODELS = (0, 1, 2, 3)
ENTRY_HEAD = 12
FIELD_NAME, FIELD_TONE = 1, 3
TONE_FIELD_BYTES = 55
MAX_LENGTH_BYTES = 5
PAST_ENTRY = 200
PAST_FILE_SIZE = 0x7FFFFFF0

# The 71-byte oldest tone.
KEL_BYTES = 71
NAME_AT, NAME_BYTES = 55, 16
EFFECT_TYPE_AT = 46
EFFECT_DEFAULT_TYPE = 10
AMP_INDEX_AT, AMP_INDEX_ABOVE_31 = 8, 40
# Per effect type: its 16-bit fields and its default bytes 47-54 (device order).
MOD_ROW = ((48, 50, 53), {"u16": {48: 500, 50: 50, 53: 1}, "bytes": {52: 63}})
EFFECT_ROWS = {0: MOD_ROW, 1: MOD_ROW, 3: MOD_ROW, 4: MOD_ROW, 8: MOD_ROW, 12: MOD_ROW, 13: MOD_ROW, 15: MOD_ROW,
               2: ((49, 51), {"u16": {49: 500, 51: 500}, "bytes": {48: 0}}),
               5: ((48,), {"u16": {48: 500}, "bytes": {50: 20}}), 9: ((48,), {"u16": {48: 500}, "bytes": {50: 20}}),
               7: ((), {"bytes": {48: 1}}), 11: ((), {"bytes": {48: 1}})}
KEL_DEFAULT_BYTES = {34: 10, 38: 1, 39: 10, 40: 10, 41: 30, 42: 23, 43: 26, 45: 32}
DELAY_TIME_AT, DELAY_TIME_DEFAULT = 26, 100
VALUE30_AT = 30
DUMP_HEAD = bytes.fromhex("F0003F2A0101")
NIBBLES = 2 * KEL_BYTES

SWITCHES = ("short_entry", "field_past_entry", "five_byte_length", "lent_past_file", "tone_without_field_3",
            "model_7", "amp_index_above_31", "missing")
KIND_SWITCHES = {
    "cw": ("missing",),
    "librarian": ("short_entry", "field_past_entry", "five_byte_length", "lent_past_file", "tone_without_field_3",
                  "model_7", "amp_index_above_31"),
    "kel_raw": ("amp_index_above_31",),
    "kel_dump": ("amp_index_above_31",),
}


class Chunk:
    def __init__(self, ident, data, size=None):
        self.ident, self.data, self.size = ident, data, size


class Container:
    def __init__(self, ident, form_type, children):
        self.ident, self.form_type, self.children = ident, form_type, children


def encode(node, offset, heads, pad):
    """The bytes of a node at offset; appends a chunk line for every head.
    With pad, a chunk of odd size is followed by a zero byte its size does
    not count."""
    if isinstance(node, Chunk):
        size = len(node.data) if node.size is None else node.size
        heads.append(f"chunk at={offset} end={offset + 8 + size} id={quoted(node.ident)} size={size}")
        body = node.data + (b"\0" if pad and len(node.data) % 2 else b"")
        return node.ident.encode("ascii") + struct.pack(">I", size) + body
    line = len(heads)
    heads.append(None)
    body = node.form_type.encode("ascii")
    for child in node.children:
        body += encode(child, offset + 8 + len(body), heads, pad)
    heads[line] = (f"chunk at={offset} end={offset + 8 + len(body)} id={quoted(node.ident)} size={len(body)}"
                   f" type={node.form_type}")
    return node.ident.encode("ascii") + struct.pack(">I", len(body)) + body


def word_bits(value):
    """The stored bits of a word: integers as they stand, floats as their bits."""
    if isinstance(value, dict):
        return number(value["bits"]) & 0xFFFFFFFF
    if isinstance(value, float):
        return float_bits(value)
    if isinstance(value, str) and value.lower() in ("nan", "inf", "-inf"):
        return float_bits(float(value))
    return number(value) & 0xFFFFFFFF


def words_bytes(words):
    return b"".join(struct.pack(">I", w) for w in words)


def hex_words(words):
    return ",".join(hex8(w) for w in words)


def amp_record(description):
    values = description.get("amp", AMP_DEFAULTS)
    if len(values) != AMP_WORDS:
        raise ValueError("the amp record has 15 words")
    return [word_bits(float(v) if i in AMP_FLOATS and isinstance(v, int) and not isinstance(v, bool) else v)
            for i, v in enumerate(values)]


def read_amp(words):
    """The amp words as a reader takes them."""
    out = list(words)
    out[1], out[12] = int(out[1] != 0), int(out[12] != 0)
    if (out[11] - AMP_MODEL_BASE) & 0xFFFFFFFF > 0xFFFF:
        out[11] = AMP_MODEL_BASE
    return out


def efx_record(efx):
    params = efx.get("params", [0] * 5)
    if len(params) != 5:
        raise ValueError("an effect record has 5 parameters")
    model = number(efx["model"]) & 0xFFFFFFFF
    return [model, number(efx.get("enabled", 0)) & 0xFFFFFFFF] + [word_bits(p) for p in params]


def default_efx(slot):
    return [word_bits(v) for v in SLOT_DEFAULTS[slot]]


def effect_list(description, key, default_slots):
    """The records of an effect list, or None when the description leaves it out."""
    if key not in description:
        return [default_efx(slot) for slot in default_slots]
    if description[key] is None:
        return None
    return [efx_record(efx) for efx in description[key]]


def place(slots, list_name, record):
    """Puts a record read from a list into its slot, as a reader does."""
    length = EFX_LENGTHS.get(record[0], FULL_EFX)
    read = record[:length // 4] + [0] * (EFX_WORDS - length // 4)
    model = read[0]
    if list_name == "PRFX":
        slot = PRE_SLOTS.get(model)
    else:
        slot = POST_SLOTS.get((model >> 16) & 0xFF)
    if slot is None:
        return
    read[1] = int(read[1] != 0)
    if slot == "dynamics" and read[2] > DYNAMICS_LIMIT:
        read[2] = 0
    slots[slot] = read


def text_bytes(value):
    if isinstance(value, dict):
        data = value["text"].encode(value.get("encoding", "utf-8"))
    else:
        data = value.encode("utf-8")
    if len(data) > INFO_LIMIT or b"\0" in data:
        raise ValueError(f"a text holds at most {INFO_LIMIT} bytes and no NUL")
    return data


def cw_file(description, args):
    """An older tone file's top form and its listing lines."""
    head = number(description.get("head", HEAD_VALUE)) & 0xFFFFFFFF
    amp = amp_record(description)
    cab_values = description.get("cab", CAB_DEFAULTS)
    if len(cab_values) != 2:
        raise ValueError("the cabinet record has 2 words")
    cab = [number(v) & 0xFFFFFFFF for v in cab_values]
    lines = [f"cw form=QvCW type={hex8(CW_TYPE)} head={hex8(head)}", f"amp words={hex_words(read_amp(amp))}",
             f"cab model={hex8(cab[0])} enabled={int(cab[1] != 0)}"]
    slots = {slot: default_efx(slot) for slot in SLOTS}
    tone = [Chunk("AMP ", words_bytes(amp)), Chunk("CAB ", words_bytes(cab))]
    for list_name, default_slots in (("PRFX", SLOTS[:2]), ("POFX", SLOTS[2:])):
        records = effect_list(description, list_name.lower(), default_slots)
        if records is None:
            continue
        chunks = []
        for index, record in enumerate(records):
            length = EFX_LENGTHS.get(record[0], FULL_EFX)
            chunks.append(Chunk("EFX ", words_bytes(record)[:length]))
            lines.append(f"efx list={list_name} index={index} model={hex8(record[0])} length={length}"
                         f" words={hex_words(record[:length // 4])}")
            place(slots, list_name, record)
        tone.append(Container("LIST", list_name, chunks))
    lines += [f"slot name={slot} model={hex8(slots[slot][0])} enabled={slots[slot][1]}"
              f" params={hex_words(slots[slot][2:])}" for slot in SLOTS]
    texts = description.get("texts", {})
    unknown = set(texts) - set(TEXT_IDS)
    if unknown:
        raise ValueError(f"unknown text ids {sorted(unknown)}")
    info = []
    for ident in TEXT_IDS:
        if ident in texts:
            data = text_bytes(texts[ident])
            info.append(Chunk(ident, data))
            lines.append(f"text id={ident} value={quoted(legacy_text(data))}")
    children = [Chunk("HEAD", struct.pack(">I", head)), Container("LIST", "TONE", tone)]
    if info:
        children.append(Container("LIST", "INFO", info))
    if args.missing:
        drop_missing(children, MISSING[args.missing])
    return Container("FORM", "QvCW", children), lines


def drop_missing(children, ident):
    """Removes the chunk or list with this id (a list by its type) wherever it is."""
    for child in list(children):
        if (child.ident if isinstance(child, Chunk) else child.form_type) == ident:
            children.remove(child)
            return
        if isinstance(child, Container):
            drop_missing(child.children, ident)


def kel_tone(tone):
    """The 71 device-order bytes of an oldest tone."""
    record = bytearray(KEL_BYTES)
    for at, value in KEL_DEFAULT_BYTES.items():
        record[at] = value
    record[DELAY_TIME_AT:DELAY_TIME_AT + 4] = struct.pack(">I", DELAY_TIME_DEFAULT)
    effect_type = number(tone.get("effect_type", EFFECT_DEFAULT_TYPE))
    record[EFFECT_TYPE_AT] = byte_value(effect_type)
    defaults = EFFECT_ROWS.get(effect_type, ((), {}))[1]
    for at, value in defaults.get("bytes", {}).items():
        record[at] = value
    for at, value in defaults.get("u16", {}).items():
        record[at:at + 2] = struct.pack(">H", value)
    name = tone.get("name", "Kel Tone").encode("utf-8")
    if len(name) > NAME_BYTES:
        raise ValueError("a tone name has at most 16 bytes")
    record[NAME_AT:NAME_AT + NAME_BYTES] = name.ljust(NAME_BYTES, b" ")
    for key, width, form in (("bytes", 1, ">B"), ("u16", 2, ">H"), ("u32", 4, ">I")):
        for at, value in tone.get(key, {}).items():
            at = number(at)
            if not 0 <= at <= KEL_BYTES - width:
                raise ValueError(f"{key} offsets are 0 to {KEL_BYTES - width}")
            value = number(value)
            if not 0 <= value < 1 << (8 * width):
                raise ValueError(f"a {key} value is 0 to {(1 << (8 * width)) - 1}")
            record[at:at + width] = struct.pack(form, value)
    return record


def byte_value(value):
    if not 0 <= value <= 0xFF:
        raise ValueError("a byte is 0 to 255")
    return value


def kel_lines(record):
    """The listing of a 71-byte tone as a reader takes it."""
    name = legacy_text(bytes(record[NAME_AT:NAME_AT + NAME_BYTES]).rstrip(b" \0"))
    effect_type = record[EFFECT_TYPE_AT]
    lines = [f"kel name={quoted(name)} effect_type={effect_type}"
             f" delay_time={struct.unpack('>I', record[DELAY_TIME_AT:DELAY_TIME_AT + 4])[0]}"
             f" value30={struct.unpack('>I', record[VALUE30_AT:VALUE30_AT + 4])[0]}"
             f" bytes={bytes(record).hex().upper()}"]
    for at in EFFECT_ROWS.get(effect_type, ((), {}))[0]:
        lines.append(f"kel_u16 at={at} value={struct.unpack('>H', record[at:at + 2])[0]}")
    return lines


def tone_of(description, args):
    record = kel_tone(description.get("tone", {}))
    if args.amp_index_above_31:
        record[AMP_INDEX_AT] = AMP_INDEX_ABOVE_31
    return record


def kel_dump(description, args):
    flag = byte_value(number(description.get("flag", 0)))
    high = [number(h) for h in description.get("high_nibbles", [0, 0])]
    if len(high) != 2 or any(not 0 <= h <= 7 for h in high):
        raise ValueError("high_nibbles are two values 0 to 7")
    record = tone_of(description, args)
    head = DUMP_HEAD + bytes([flag, 0]) + (b"" if flag else b"\0")
    body = b"".join(bytes([high[0] << 4 | b >> 4, high[1] << 4 | b & 0x0F]) for b in record)
    data = head + body + b"\xF7"
    return data, [f"kel_dump length={len(data)} flag={flag} start={len(head)}"] + kel_lines(record)


def length_bytes(length, count=None):
    """A field length in 7-bit groups, most significant first."""
    groups = []
    while True:
        groups.insert(0, length & 0x7F)
        length >>= 7
        if not length:
            break
    if count is not None:
        if not len(groups) <= count <= MAX_LENGTH_BYTES:
            raise ValueError("a field length takes 1 to 5 bytes")
        groups = [0] * (count - len(groups)) + groups
    return bytes([g | 0x80 for g in groups[:-1]] + groups[-1:])


def field(field_type, data, count=None, stated=None):
    return bytes([field_type]) + length_bytes(len(data) if stated is None else stated, count) + data


def walk_fields(entry):
    """The fields a reader finds in an entry: (type, data offset, length)."""
    found, at = [], ENTRY_HEAD
    if len(entry) <= ENTRY_HEAD:
        return found
    while at < len(entry) and entry[at] != 0:
        field_type, at = entry[at], at + 1
        length = 0
        for used_bytes in range(1, MAX_LENGTH_BYTES + 1):
            if at >= len(entry):
                return found
            length = length << 7 | entry[at] & 0x7F
            at += 1
            if not entry[at - 1] & 0x80:
                break
            if used_bytes == MAX_LENGTH_BYTES:
                return found
        if at + length > len(entry):
            return found
        found.append((field_type, at, length))
        at += length
    return found


def is_tone_entry(entry):
    return (len(entry) > ENTRY_HEAD and entry[1] == TONE_KIND and entry[2] in TONE_MODELS and entry[3] == 0
            and any(t == FIELD_TONE for t, _, _ in walk_fields(entry)))


def tone_from_entry(entry):
    """The 71-byte record a reader makes of a tone entry."""
    record = bytearray(KEL_BYTES)
    fields = walk_fields(entry)
    for wanted, at_record, room in ((FIELD_TONE, 0, KEL_BYTES), (FIELD_NAME, NAME_AT, NAME_BYTES)):
        match = next(((at, length) for t, at, length in fields if t == wanted), None)
        if match:
            at, length = match
            take = min(length, room)
            record[at_record:at_record + take] = entry[at:at + take]
    return record


def librarian_entries(description, args):
    """The chunks of a librarian file, the faults applied to its entries."""
    items = []
    tone_entries = 0
    for item in description.get("entries", []):
        if "chunk" in item:
            ident = item["chunk"]
            if len(ident) != 4 or ident == "LENT":
                raise ValueError("another chunk has a 4-character id other than LENT")
            items.append(Chunk(ident, bytes.fromhex(item.get("data", ""))))
            continue
        first_tone = "tone" in item and tone_entries == 0
        model = 7 if first_tone and args.model_7 else number(item.get("model", 0))
        head = bytes([0, byte_value(number(item.get("kind", TONE_KIND))), byte_value(model),
                      byte_value(number(item.get("sub_type", 0)))]) + bytes(ENTRY_HEAD - 4)
        body = b"".join(field(number(f["type"]), bytes.fromhex(f.get("data", "")), f.get("length_bytes"))
                        for f in item.get("fields", []))
        if "tone" in item:
            tone_entries += 1
            record = kel_tone(item["tone"])
            if args.amp_index_above_31 and first_tone:
                record[AMP_INDEX_AT] = AMP_INDEX_ABOVE_31
            data = bytes(record[:TONE_FIELD_BYTES])
            if first_tone and args.five_byte_length:
                tone_field = field(FIELD_TONE, data, MAX_LENGTH_BYTES, (1 << 32) + len(data))
            elif first_tone and args.field_past_entry:
                tone_field = field(FIELD_TONE, data, stated=len(data) + PAST_ENTRY)
            else:
                tone_field = field(FIELD_TONE, data)
            body += field(FIELD_NAME, bytes(record[NAME_AT:])) + tone_field
        entry = head + body + (b"\0" if item.get("end", True) else b"")
        items.append(Chunk("LENT", entry))
        if first_tone and args.tone_without_field_3:
            name_only = bytes([0, TONE_KIND, 0, 0]) + bytes(ENTRY_HEAD - 4) + field(FIELD_NAME, b"No Tone".ljust(16))
            items.append(Chunk("LENT", name_only + b"\0"))
    if args.tone_without_field_3 and tone_entries < 2:
        raise ValueError("--tone-without-field-3 needs two tone entries")
    for switch in ("field_past_entry", "five_byte_length", "model_7", "amp_index_above_31"):
        if getattr(args, switch) and not tone_entries:
            raise ValueError(f"--{switch.replace('_', '-')} needs a tone entry")
    if args.short_entry is not None:
        if not 1 <= args.short_entry <= ENTRY_HEAD:
            raise ValueError("--short-entry needs N, 1 to 12")
        items.insert(0, Chunk("LENT", (bytes([0, TONE_KIND, 0, 0]) + bytes(ENTRY_HEAD - 4))[:args.short_entry]))
    if args.lent_past_file:
        entries = [item for item in items if item.ident == "LENT"]
        if not entries:
            raise ValueError("--lent-past-file needs an entry")
        entries[-1].size = PAST_FILE_SIZE
    return items


def librarian_file(description, args):
    items = librarian_entries(description, args)
    # A reader drops an entry whose size runs past the file.
    entries = [item for item in items if item.ident == "LENT" and item.size is None]
    lines, tones = [], []
    for item in items:
        if item.ident != "LENT":
            lines.append(f"other id={quoted(item.ident)} size={len(item.data)}")
            continue
        if item not in entries:
            continue
        entry, number_ = item.data, entries.index(item)
        tone = is_tone_entry(entry)
        head = entry[:4].ljust(4, b"\0")
        lines.append(f"entry index={number_} kind={head[1]} model={head[2]} sub_type={head[3]} size={len(entry)}"
                     f" tone={int(tone)}")
        lines += [f"field entry={number_} type={t} length={length} at={at}" for t, at, length in walk_fields(entry)]
        if tone:
            tones.append(tone_from_entry(entry))
    lines.insert(0, f"librarian form=SSLB type={hex8(SSLB_TYPE)} entries={len(entries)} tones={len(tones)}")
    for index, record in enumerate(tones):
        lines += [f"@{index} {line}" for line in kel_lines(record)]
    return Container("FORM", "SSLB", items), lines


def used(args, switch):
    return getattr(args, switch) is not None and getattr(args, switch) is not False


def build(description, args):
    """The file's bytes and listing lines, the fault switches applied."""
    kind = description.get("kind", "cw")
    if kind not in KIND_SWITCHES:
        raise ValueError(f"unknown kind {kind}")
    for switch in SWITCHES:
        if used(args, switch) and switch not in KIND_SWITCHES[kind]:
            raise ValueError(f"--{switch.replace('_', '-')} does not apply to a {kind} description")
    if kind == "kel_raw":
        record = tone_of(description, args)
        data, lines = bytes(record), ["kel_raw length=71"] + kel_lines(record)
    elif kind == "kel_dump":
        data, lines = kel_dump(description, args)
    else:
        top, lines = cw_file(description, args) if kind == "cw" else librarian_file(description, args)
        heads = []
        data = encode(top, 0, heads, kind == "cw")
        lines += heads
    for switch in SWITCHES:
        value = getattr(args, switch)
        if value is True:
            lines.append(f"fault {switch.replace('_', '-')}")
        elif used(args, switch):
            lines.append(f"fault {switch.replace('_', '-')}={value}")
    return data, lines


def folder_tone(rng, index):
    """An older tone file description with varied content."""
    amp = [rng.randint(0, 31), rng.randint(0, 1), rng.randint(0, 3), rng.randint(0, 3)]
    amp += [rng.randint(0, 100) / 100 for _ in range(7)]
    amp += [AMP_MODEL_BASE + rng.randint(0, 40), rng.randint(0, 1), rng.randint(0, 100) / 100, 0]

    def floats():
        return [rng.randint(0, 100) / 100 for _ in range(5)]
    return {"kind": "cw", "amp": amp, "cab": [0x1000000 + rng.randint(0, 15), 1],
            "prfx": [{"model": 0x2000001, "enabled": rng.randint(0, 1), "params": [-60.0, 1.0, 0, 0, 0]},
                     {"model": 0x2000000, "enabled": rng.randint(0, 1), "params": [rng.randint(0, 4), 0, 0, 0, 0]}],
            "pofx": [{"model": 0x2020000, "enabled": rng.randint(0, 1), "params": floats()},
                     {"model": rng.choice((0x2030000, 0x2030001, 0x2030002, 0x2030003)),
                      "enabled": rng.randint(0, 1), "params": floats()},
                     {"model": rng.choice((0x2040000, 0x2040001)), "enabled": rng.randint(0, 1),
                      "params": floats()}],
            "texts": {"ICMT": f"Tone {index:04d}", "IDAT": str(1700000000 + index), "IAMP": "Amp"}}


def librarian_description(count, rng):
    return {"kind": "librarian",
            "entries": [{"kind": TONE_KIND, "model": rng.choice(TONE_MODELS),
                         "tone": {"name": f"Tone {i + 1:04d}", "effect_type": rng.randint(0, 15),
                                  "bytes": {str(at): rng.randint(0, 127) for at in range(0, 26)}}}
                        for i in range(count)]}


def write(path, data, lines):
    with open(path, "wb") as out:
        out.write(data)
    with open(path + ".content", "w", encoding="utf-8") as listing:
        listing.write("\n".join(lines) + "\n")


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
    parser.add_argument("--out", help="the file (with --folder: the folder) to write; listings go to OUT.content")
    parser.add_argument("--batch", metavar="LIST", help="one run per line of LIST")
    parser.add_argument("--folder", type=int, metavar="N", help="N older tone files in the folder OUT")
    parser.add_argument("--entries", type=int, metavar="N", help="a librarian file of N tone entries")
    parser.add_argument("--seed", type=int, default=1, help="the seed of --folder and --entries (default 1)")
    parser.add_argument("--short-entry", type=int, metavar="N")
    parser.add_argument("--field-past-entry", action="store_true")
    parser.add_argument("--five-byte-length", action="store_true")
    parser.add_argument("--lent-past-file", action="store_true")
    parser.add_argument("--tone-without-field-3", action="store_true")
    parser.add_argument("--model-7", action="store_true")
    parser.add_argument("--amp-index-above-31", action="store_true")
    parser.add_argument("--missing", choices=sorted(MISSING))
    args = parser.parse_args(argv)
    if args.batch is not None:
        return run_batch(args.batch)
    if args.out is None:
        parser.error("--out is needed")
    if sum(x is not None for x in (args.description, args.folder, args.entries)) != 1:
        parser.error("give a description, --folder N or --entries N")
    rng = random.Random(args.seed)
    try:
        if args.folder is not None:
            if args.folder < 0 or any(used(args, s) for s in SWITCHES):
                raise ValueError("--folder takes N >= 0 and no fault switch")
            os.makedirs(args.out, exist_ok=True)
            for index in range(1, args.folder + 1):
                data, lines = build(folder_tone(rng, index), args)
                write(os.path.join(args.out, f"tone_{index:04d}.cwt"), data, lines)
            return 0
        if args.entries is not None:
            if args.entries < 0:
                raise ValueError("--entries takes N >= 0")
            description = librarian_description(args.entries, rng)
        else:
            with open(args.description, encoding="utf-8") as source:
                description = json.load(source)
        data, lines = build(description, args)
    except (KeyError, ValueError, TypeError) as error:
        print(f"make_old_tones.py: {error}", file=sys.stderr)
        return 2
    write(args.out, data, lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
