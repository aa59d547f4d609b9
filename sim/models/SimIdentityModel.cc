/*
 * Encodes a device's identity reply from its settings and sends it when a matching inquiry
 * arrives. The reply is built once at construction, or taken from the settings when they give its
 * bytes. Received bytes pass through the assembler, and each whole message is either answered as
 * an inquiry or handed to OtherMessage, which a derived model can override.
 */
#include "SimIdentityModel.h"

#include "SimElementReader.h"

namespace {

constexpr u8 kAllChannels = 0x7F;
constexpr u8 kUpdateModeBit = 0x40;

}  // namespace

std::vector<u8> SimEncodeIdentityReply(const SimMidiEntry& settings)
{
    const u32 id = settings.deviceId.value_or(0);
    const SimVersion version = settings.version.value_or(SimVersion{});
    const u8 family = u8(id >> 16);
    const u8 f0 = family;
    const u8 m0 = u8(id);
    // With a family byte, m1 holds only the mode bit: 0x070005 in update mode gives 07 00 05 40.
    // Without one, 0x0123 gives 00 00 23 01.
    const u8 m1 = family != 0 ? (settings.updateMode ? kUpdateModeBit : 0) : u8(id >> 8);
    const bool ascii = settings.encoding == SimEncoding::kAscii;
    const u8 digitBase = ascii ? '0' : 0;
    const u8 letter = ascii ? u8(version.letter) : version.LetterNumber();
    return {0xF0, 0x7E, settings.channel, 0x06, 0x02, 0x00, 0x3F, 0x2A, f0, 0x00, m0, m1, letter,
            u8(digitBase + version.major), u8(digitBase + version.minorTens), u8(digitBase + version.minorUnits),
            0xF7};
}

bool SimIdentityCarries(u32 deviceId)
{
    // MIDI data bytes stay below 0x80. With a family, the middle byte must be zero, since the
    // reply has no place for it.
    return (deviceId >> 16) != 0 ? (deviceId & 0xFF80) == 0 : (deviceId & 0x8080) == 0;
}

SimIdentityModel::SimIdentityModel(const SimMidiEntry& settings, SimFaultSwitches& faultsIn)
    : channel(settings.channel),
      answers(settings.answers),
      replyDelayMs(settings.replyDelayMs),
      reply(settings.replyBytes ? *settings.replyBytes : SimEncodeIdentityReply(settings)),
      faults(faultsIn)
{
}

void SimIdentityModel::CheckSettings(SimElementReader& element, const SimMidiEntry& settings)
{
    if (!settings.deviceId)
        element.FailMissing("device-id");
    if (!settings.version)
        element.FailMissing("version");
    if (!SimIdentityCarries(*settings.deviceId))
        element.Fail("\"device-id\" of <midi> is out of range: an identity reply cannot carry it");
}

void SimIdentityModel::Receive(std::span<const u8> bytes, SimModelLink& link)
{
    assembler.Feed(bytes, [&](std::span<const u8> message) {
        if (!IsInquiryToThisDevice(message)) {
            OtherMessage(message, link);
            return;
        }
        // Tested after the match, so other messages use up no count here. A silenced inquiry skips
        // Answered() too.
        if (faults.TakeCounted(kSimFaultSilent))
            return;
        for (u32 i = 0; i < answers; ++i) {
            for (const std::vector<u8>* one : Replies())
                link.Answer(*one, replyDelayMs);
        }
        Answered();
    });
}

bool SimIdentityModel::IsInquiryToThisDevice(std::span<const u8> message) const
{
    return message.size() == 6 && message[1] == 0x7E && message[3] == 0x06 && message[4] == 0x01 &&
           (message[2] == channel || message[2] == kAllChannels);
}
