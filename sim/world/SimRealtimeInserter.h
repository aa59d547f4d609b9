// The fault "realtime" on one MIDI unit's output: before each byte the unit
// sends, one generator step decides whether a real-time byte goes in first,
// so that the gaps between them average the fault's value in bytes. The
// inserted bytes alternate F8 (clock) and FE (active sensing), SysEx or not.
// The generator is seeded from the unit's device id, so a run repeats.
// Positions count every byte the output carried since the world started,
// inserted ones included. The world applies it where it hands a unit's
// output to its observers (SimWorldObserver::MidiOutput), so every MIDI path
// of the device carries the same bytes. Owned by the world's unit; server
// thread only.
#pragma once

#include "QvTypes.h"

#include <optional>
#include <vector>

struct SimInsertedByte {
    u64 position = 0;
    u8 byte = 0;
    friend bool operator==(const SimInsertedByte&, const SimInsertedByte&) = default;
};

class SimRealtimeInserter {
public:
    explicit SimRealtimeInserter(u32 deviceId) : state(deviceId) {}

    // The bytes as they go out: unchanged without meanGap, else with real-time
    // bytes put in, each appended to inserted with its position.
    std::vector<u8> Pass(std::vector<u8> bytes, std::optional<u32> meanGap, std::vector<SimInsertedByte>& inserted);

private:
    u64 NextRandom();

    u64 state;
    u64 position = 0;
    bool clockNext = true;
};
