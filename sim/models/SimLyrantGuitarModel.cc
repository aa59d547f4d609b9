#include "SimLyrantGuitarModel.h"

#include "SimElementReader.h"

#include <algorithm>

namespace {

constexpr u8 kGuitarFamily = 0x07;
constexpr u8 kGuitarModel = 0x05;
constexpr u8 kBrandCommand = 0x18;

bool IsBrandQuery(std::span<const u8> message)
{
    // F0, the manufacturer id, 07 05 18 00 00, F7.
    return message.size() == 10 &&
           std::equal(std::begin(kSimMakerMidiId), std::end(kSimMakerMidiId), message.begin() + 1) &&
           message[4] == kGuitarFamily && message[5] == kGuitarModel && message[6] == kBrandCommand &&
           message[7] == 0x00 && message[8] == 0x00;
}

}  // namespace

std::string SimLyrantGuitarOptions::Describe() const
{
    return ", brand " + std::to_string(brand);
}

std::shared_ptr<const SimModelOptions> SimLyrantGuitarOptions::Read(SimElementReader& element,
                                                                    const SimMidiEntry& common)
{
    SimIdentityModel::CheckSettings(element, common);
    auto options = std::make_shared<SimLyrantGuitarOptions>();
    options->brand = element.Number("brand", kDefaultBrand, 0, 0x7F);
    return options;
}

SimLyrantGuitarModel::SimLyrantGuitarModel(const SimMidiEntry& settings, SimFaultSwitches& faults)
    : SimIdentityModel(settings, faults),
      brand(u8(settings.options ? static_cast<const SimLyrantGuitarOptions&>(*settings.options).brand
                                : SimLyrantGuitarOptions::kDefaultBrand)),
      replyDelayMs(settings.replyDelayMs),
      faults(faults)
{
}

void SimLyrantGuitarModel::OtherMessage(std::span<const u8> message, SimModelLink& link)
{
    if (!IsBrandQuery(message) || faults.TakeCounted(kSimFaultSilent))
        return;
    link.Answer({0xF0, kSimMakerMidiId[0], kSimMakerMidiId[1], kSimMakerMidiId[2], kGuitarFamily, kGuitarModel,
                 kBrandCommand, brand, 0xF7},
                replyDelayMs);
}
