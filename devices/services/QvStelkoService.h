// Service 0: a device's secure element, whose memory moves at most eight
// bytes a call. Implemented over the kernel driver and over a USB device
// opened directly; owned by the device's control. One caller at a time per
// object; the kernel implementation also serialises with other programs.
#pragma once

#include "services/QvBaseService.h"

#include "QvTypes.h"

#include <functional>

class QvStelkoService : public QvBaseService {
public:
    static constexpr u32 kMostBytes = 8;
    // The status a busy secure element answers to a poll.
    static constexpr u8 kBusy = 0xFF;
    // The busy poll: at most this many polls, this many clock ms apart.
    static constexpr u32 kMostPolls = 100;
    static constexpr u32 kPollPauseMs = 10;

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

protected:
    // A transfer's arguments: kQvErrInvalidParameter for a null count, a
    // count above kMostBytes or null data (whatever the count), else kQvOK.
    [[nodiscard]] static QvResult CheckTransferArguments(const u8* data, const u32* count);
    // Polls until the status is not kBusy, a poll fails (poll answers false
    // and leaves status alone) or kMostPolls were made, pausing kPollPauseMs
    // after each busy answer but the last. The last status polled; kBusy when
    // none came.
    static u8 PollWhileBusy(const std::function<bool(u8& status)>& poll);
};
