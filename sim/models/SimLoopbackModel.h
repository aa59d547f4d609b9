// The "loopback" model, a MIDI cable from the device's destination back to its
// source: every byte sent comes back at once, in the pieces it was sent in.
// Called on the world's MIDI server thread.
#pragma once

#include "SimModel.h"

class SimLoopbackModel : public SimModel {
public:
    void Receive(std::span<const u8> bytes, SimModelLink& link) override
    {
        link.Answer(std::vector<u8>(bytes.begin(), bytes.end()), 0);
    }
};
