// The "lyrant-guitar" model: the modelling guitar. It answers identity
// inquiries as the "identity" model does and answers its brand query
//   F0 00 3F 2A 07 05 18 00 00 F7
// with F0 00 3F 2A 07 05 18 brand F7, brand from the attribute "brand"
// (0 to 127, default 5). The fault "silent" leaves brand queries unanswered
// as it does inquiries (a count is used up by either). Made by the world and called on its MIDI server
// thread.
#pragma once

#include "SimIdentityModel.h"

struct SimLyrantGuitarOptions : SimModelOptions {
    static constexpr u32 kDefaultBrand = 5;

    u32 brand = kDefaultBrand;
    std::string Describe() const override;

    // Reads brand and checks the common settings as the "identity" model does.
    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element, const SimMidiEntry& common);
};

class SimLyrantGuitarModel : public SimIdentityModel {
public:
    SimLyrantGuitarModel(const SimMidiEntry& settings, SimFaultSwitches& faults);

protected:
    void OtherMessage(std::span<const u8> message, SimModelLink& link) override;

private:
    const u8 brand;
    const u32 replyDelayMs;
    SimFaultSwitches& faults;
};
