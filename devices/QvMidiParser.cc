/*
 * Turns a byte stream into packets with a small state held in expected: a positive number counts
 * the data bytes still due, kCollecting gathers a SysEx, and 0 waits for a status or for data
 * under running status. That state lasts between calls, so a message may be split over several
 * feeds.
 */
#include "QvMidiParser.h"

void QvMidiParser::FeedBytes(u64 time, const u8* bytes, u32 count)
{
    MIDIPacket& packet = Packet();
    for (u32 i = 0; i < count; ++i) {
        const u8 byte = bytes[i];

        if (byte >= 0xF8) {
            // Real time: passed on by itself; the message being assembled is untouched.
            if (byte == 0xF8 || byte == 0xFA || byte == 0xFB || byte == 0xFC || byte == 0xFF)
                EmitRealTime(time, byte);
            continue;
        }

        if (byte >= 0x80) {
            if (expected == kCollecting) {
                // Length 0 means the last chunk went out exactly full, so the closing byte begins
                // a packet and needs its own time.
                if (packet.length == 0)
                    packet.timeStamp = time;
                // Any status byte closes the collection. If it is not 0xF7 itself, it then starts
                // its own message below.
                Append(0xF7);
                EmitPacket();
                if (byte == 0xF7) {
                    expected = 0;
                    continue;
                }
            }
            StartPacket(time, byte);
            if (byte < 0xF0) {
                runningStatus = byte;
                // Two data bytes, or one for 0xC0 to 0xDF: 0x93 expects 2, 0xC5 expects 1.
                expected = byte >= 0xC0 && byte <= 0xDF ? 1 : 2;
                continue;
            }
            runningStatus = 0;
            switch (byte) {
            case 0xF0:
            case 0xF1:
            case 0xF2:
                expected = kCollecting;
                break;
            case 0xF3:
                expected = 1;
                break;
            case 0xF6:
                EmitPacket();
                expected = 0;
                break;
            default:  // 0xF4, 0xF5 and 0xF7 leave expected as it is
                break;
            }
            continue;
        }

        if (expected > 0) {
            Append(byte);
            if (--expected == 0)
                EmitPacket();
        } else if (expected == kCollecting) {
            if (packet.length == 0)
                packet.timeStamp = time;
            Append(byte);
            // The chunk is sent once full but expected stays kCollecting, so the next byte opens a
            // new chunk at length 0.
            if (packet.length == MIDIPacket::kCapacity) {
                EmitPacket();
                packet.length = 0;
            }
        } else if (runningStatus != 0) {
            // Running status: after 90 3C 40, the bytes 3E 40 give 90 3E 40. The first data byte
            // is already stored here, so only one more is due.
            StartPacket(time, runningStatus);
            Append(byte);
            if (runningStatus >= 0xC0 && runningStatus <= 0xDF)
                EmitPacket();
            else
                expected = 1;
        }
    }
}

void QvMidiParser::StartPacket(u64 time, u8 status)
{
    MIDIPacket& packet = Packet();
    packet.timeStamp = time;
    packet.length = 1;
    packet.data[0] = status;
}

void QvMidiParser::EmitRealTime(u64 time, u8 byte)
{
    MIDIPacket& packet = realTimeList.packet[0];
    packet.timeStamp = time;
    packet.length = 1;
    packet.data[0] = byte;
    EmitPacketList(0, realTimeList);
}
