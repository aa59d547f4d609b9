// One direction of a MIDI link limited to a byte rate: what is sent goes out
// behind what is still on the wire, each byte taking 1/rate seconds of clock
// time. Pure arithmetic on clock times; its owner guards it.
#pragma once

#include "QvTypes.h"

#include <algorithm>

class SimLinkRate {
public:
    // Sends count bytes at nowMs: in how many clock milliseconds (rounded up)
    // the last of them arrives.
    u32 Send(u32 bytesPerSecond, size_t count, u64 nowMs)
    {
        const u64 nowUs = nowMs * 1000;
        freeUs = std::max(freeUs, nowUs) + (u64(count) * 1000000 + bytesPerSecond - 1) / bytesPerSecond;
        return u32((freeUs - nowUs + 999) / 1000);
    }

private:
    u64 freeUs = 0;  // when the wire is free again, clock microseconds
};
