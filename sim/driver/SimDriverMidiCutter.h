// Cuts a device's MIDI byte stream into whole messages, as the simulated
// kernel driver hands them on: a real-time byte (F8-FF) alone at once, also
// in the middle of another message; a SysEx from F0 to F7 whole (one longer
// than the limit is dropped); channel messages with their data bytes,
// running status included; system common messages with theirs. Data bytes
// without a status are dropped. The driver's own code, apart from the
// client's parsers. One owner thread.
#pragma once

#include "QvTypes.h"

#include <functional>
#include <span>
#include <vector>

class SimDriverMidiCutter {
public:
    using Completed = std::function<void(std::span<const u8> message)>;

    explicit SimDriverMidiCutter(size_t sysExLimit = 0x10000) : limit(sysExLimit) {}

    void Feed(std::span<const u8> bytes, const Completed& completed);

private:
    void Begin(u8 status);

    const size_t limit;
    std::vector<u8> message;
    u8 runningStatus = 0;  // of channel messages; 0 when none
    size_t wanted = 0;     // data bytes the open short message still needs
    bool inSysEx = false;
    bool sysExTooLong = false;
};
