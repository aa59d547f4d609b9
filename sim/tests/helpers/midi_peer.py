#!/usr/bin/env python3
"""An outside device model for the simulated world's bridge: an identity responder.

Usage: midi_peer.py --socket PATH --device-id ID --version X.YZ[l]
                    [--encoding ascii|raw] [--channel N] [--update-mode] [--byte-by-byte]

Connects to the Unix socket of a device whose model is "bridge", prints
"ready" once connected, and answers each MIDI identity inquiry
(F0 7E ch 06 01 F7) sent to its channel or to all (7F) with

    F0 7E ch 06 02 00 3F 2A f0 f1 m0 m1 l v1 v2 v3 F7

where, with family = id >> 16, a non-zero family gives f0 = family, f1 = 0,
m0 = the id's low byte and m1 = 40 in update mode (else 0); family 0 gives
f0 = f1 = 0, m0 = the id's low byte and m1 = id >> 8. ASCII versions send the
digit characters and the letter itself, raw versions the digit values and the
letter as 1 to 26 (0 without a letter). The socket carries raw MIDI bytes
both ways. With --byte-by-byte each reply is written one byte per write.
It ends when the socket closes, or on SIGTERM.
"""

import argparse
import re
import signal
import socket
import sys

MAKER_ID = bytes([0x00, 0x3F, 0x2A])
ALL_CHANNELS = 0x7F
UPDATE_MODE_BIT = 0x40
MAX_SYSEX = 64 * 1024
READ_BLOCK = 4096


def parse_version(text):
    """(major, tens, units, letter or '') from "X.YZ" with an optional lower-case letter."""
    match = re.fullmatch(r"(\d)\.(\d)(\d)([a-z]?)", text)
    if not match:
        raise argparse.ArgumentTypeError("not a version X.YZ[l]: %r" % text)
    return int(match.group(1)), int(match.group(2)), int(match.group(3)), match.group(4)


def parse_number(text):
    try:
        return int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %r" % text)


def identity_reply(device_id, version, encoding, channel, update_mode):
    family = (device_id >> 16) & 0x7F
    if family != 0:
        f0, f1, m0, m1 = family, 0, device_id & 0xFF, UPDATE_MODE_BIT if update_mode else 0
    else:
        f0, f1, m0, m1 = 0, 0, device_id & 0xFF, (device_id >> 8) & 0xFF
    major, tens, units, letter = version
    if encoding == "ascii":
        letter_byte = ord(letter) if letter else 0
        digits = [ord("0") + major, ord("0") + tens, ord("0") + units]
    else:
        letter_byte = ord(letter) - ord("a") + 1 if letter else 0
        digits = [major, tens, units]
    return bytes([0xF0, 0x7E, channel, 0x06, 0x02]) + MAKER_ID + bytes([f0, f1, m0, m1, letter_byte] + digits + [0xF7])


class SysExGatherer:
    """Whole SysEx messages from bytes in any pieces: real-time bytes pass,
    another status byte drops the open message, as does one over the limit."""

    def __init__(self):
        self.message = None

    def feed(self, data):
        for byte in data:
            if byte >= 0xF8:
                continue
            if byte == 0xF0:
                self.message = bytearray([byte])
            elif byte == 0xF7:
                if self.message is not None:
                    self.message.append(byte)
                    yield bytes(self.message)
                self.message = None
            elif byte >= 0x80:
                self.message = None
            elif self.message is not None:
                if len(self.message) >= MAX_SYSEX:
                    self.message = None
                else:
                    self.message.append(byte)


def is_inquiry_to(message, channel):
    return (len(message) == 6 and message[1] == 0x7E and message[2] in (channel, ALL_CHANNELS)
            and message[3] == 0x06 and message[4] == 0x01)


def main():
    parser = argparse.ArgumentParser(description="Identity responder behind a bridged simulated device.")
    parser.add_argument("--socket", required=True)
    parser.add_argument("--device-id", required=True, type=parse_number)
    parser.add_argument("--version", required=True, type=parse_version)
    parser.add_argument("--encoding", choices=("ascii", "raw"), default="ascii")
    parser.add_argument("--channel", type=parse_number, default=0)
    parser.add_argument("--update-mode", action="store_true")
    parser.add_argument("--byte-by-byte", action="store_true")
    args = parser.parse_args()
    if not 0 <= args.channel <= 0x7F:
        parser.error("--channel must be 0 to 127")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    reply = identity_reply(args.device_id, args.version, args.encoding, args.channel, args.update_mode)
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        peer.connect(args.socket)
    except OSError as error:
        print("midi_peer.py: cannot connect to %s: %s" % (args.socket, error.strerror), file=sys.stderr)
        return 1
    print("ready", flush=True)
    gatherer = SysExGatherer()
    with peer:
        while True:
            data = peer.recv(READ_BLOCK)
            if not data:
                return 0
            for message in gatherer.feed(data):
                if not is_inquiry_to(message, args.channel):
                    continue
                if args.byte_by_byte:
                    for byte in reply:
                        peer.sendall(bytes([byte]))
                else:
                    peer.sendall(reply)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (BrokenPipeError, ConnectionResetError):
        sys.exit(0)
