// The "echo" HID model: every output report comes back at once as an input
// report with the same id and bytes. Called on the world's MIDI server thread.
#pragma once

#include "SimHidModel.h"

class SimEchoHidModel : public SimHidModel {
public:
    void Output(u8 reportId, std::span<const u8> report, SimHidLink& link) override
    {
        link.Input(reportId, std::vector<u8>(report.begin(), report.end()));
    }
};
