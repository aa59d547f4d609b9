// The "identity-boot" model: a device that starts in its boot code. It
// answers identity inquiries as the "identity" model does, with the
// update-mode bit set in its first boot-inquiries answers (default 1) and
// clear from then on, as a device that has finished starting. An unplug
// starts it in its boot code again. Made by the world and called on its MIDI
// server thread.
#pragma once

#include "SimIdentityModel.h"

struct SimIdentityBootOptions : SimModelOptions {
    static constexpr u32 kDefaultBootInquiries = 1;
    static constexpr u32 kMaxBootInquiries = 1000;

    u32 bootInquiries = kDefaultBootInquiries;
    std::string Describe() const override;

    // Reads boot-inquiries and checks the common settings as the "identity"
    // model does; the device's family must not be 0 (its reply carries the
    // bit only then).
    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element, const SimMidiEntry& common);
};

class SimIdentityBootModel : public SimIdentityModel {
public:
    SimIdentityBootModel(const SimMidiEntry& settings, SimFaultSwitches& faults);

    void Unplugged() override;

protected:
    std::vector<const std::vector<u8>*> Replies() const override;
    void Answered() override;

private:
    const u32 bootInquiries;
    const std::vector<u8> bootReply;
    u32 answered = 0;
};
