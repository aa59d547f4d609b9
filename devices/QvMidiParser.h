// Cuts a MIDI byte stream into one-message packets: running status, real-time
// bytes passed at once in lists of their own, and SysEx messages (also 0xF1
// and 0xF2, which are collected the same way up to the next status byte) in
// chunks of up to 256 bytes, the first beginning 0xF0 and the last ending
// 0xF7. Bytes that fit no message are dropped. Subclasses receive the packets
// in EmitPacketList; fed by one thread.
#pragma once

#include "MIDIParser.h"

class QvMidiParser : public MIDIParser {
public:
    void FeedBytes(u64 time, const u8* bytes, u32 count) override;

private:
    void StartPacket(u64 time, u8 status);
    void Append(u8 byte) { Packet().data[Packet().length++] = byte; }
    void EmitRealTime(u64 time, u8 byte);

    MIDIPacketList realTimeList;
};
