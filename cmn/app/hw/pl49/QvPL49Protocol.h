// The PL49 keyboard interface's update, through its secure element. The
// prepare register takes 0x81, after which the device restarts into its
// update mode; the flash register then takes 0x1C to enter flash mode and
// reads back 0x1C while in it. In flash mode each packet of the code stream
// is written at the flash register (the secure element's 8-byte blocks
// continue at the following addresses); the device gives the packets no
// answer. After its next restart it reports the new I/O-processor version
// and the checksum of what it received.
#pragma once

#include "QvTypes.h"

#include <cstddef>

namespace QvPL49 {

// The keyboards with the interface.
inline constexpr u32 kDeviceIds[] = {0x80004, 0x80007, 0x8000C};

inline constexpr u32 kPrepareRegister = 0x8206;
inline constexpr u8 kPrepareByte = 0x81;
inline constexpr u32 kFlashRegister = 0x8207;
inline constexpr u8 kFlashModeByte = 0x1C;
inline constexpr u32 kFlashModeAttempts = 3;
inline constexpr u32 kFlashModeSettleMs = 20;
inline constexpr u32 kPacketPauseMs = 60;
inline constexpr u32 kVerifyWaitMs = 3000;
inline constexpr u32 kSemaphoreWaitMs = 5000;

// Phase bits of the options word.
inline constexpr u32 kPhasePrepared = 0x10000;
inline constexpr u32 kPhaseFlashWritten = 0x20000;
inline constexpr u32 kPhaseVerified = 0x40000;
inline constexpr u32 kPhaseOlderFirmware = 0x80000;  // nothing was done
inline constexpr u32 kPhaseBits = kPhasePrepared | kPhaseFlashWritten | kPhaseVerified | kPhaseOlderFirmware;

// The information record type that marks the code stream.
inline constexpr u32 kCodeRecordType = 0;
// I/O-processor versions from 1.03 on report the checksum of the flash.
inline constexpr u32 kChecksumSinceIOP = 0x01030000;

}  // namespace QvPL49

constexpr QvResult kQvPL49ErrNoService = QvFailureCode(0x80000006u);  // the update semaphore stayed taken
constexpr QvResult kQvPL49ErrChecksum = QvFailureCode(0x8000720Eu);   // the device's checksum differs
constexpr QvResult kQvPL49ErrVersion = QvFailureCode(0x80007209u);    // the device's I/O-processor version differs

// Walks the code stream of payload[0, size) from offset: packets of a length
// byte L and L bytes. With checksum 0 on entry, the first 2-byte packet
// becomes checksum (high byte first), even one of 0 0; write gets every other packet with the
// bytes consumed so far, and the first failure it answers ends the walk.
// kQvHWErrCorruptFile for an offset past the payload or a packet that runs
// past its end, before that packet is written.
class IQvPL49PacketWriter {
public:
    [[nodiscard]] virtual QvResult WritePacket(const u8* packet, u32 length, size_t consumed) = 0;

protected:
    ~IQvPL49PacketWriter() = default;
};
[[nodiscard]] QvResult QvWalkPL49Stream(const u8* payload, size_t size, size_t offset, u16& checksum,
                                        IQvPL49PacketWriter& write);
