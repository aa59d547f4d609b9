"""Tolvex packets for the server stand-in: the hump model, the writer, the
reader of every version and the packet scramble.

A packet is the magic "QvCL", the version as four decimal digits, then (from
version 3 on, always when written) the app id tag and the app version
big-endian, the humps, and "END" with the packet result byte. A hump is its
system and command tags, its attributes (tag, little-endian u32 length, data)
and "END" with the hump result byte. Versions 3 and 5 travel scrambled from
byte 8 on. The reader refuses a packet with one of the result codes below,
the same codes the client's reader gives.

Run as a program, it writes the codec vectors file (see VECTORS_HEADER).
"""

import struct
import sys

MAGIC = b"QvCL"
END = b"END"
SCRAMBLE_CONSTANT = 0x5A
HEADER_SIZE = 8

BAD_PACKET = 0x80003003       # header, version, a system or command word, or no packet end
BAD_ATTRIBUTE = 0x80003006    # an attribute word, its length or its data

SCRAMBLED_VERSIONS = (3, 5)
PLAIN_VERSIONS = (1, 2, 4)


class PacketError(Exception):
    """The reader refused a packet; code is its result code."""

    def __init__(self, code, why):
        super().__init__("0x%08X: %s" % (code, why))
        self.code = code


def tag(text):
    """A four-byte tag from text or bytes: at most four characters, NUL padded."""
    data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    return data[:4].ljust(4, b"\0")


def tag_text(data):
    """The text of a tag for the log and the control lines: trailing NULs dropped."""
    return data.rstrip(b"\0").decode("latin-1")


class Hump:
    """One command: system and command tags, attributes in order as
    (tag, data) pairs, and the result byte."""

    def __init__(self, system, command, attributes=(), result=0):
        self.system = tag(system)
        self.command = tag(command)
        self.attributes = [(tag(name), bytes(data)) for name, data in attributes]
        self.result = result

    def attribute(self, name):
        """The data of the first attribute with this tag, None when there is none."""
        wanted = tag(name)
        for attribute_tag, data in self.attributes:
            if attribute_tag == wanted:
                return data
        return None

    def tags(self):
        return (tag_text(self.system), tag_text(self.command))



def u32_bytes(value):
    """A 32-bit attribute value as it travels: little-endian."""
    return struct.pack("<I", value)


class Packet:
    """A packet: version, app id and app version (absent below version 3
    when read), the humps and the packet result byte."""

    def __init__(self, version, app_id, app_version, humps, result=0):
        self.version = version
        self.app_id = tag(app_id)
        self.app_version = app_version
        self.humps = list(humps)
        self.result = result


