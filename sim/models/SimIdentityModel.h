// The "identity" model: a device that answers MIDI identity inquiries sent to
// its channel or to all (0x7F) with its device id and version, the way the
// maker's devices encode them; every other message goes unanswered. Made by
// the world on its MIDI server thread and called there.
#pragma once

#include "SimFaultSwitches.h"
#include "SimModel.h"
#include "SimScenario.h"
#include "SimSysExAssembler.h"

#include <vector>

class SimElementReader;

// F0 7E ch 06 02 00 3F 2A f0 f1 m0 m1 l v1 v2 v3 F7 for the settings; the
// settings hold a device id and a version.
std::vector<u8> SimEncodeIdentityReply(const SimMidiEntry& settings);
// True when an identity reply can carry the device id.
bool SimIdentityCarries(u32 deviceId);

class SimIdentityModel : public SimModel {
public:
    SimIdentityModel(const SimMidiEntry& settings, SimFaultSwitches& faults);

    // Requires device-id and version, and a device id that the reply can carry.
    static void CheckSettings(SimElementReader& element, const SimMidiEntry& settings);

    void Receive(std::span<const u8> bytes, SimModelLink& link) override;

protected:
    // The replies that make one answer to an inquiry, in order: the device's
    // own, and what a model built on this one adds.
    virtual std::vector<const std::vector<u8>*> Replies() const { return {&reply}; }
    // An inquiry to this device was just answered.
    virtual void Answered() {}
    // A whole message that is no inquiry to this device; answers go to link.
    virtual void OtherMessage(std::span<const u8>, SimModelLink&) {}

private:
    bool IsInquiryToThisDevice(std::span<const u8> message) const;

    const u8 channel;
    const u32 answers;
    const u32 replyDelayMs;
    const std::vector<u8> reply;
    SimFaultSwitches& faults;
    SimSysExAssembler assembler;
};
