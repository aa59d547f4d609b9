/*
 * Picks between two identity replies by counting the answers given since the last unplug. Replies
 * only looks at the count and Answered advances it, so asking for the replies does not itself use
 * up a boot answer.
 */
#include "SimIdentityBootModel.h"

#include "SimElementReader.h"

namespace {

SimMidiEntry WithUpdateMode(SimMidiEntry settings, bool updateMode)
{
    settings.updateMode = updateMode;
    return settings;
}

u32 BootInquiries(const SimMidiEntry& settings)
{
    // Without options the default count of 1 applies.
    return settings.options ? static_cast<const SimIdentityBootOptions&>(*settings.options).bootInquiries
                            : SimIdentityBootOptions::kDefaultBootInquiries;
}

}  // namespace

std::string SimIdentityBootOptions::Describe() const
{
    return ", boot code for " + std::to_string(bootInquiries) + " inquiries";
}

std::shared_ptr<const SimModelOptions> SimIdentityBootOptions::Read(SimElementReader& element,
                                                                    const SimMidiEntry& common)
{
    SimIdentityModel::CheckSettings(element, common);
    if (common.replyBytes)
        element.Fail("\"identity-boot\" makes its own replies: it takes no reply bytes");
    // The family is the part above the low 16 bits: 0x031234 gives 3 and passes, 0x001234 gives 0
    // and fails.
    if ((*common.deviceId >> 16) == 0)
        element.Fail("\"device-id\" of <midi> has family 0: its identity reply cannot carry the update-mode bit");
    auto options = std::make_shared<SimIdentityBootOptions>();
    options->bootInquiries = element.Number("boot-inquiries", kDefaultBootInquiries, 0, kMaxBootInquiries);
    return options;
}

// The configured updateMode is overridden both ways: off for the base model, on for bootReply.
SimIdentityBootModel::SimIdentityBootModel(const SimMidiEntry& settings, SimFaultSwitches& faults)
    : SimIdentityModel(WithUpdateMode(settings, false), faults),
      bootInquiries(BootInquiries(settings)),
      bootReply(SimEncodeIdentityReply(WithUpdateMode(settings, true)))
{
}

std::vector<const std::vector<u8>*> SimIdentityBootModel::Replies() const
{
    // With bootInquiries 2, counts 0 and 1 give the boot reply and count 2 the normal one; with 0
    // the boot reply is never used.
    if (answered < bootInquiries)
        return {&bootReply};
    return SimIdentityModel::Replies();
}

void SimIdentityBootModel::Answered()
{
    // Stops at the limit, so the count cannot wrap and bring the boot reply back.
    if (answered < bootInquiries)
        ++answered;
}

void SimIdentityBootModel::Unplugged()
{
    answered = 0;
}
