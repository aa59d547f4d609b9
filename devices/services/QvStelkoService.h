// Service 0: a device's secure element, whose memory moves at most eight
// bytes a call. Implemented over the kernel driver and over a USB device
// opened directly; owned by the device's control. One caller at a time per
// object; the kernel implementation also serialises with other programs.
#pragma once

#include "services/QvBaseService.h"

#include "QvTypes.h"

class QvStelkoService : public QvBaseService {
public:
    static constexpr u32 kMostBytes = 8;

    // Reads *count (at most 8) bytes at the 16-bit address; on success
    // *count is the number read.
    [[nodiscard]] virtual QvResult ReadEEProm(u32 address, u8* data, u32* count) = 0;
    // Writes *count (at most 8) bytes at the 16-bit address.
    [[nodiscard]] virtual QvResult WriteEEProm(u32 address, const u8* data, u32* count) = 0;

    // Not offered unless an implementation says so: kQvErrNotImplemented.
    [[nodiscard]] virtual QvResult GetStatus(u8& status);
    [[nodiscard]] virtual QvResult GetVersion(u16& version);
    [[nodiscard]] virtual QvResult GetIOPVersion(u16& version);
    [[nodiscard]] virtual QvResult GetIOPChecksum(u16& checksum);
};
