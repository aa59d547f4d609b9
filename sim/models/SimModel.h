// The device side of a MIDI path. A model receives the bytes the host sent, as
// they came (short messages, whole or partial SysEx), and answers through its
// link. Every MIDI path of a device reaches the same model. The world makes
// one per device from the scenario and calls it on its MIDI server thread only.
#pragma once

#include "QvTypes.h"

#include <span>
#include <vector>

// Where a model's answers go: the device's MIDI source, after delayMs clock
// milliseconds. Answers keep their order.
class SimModelLink {
public:
    virtual ~SimModelLink() = default;
    virtual void Answer(std::vector<u8> bytes, u32 delayMs) = 0;
};

class SimModel {
public:
    virtual ~SimModel() = default;
    virtual void Receive(std::span<const u8> bytes, SimModelLink& link) = 0;
};
