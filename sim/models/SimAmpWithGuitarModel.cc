/*
 * Adds a second, prebuilt identity reply to the identity model's own, gated by two flags that host
 * messages switch. OtherMessage sets the flags and Replies reads them each time it is asked, so a
 * change shows in the next answer without any re-encoding.
 */
#include "SimAmpWithGuitarModel.h"

#include "SimElementReader.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr u8 kLinkCommand = 0x03;
// Indexed by the Link enum, so the order must follow it: entry 0 switches linkOn[kLink0F], entry 1
// linkOn[kLink10].
constexpr u8 kLinkSelectors[] = {0x0F, 0x10};

const SimAmpWithGuitarOptions& Options(const SimMidiEntry& settings)
{
    // The cast is unchecked: settings must carry options, and they must be of this type, as Read
    // makes them.
    return static_cast<const SimAmpWithGuitarOptions&>(*settings.options);
}

SimMidiEntry GuitarSettings(const SimMidiEntry& amplifier)
{
    SimMidiEntry guitar = amplifier;
    guitar.deviceId = Options(amplifier).guitarId;
    guitar.version = Options(amplifier).guitarVersion;
    // The amplifier's update mode must not leak into the guitar's reply.
    guitar.updateMode = false;
    return guitar;
}

}  // namespace

std::string SimAmpWithGuitarOptions::Describe() const
{
    char id[16];
    std::snprintf(id, sizeof id, "0x%06X", unsigned(guitarId));
    return std::string(", guitar ") + id + " " + SimFormatVersion(guitarVersion);
}

std::shared_ptr<const SimModelOptions> SimAmpWithGuitarOptions::Read(SimElementReader& element,
                                                                     const SimMidiEntry& common)
{
    SimIdentityModel::CheckSettings(element, common);
    auto options = std::make_shared<SimAmpWithGuitarOptions>();
    options->guitarId = element.RequiredNumber("guitar-id", 0, 0x7FFFFF);
    options->guitarVersion = element.RequiredVersion("guitar-version");
    if (!SimIdentityCarries(options->guitarId))
        element.Fail("\"guitar-id\" of <midi> is out of range: an identity reply cannot carry it");
    return options;
}

SimAmpWithGuitarModel::SimAmpWithGuitarModel(const SimMidiEntry& settings, SimFaultSwitches& faults)
    : SimIdentityModel(settings, faults), guitarReply(SimEncodeIdentityReply(GuitarSettings(settings)))
{
}

std::vector<const std::vector<u8>*> SimAmpWithGuitarModel::Replies() const
{
    std::vector<const std::vector<u8>*> replies = SimIdentityModel::Replies();
    if (linkOn[kLink0F] && linkOn[kLink10])
        replies.push_back(&guitarReply);
    return replies;
}

// The size is tested first, which keeps the indexes below in range. F0 00 3F 2A 03 10 01 F7 passes
// and sets linkOn[1]; the same message with 02 as its value is ignored.
void SimAmpWithGuitarModel::OtherMessage(std::span<const u8> message, SimModelLink&)
{
    // F0 00 3F 2A 03 selector v F7
    if (message.size() != 8 ||
        !std::equal(std::begin(kSimMakerMidiId), std::end(kSimMakerMidiId), message.begin() + 1) ||
        message[4] != kLinkCommand || message[6] > 1)
        return;
    for (int link = 0; link < kLinkCount; ++link) {
        if (message[5] == kLinkSelectors[link])
            linkOn[link] = message[6] == 1;
    }
}

void SimAmpWithGuitarModel::Unplugged()
{
    std::fill(std::begin(linkOn), std::end(linkOn), false);
}
