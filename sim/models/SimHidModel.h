// The device side of an HID unit. A model receives the output reports the
// host set and sends input reports through its link. The bus makes one per
// plugged unit from the scenario's <hid> element and calls it on the world's
// MIDI server thread only.
#pragma once

#include "QvTypes.h"

#include <span>
#include <vector>

class SimHidLink {
public:
    virtual ~SimHidLink() = default;
    virtual void Input(u8 reportId, std::vector<u8> report) = 0;
    // Takes the unit off the bus, as pulling its cable does; with backAfterMs
    // it is plugged in again that many clock milliseconds later.
    virtual void Unplug(u32 backAfterMs) = 0;
};

class SimHidModel {
public:
    virtual ~SimHidModel() = default;
    // report is as long as the unit's output maximum.
    virtual void Output(u8 reportId, std::span<const u8> report, SimHidLink& link) = 0;
};
