/*
 * Sorts each byte of a packet by its range and turns the stream into receiver calls. Two things
 * carry over from packet to packet: whether a SysEx is open, and the short message gathered in
 * currentStatus, data and count, which IsShortMsgComplete checks against the tables. SysEx bytes
 * are not stored, so a piece points straight into the packet.
 */
#include "QvMIDIInPacketParser.h"

namespace {

// Data bytes a status needs: channel messages by their high nibble, system
// common messages by their low nibble.
constexpr u8 kChannelDataBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
constexpr u8 kSystemDataBytes[16] = {0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

u32 DataBytesNeeded(u8 status)
{
    return status >= 0xF0 ? kSystemDataBytes[status & 0x0F] : kChannelDataBytes[status >> 4];
}

}  // namespace

void QvMIDIInPacketParser::Reset()
{
    runningStatus = 0;
    currentStatus = 0;
    data[0] = data[1] = 0;
    count = 0;
    sysExOpen = false;
}

bool QvMIDIInPacketParser::IsShortMsgComplete(_QvMIDIEvent& event) const
{
    // For 90 3C 40 the table gives 2, so count must reach 3; for C0 05 it gives 1 and the event's
    // second data byte is set to 0.
    if (count == 0 || count != DataBytesNeeded(currentStatus) + 1)
        return false;
    event = {currentStatus, count > 1 ? data[0] : u8(0), count > 2 ? data[1] : u8(0), 0};
    return true;
}

void QvMIDIInPacketParser::Parse(const QvMidiPlatformPacket& packet, IQvMIDIInputCallback* receiver,
                                 IQvMIDIInPort* port)
{
    const u32 length =
        packet.length < QvMidiPlatformPacket::kMaxBytes ? packet.length : QvMidiPlatformPacket::kMaxBytes;
    const u8* bytes = packet.data;
    // The SysEx piece of this packet so far: bytes [pieceStart, pieceStart + pieceLength).
    u32 pieceStart = 0;
    u32 pieceLength = 0;
    // extra takes in the current byte, which pieceLength does not count yet: in F0 01 F7 the F7
    // comes with pieceLength 2, and deliverPiece(1) hands over 3 bytes. An empty piece is skipped.
    const auto deliverPiece = [&](u32 extra) {
        if (receiver != nullptr && pieceLength + extra != 0)
            static_cast<void>(receiver->ProcSysexMessage(port, bytes + pieceStart, pieceLength + extra));
    };
    const auto deliverEvent = [&](const _QvMIDIEvent& event) {
        if (receiver != nullptr)
            static_cast<void>(receiver->ProcMIDIEvent(port, event));
    };

    for (u32 i = 0; i < length; ++i) {
        const u8 b = bytes[i];
        if (b >= 0xF8) {
            // Real time: its own event. Inside a SysEx the piece before it goes
            // first and a new piece starts after it.
            if (sysExOpen) {
                deliverPiece(0);
                pieceStart = i + 1;
                pieceLength = 0;
            }
            deliverEvent({b, 0, 0, 0});
        } else if (b >= 0xF0) {
            if (sysExOpen) {
                deliverPiece(b == 0xF7 ? 1 : 0);
                sysExOpen = false;
            }
            // With count at 0, data bytes that follow match no branch and are ignored until a new
            // status comes.
            runningStatus = 0;
            count = 0;
            if (b == 0xF0) {
                sysExOpen = true;
                pieceStart = i;
                pieceLength = 1;
            }
        } else if (b >= 0x80) {
            if (sysExOpen) {
                deliverPiece(0);
                sysExOpen = false;
            }
            currentStatus = runningStatus = b;
            count = 1;
        } else if (sysExOpen) {
            ++pieceLength;
        } else if (count == 1 || count == 2) {
            data[count - 1] = b;
            ++count;
            _QvMIDIEvent event;
            if (IsShortMsgComplete(event)) {
                deliverEvent(event);
                // Back to 1 as if the status had been sent again, so 90 3C 40 3E 40 gives two
                // events.
                currentStatus = runningStatus;
                count = runningStatus != 0 ? 1 : 0;
            }
        }
    }
    // The piece must go out before the packet ends; sysExOpen stays set, so the next packet's data
    // bytes continue the message from index 0.
    if (sysExOpen)
        deliverPiece(0);
}
