// The device command channel's packets: a header word and a command word,
// both little-endian, then the argument words and, for a block write, the
// block. The driver carries a request as the one parameter of driver message
// 0x90000 and a reply as the first parameter of driver message 3. Constants
// and pure functions; any thread.
#pragma once

#include "QvTypes.h"

// Byte 2 of every packet of this protocol (bits 23-16 of the header word).
inline constexpr u8 kQvRDCIPort = 0x0A;
// The device's address, and the address every user gives its own channel.
inline constexpr u8 kQvRDCIDeviceAddress = 0x40;
inline constexpr u8 kQvRDCIHostAddress = 2;

inline constexpr u8 kQvRDCIReadBlock = 0;
inline constexpr u8 kQvRDCIBlockReply = 1;
inline constexpr u8 kQvRDCIWriteBlock = 2;
inline constexpr u8 kQvRDCIStatusReply = 3;

inline constexpr u32 kQvRDCIBlockBytes = 4096;
inline constexpr u32 kQvRDCIBlockWords = kQvRDCIBlockBytes / 4;
// The J4 generation's memory blocks, and the block number of its edit buffer.
inline constexpr u32 kQvRDCIBlockCount = 128;
inline constexpr u32 kQvRDCIEditBuffer = 0xFFFFFFFFu;
// A write status the J5 generation answers for a refused block.
inline constexpr u32 kQvRDCIStatusRefusedJ5 = 0xFFFFFFFEu;

// The two leading words of every packet.
struct QvRDCIPacketHead {
    u8 header[4];   // bits 31-24 destination, 23-16 kQvRDCIPort, 15-0 words after this one
    u8 command[4];  // bits 31-24 command, 15-8 source, 7-0 sequence number
};
static_assert(sizeof(QvRDCIPacketHead) == 8);

// The longest request: a block write with its one argument word.
struct QvRDCIWritePacket {
    QvRDCIPacketHead head;
    u8 block[4];
    u8 data[kQvRDCIBlockBytes];
};
static_assert(sizeof(QvRDCIWritePacket) == 4108);
inline constexpr u32 kQvRDCIMaxPacketBytes = sizeof(QvRDCIWritePacket);

inline u32 QvRDCIGetWord(const u8* bytes)
{
    return u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
}

inline void QvRDCIPutWord(u8* bytes, u32 value)
{
    bytes[0] = u8(value);
    bytes[1] = u8(value >> 8);
    bytes[2] = u8(value >> 16);
    bytes[3] = u8(value >> 24);
}

inline u32 QvRDCIHeaderWord(u8 destination, u32 wordsAfter)
{
    return u32(destination) << 24 | u32(kQvRDCIPort) << 16 | (wordsAfter & 0xFFFF);
}

inline u32 QvRDCICommandWord(u8 command, u8 source, u8 sequence)
{
    return u32(command) << 24 | u32(source) << 8 | sequence;
}
