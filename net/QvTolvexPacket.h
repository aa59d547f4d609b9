// The Tolvex wire codec: the packet writer, the packet reader and the keyless
// scramble of bytes 8 onward. A packet is the magic "QvCL", four version
// digits, for versions 3 and up the app id and big-endian app version, the
// humps (system, command, attributes with little-endian lengths, "END" and a
// result byte) and "END" with the packet result byte. Pure functions over
// buffers; any thread. The Tolvex client and the fuzz target use it.
#pragma once

#include "QvExpandingBuffer.h"
#include "QvTolvexHump.h"

#include <memory>
#include <vector>

namespace QvTolvexPacket {

constexpr u8 kScrambleKey = 0x5A;
constexpr u32 kHeaderSize = 8;

// Versions whose packets are scrambled.
inline bool IsScrambled(u32 version)
{
    return version == 3 || version == 5;
}

// Scrambles (or unscrambles: it is its own inverse) bytes 8 onward in place.
// kQvTolvexErrBadPacket when length is below 8.
[[nodiscard]] QvResult EncryptDecrypt(u8* bytes, u32 length);

// The packet for the chain starting at first, scrambled when the first hump's
// version asks for it: header from the first hump, every hump in chain
// order, packet end with result 0. kQvTolvexErrBadPacket for a null hump,
// kQvErrOutOfMemory when the buffer cannot grow.
[[nodiscard]] QvResult Write(const QvTolvexHump* first, QvExpandingBuffer& packet);

struct ReadResult {
    std::vector<std::unique_ptr<QvTolvexHump>> humps;
    u8 packetResult = 0;
};

// Reads one packet, unscrambling it in place when its version asks for it;
// bytes after the packet end are ignored. kQvTolvexErrBadPacket for a bad
// header or version, a missing system or command word or a missing packet
// end, kQvTolvexErrBadAttribute for attribute damage; on failure no hump is
// handed out and the bytes are as they came.
[[nodiscard]] QvResult Read(u8* bytes, u32 length, ReadResult& read);

}  // namespace QvTolvexPacket
