// The transport below the SI message layer: sends a frame to the device and
// routes each reply to the filter that claims it. A frame is a 4-byte header
// (bytes 0-1 the number of 32-bit words after it, little-endian; byte 2 the
// port; byte 3 the destination address) and a payload of that many words,
// whose first 4 bytes are the transaction header (source address, sequence
// number, 0, 0). Implemented over the driver by QvSISvcGlue and in tests by
// scripted services. Send, RegisterFilter, Wait and Unregister come from the
// update thread; filters are asked and given replies on the service's thread.
#pragma once

#include "QvUUEExceptions.h"

namespace QvUUE {

// The frame header's size, and the transaction header's at the payload's start.
constexpr u32 kSIFrameHeaderSize = 4;
constexpr u32 kSITransactionHeaderSize = 4;
// The port every SI message travels on.
constexpr u8 kSIPort = 3;

class IMsgFilter {
public:
    static constexpr int kMine = 1;
    static constexpr int kTooShort = 0;
    static constexpr int kNotMine = -1;

    virtual ~IMsgFilter() = default;
    // Whether the reply belongs here; when it does, payload and size are
    // moved past the transaction header.
    virtual int Match(const u8* header, const u8*& payload, u32& size) = 0;
    // Keeps the reply body (the first one only).
    virtual void Deliver(const u8* header, const u8* payload, u32 size) = 0;
};

class IQvSIService {
public:
    virtual ~IQvSIService() = default;
    // kUUESendRefused when the transport refuses the frame.
    [[nodiscard]] virtual UUEResult Send(const u8* header, const u8* payload, u32 size) = 0;
    // A registration with an event of its own, not signalled; its id.
    virtual u32 RegisterFilter(IMsgFilter& filter) = 0;
    // 0 once a reply was delivered to the registration, else kUUETimeout after ms.
    [[nodiscard]] virtual i32 Wait(u32 registration, u32 ms) = 0;
    // No delivery to the filter runs or starts after it returns.
    virtual void Unregister(u32 registration) = 0;
};

}  // namespace QvUUE
