// The base of the stream parsers that cut a MIDI byte stream into one-message
// packets, and the one-packet list they hand on. A parser is fed by one thread
// (its owner's I/O thread); each finished packet goes to EmitPacketList on
// that thread, within the feeding call.
#pragma once

#include "QvTypes.h"

struct MIDIPacket {
    static constexpr u16 kCapacity = 256;

    u64 timeStamp = 0;  // monotonic nanoseconds, as given by the feeder
    u16 length = 0;
    u8 data[kCapacity];
};

struct MIDIPacketList {
    u32 numPackets = 1;
    MIDIPacket packet[1];
};

class MIDIParser {
public:
    virtual ~MIDIParser() = default;

    // Consumes count bytes that arrived at time.
    virtual void FeedBytes(u64 time, const u8* bytes, u32 count) = 0;
    // Receives each finished packet, as list.packet[0], with its cable number.
    virtual void EmitPacketList(u8 cable, MIDIPacketList& list) = 0;

protected:
    static constexpr i32 kCollecting = -1;  // expected while a SysEx-like message is collected

    MIDIPacket& Packet() { return packetList.packet[0]; }
    // Hands the finished packet on, except a cable selection (0xF5), whose
    // second byte becomes the cable of the packets that follow.
    void EmitPacket();

    u8 currentCable = 0;
    u8 runningStatus = 0;  // channel status byte, 0 for none
    i32 expected = 0;      // data bytes still missing; kCollecting; 0 when no message is open
    MIDIPacketList packetList;
};
