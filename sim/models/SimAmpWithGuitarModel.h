// The "amp-with-guitar" model: an amplifier that answers identity inquiries as
// the "identity" model does and, while both of its guitar link messages
// (F0 00 3F 2A 03 0F v F7 and ... 03 10 v F7, v = 01 on, 00 off) are on,
// answers for the guitar behind it too: the amplifier's reply, then the
// guitar's, on the amplifier's channel and in its encoding. An unplug or
// reboot turns both links off. Made by the world and called on its MIDI
// server thread.
#pragma once

#include "SimIdentityModel.h"

struct SimAmpWithGuitarOptions : SimModelOptions {
    u32 guitarId = 0;
    SimVersion guitarVersion;
    std::string Describe() const override;

    // Reads guitar-id and guitar-version, both required, and checks the
    // amplifier's own settings as the "identity" model does.
    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element, const SimMidiEntry& common);
};

class SimAmpWithGuitarModel : public SimIdentityModel {
public:
    SimAmpWithGuitarModel(const SimMidiEntry& settings, SimFaultSwitches& faults);

    void Unplugged() override;

protected:
    std::vector<const std::vector<u8>*> Replies() const override;
    void OtherMessage(std::span<const u8> message, SimModelLink& link) override;

private:
    enum Link { kLink0F, kLink10, kLinkCount };

    const std::vector<u8> guitarReply;
    bool linkOn[kLinkCount] = {};
};