def scramble(data):
    """The packet scramble, its own inverse: byte 8 + i of a packet of n bytes
    (m = n - 8) is XORed with (((i ^ m) + i) & 0xFF) ^ 0x5A. Bytes 0 to 7 stay."""
    data = bytes(data)
    m = len(data) - HEADER_SIZE
    if m <= 0:
        return data
    # The low byte of (i ^ m) + i depends on the low bytes of i and m only,
    # so the key repeats every 256 bytes.
    period = bytes(((((i ^ m) + i) & 0xFF) ^ SCRAMBLE_CONSTANT) for i in range(256))
    key = (period * (m // 256 + 1))[:m]
    body = int.from_bytes(data[HEADER_SIZE:], "big") ^ int.from_bytes(key, "big")
    return data[:HEADER_SIZE] + body.to_bytes(m, "big")


def layout(packet):
    """The packet's bytes before any scramble: the app header is always written."""
    parts = [MAGIC, b"%04d" % packet.version, packet.app_id, struct.pack(">I", packet.app_version)]
    for hump in packet.humps:
        parts += [hump.system, hump.command]
        for name, data in hump.attributes:
            parts += [name, struct.pack("<I", len(data)), data]
        parts += [END, bytes([hump.result])]
    parts += [END, bytes([packet.result])]
    return b"".join(parts)


def encode(packet):
    """The packet as it travels: scrambled for versions 3 and 5."""
    data = layout(packet)
    return scramble(data) if packet.version in SCRAMBLED_VERSIONS else data


def read_version(data):
    """The version of a packet's header; PacketError as the reader gives it."""
    if len(data) <= HEADER_SIZE or data[:4] != MAGIC:
        raise PacketError(BAD_PACKET, "fewer than 9 bytes or no magic")
    digits = data[4:8]
    if not all(0x30 <= byte <= 0x39 for byte in digits) or int(digits) == 0:
        raise PacketError(BAD_PACKET, "version %r" % digits.decode("latin-1"))
    return int(digits)


def decode(data):
    """Reads one packet; returns (packet, warning) where warning is the text of
    the warning a version of 6 or more gives, else None. PacketError when the
    packet is refused. Bytes after the packet end are ignored."""
    data = bytes(data)
    version = read_version(data)
    warning = None
    if version in SCRAMBLED_VERSIONS:
        data = scramble(data)
    elif version not in PLAIN_VERSIONS:
        warning = "unknown tolvex version %d, read unscrambled" % version
    return _Reader(data, version).read(), warning


class _Reader:
    """The reader's walk over the unscrambled bytes, word by word."""

    def __init__(self, data, version):
        self.data = data
        self.at = HEADER_SIZE
        self.version = version

    def remaining(self):
        return len(self.data) - self.at

    def word(self, code, what):
        if self.remaining() < 4:
            raise PacketError(code, what + " cut short at byte %d" % self.at)
        value = self.data[self.at:self.at + 4]
        self.at += 4
        return value

    def read(self):
        app_id, app_version = b"\0" * 4, 0
        if self.version >= 3:
            # A short app header is read as empty, as the client does; the
            # missing system word then refuses the packet.
            if self.remaining() >= 4:
                app_id = self.word(BAD_PACKET, "app id")
            if self.remaining() >= 4:
                app_version = struct.unpack(">I", self.word(BAD_PACKET, "app version"))[0]
        humps = []
        while True:
            if self.remaining() == 0:
                raise PacketError(BAD_PACKET, "no packet end")
            system = self.word(BAD_PACKET, "system word")
            if system[:3] == END:
                return Packet(self.version, app_id, app_version, humps, system[3])
            if self.remaining() == 0:
                raise PacketError(BAD_PACKET, "no command word")
            humps.append(self.hump(system, self.word(BAD_PACKET, "command word")))

    def hump(self, system, command):
        hump = Hump(system, command)
        while True:
            if self.remaining() == 0:
                raise PacketError(BAD_PACKET, "hump without its end")
            name = self.word(BAD_ATTRIBUTE, "attribute word")
            if name[:3] == END:
                hump.result = name[3]
                return hump
            length = struct.unpack("<I", self.word(BAD_ATTRIBUTE, "attribute length"))[0]
            if length > self.remaining():
                raise PacketError(BAD_ATTRIBUTE, "attribute length %d past the end" % length)
            hump.attributes.append((name, self.data[self.at:self.at + length]))
            self.at += length


# The codec vectors shared with the client's tests.

VECTORS_HEADER = """\
# Tolvex codec vectors, shared by the client's and the server stand-in's tests.
# Written by sim/server/tolvex_codec.py (run it to print this file).
#
# One vector a line: NAME OUTCOME HEX...
#   NAME     lower case, digits, '-' and '.'; unique.
#   OUTCOME  packet    the reader accepts the bytes, and writing the humps it
#                      read (packet result byte 0) gives back exactly these bytes;
#            accepted  the reader accepts the bytes (the writer would write others);
#            plain     the writer's bytes before the scramble: scrambling them gives
#                      the bytes of the vector named NAME without ".plain";
#            0x8000300N  the reader refuses the bytes with this result code and
#                      raises no hump event.
#   HEX      the bytes as hex digits in groups separated by single spaces; a
#            group holds whole bytes (an even number of digits), and the
#            grouping means nothing. The line ends with the last group.
# Lines starting with '#' and empty lines are comments; the comment lines right
# above a vector say what it holds.
"""


def _vector_packets():
    """(name, comment, outcome, bytes) of every vector, in file order."""
    logn = Packet(3, "TNDR", 0x03900000, [Hump("TNDR", "LOGN", [("USID", b"42")])])
    three = Packet(3, "TNDR", 0x03900000, [
        Hump("AUTH", "BEGN", [("BARC", u32_bytes(0x12345678)), ("FWVR", b"2.10B")]),
        Hump("TNDR", "PING", [("USID", b"42"), ("EMPT", b"")]),
        Hump("TNDR", "NOOP", [("WAIT", u32_bytes(250))]),
    ])
    answer = Packet(3, "TNDR", 0x03900000,
                    [Hump("TNDR", "LOGN", [("TEXT", b"refused")], result=3)], result=254)
    version1 = Packet(1, "", 0, [Hump("TNDR", "NOOP", [("WAIT", u32_bytes(1))])])
    version6 = Packet(6, "TNDR", 0x03900000, [Hump("TNDR", "LOGN", [("USID", b"42")])])
    # The broken packets are version 3, each scrambled over its own length.
    logn_plain = layout(logn)
    header = logn_plain[:16]
    sys_cmd = header + b"TNDRLOGN"
    return [
        ("tndr-logn.plain", "TNDR LOGN, USID \"42\", app id TNDR, app version 3.90, version 3: before the scramble",
         "plain", logn_plain),
        ("tndr-logn", "the same packet as it travels, scrambled", "packet", encode(logn)),
        ("three-humps", "AUTH BEGN (BARC = 0x12345678 as a 32-bit attribute, FWVR \"2.10B\"), "
         "TNDR PING (USID \"42\", EMPT of length 0), TNDR NOOP (WAIT = 250 as a 32-bit attribute); version 3",
         "packet", encode(three)),
        ("empty", "no hump at all: header and packet end; version 3", "packet", encode(Packet(3, "TNDR", 0x03900000, []))),
        ("answer-results", "an answer: TNDR LOGN with TEXT \"refused\" and hump result 3, packet result 254; "
         "version 3", "accepted", encode(answer)),
        ("version1-no-app-header", "version 1: no app header, not scrambled; TNDR NOOP with WAIT = 1 (32-bit)",
         "accepted", layout(version1)[:8] + layout(version1)[16:]),
        ("version6-plain", "version 0006, read unscrambled after one warning line; TNDR LOGN, USID \"42\"",
         "packet", encode(version6)),
        ("bytes-after-end", "tndr-logn followed by four bytes \"more\" after the packet end, which are ignored "
         "(scrambled over the whole length)", "accepted", scramble(logn_plain + b"more")),
        ("fail-8-bytes", "only the 8 bytes of magic and version", BAD_PACKET, b"QvCL0003"),
        ("fail-magic", "another magic", BAD_PACKET, b"QvCX" + encode(logn)[4:]),
        ("fail-version-0000", "version 0000", BAD_PACKET, b"QvCL0000" + logn_plain[8:]),
        ("fail-version-negative", "version \"-003\"", BAD_PACKET, b"QvCL-003" + logn_plain[8:]),
        ("fail-version-no-number", "version \"xyz1\"", BAD_PACKET, b"QvCLxyz1" + logn_plain[8:]),
        ("fail-app-id-short", "app id cut to 2 bytes (read as empty), then no system word",
         BAD_PACKET, scramble(header[:10])),
        ("fail-app-version-short", "app version cut to 2 bytes (read as 0), then no system word",
         BAD_PACKET, scramble(header[:14])),
        ("fail-system-short", "system word cut to 2 bytes", BAD_PACKET, scramble(header + b"TN")),
        ("fail-command-short", "command word cut to 2 bytes", BAD_PACKET, scramble(header + b"TNDRLO")),
        ("fail-no-attribute", "the data end right after the command word", BAD_PACKET, scramble(sys_cmd)),
        ("fail-attribute-short", "attribute word cut to 2 bytes", BAD_ATTRIBUTE, scramble(sys_cmd + b"US")),
        ("fail-length-short", "attribute length cut to 2 bytes", BAD_ATTRIBUTE, scramble(sys_cmd + b"USID\x02\x00")),
        ("fail-data-short", "attribute data cut to 1 of its 2 bytes", BAD_ATTRIBUTE,
         scramble(sys_cmd + b"USID\x02\x00\x00\x004")),
        ("fail-hump-end-short", "hump end cut to 2 bytes", BAD_ATTRIBUTE, scramble(logn_plain[:-6])),
        ("fail-packet-end-short", "packet end cut to 2 bytes", BAD_PACKET, scramble(logn_plain[:-2])),
        ("fail-length-past-end", "attribute length 11 where 10 bytes remain", BAD_ATTRIBUTE, scramble(sys_cmd + b"USID\x0b\x00\x00\x0042END\0END\0")),
        ("fail-length-huge", "attribute length 0xFFFFFFFF", BAD_ATTRIBUTE,
         scramble(sys_cmd + b"USID\xff\xff\xff\xff42END\0END\0")),
        ("fail-no-packet-end", "a whole hump, then no packet end", BAD_PACKET, scramble(logn_plain[:-4])),
    ]


# The spelling of the two TNDR LOGN vectors as they were handed over.
GIVEN_SPELLING = {
    "tndr-logn.plain": "5176434c 30303033 544e4452 03900000 544e4452 4c4f474e 55534944 02000000 3432 "
                       "454e4400 454e4400",
    "tndr-logn": "5176434c 30303033 2c303c2c 73e67076 3c202c3c 2c292728 4d4d515a 12161016 3c3c4d40 "
                 "44064548 3c7e",
}


def vectors_text():
    lines = [VECTORS_HEADER]
    for name, comment, outcome, data in _vector_packets():
        outcome_text = outcome if isinstance(outcome, str) else "0x%08X" % outcome
        groups = [data[i:i + 4].hex() for i in range(0, len(data), 4)]
        if name in GIVEN_SPELLING:
            if bytes.fromhex(GIVEN_SPELLING[name]) != data:
                raise AssertionError("the codec does not make the given bytes of " + name)
            groups = [GIVEN_SPELLING[name]]
        lines.append("# %s\n%s %s %s\n" % (comment, name, outcome_text, " ".join(groups)))
    return "\n".join(lines)


if __name__ == "__main__":
    sys.stdout.write(vectors_text())
