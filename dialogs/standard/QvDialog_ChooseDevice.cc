/*
 * Fills a popup with one family's models, each item carrying its device id as data, so the choice
 * comes back as an id and not as a name. OnInit attaches the typed controls, OnOK reads the popup
 * through them and OnDestroy detaches them.
 */
#include "QvDialog_ChooseDevice.h"

#include "DeviceNameTable.h"

namespace {

constexpr u32 kFamilyFirst[] = {0x30009, 0x30008};
constexpr u32 kFamilySecond[] = {0x30002, 0x30005, 0x3000a, 0x30006, 0x30007, 0x3000b};

}  // namespace

std::span<const u32> QvDialog_ChooseDevice::ModelsOf(u32 family)
{
    switch (family) {
    case 0x30000: return kFamilyFirst;
    case 0x30002: return kFamilySecond;
    default: return {};
    }
}

QvDialog_ChooseDevice::QvDialog_ChooseDevice(u32 family, const QvStringEx& firstText, const QvStringEx& secondText,
                                             GtkWindow* parent)
    : QvOstrapDialog(nullptr, "ChooseDevice", kSignature, parent),
      family(family),
      firstText(firstText),
      secondText(secondText)
{
}

bool QvDialog_ChooseDevice::OnInit()
{
    const std::span<const u32> models = ModelsOf(family);
    if (models.empty())
        return false;
    popup.Attach(GetControl(kModelPopup));
    static_cast<void>(popup.DeleteAllItems());
    // Only the first model is added selected: for 0x30000 that is 0x30009, and 0x30008 follows
    // unselected.
    bool select = true;
    for (const u32 model : models) {
        static_cast<void>(popup.AddItem(GetMIDIDeviceName(model), model, select));
        select = false;
    }
    first.Attach(GetControl(kFirstText));
    second.Attach(GetControl(kSecondText));
    static_cast<void>(first.SetText(firstText));
    static_cast<void>(second.SetText(secondText));
    return true;
}

bool QvDialog_ChooseDevice::OnOK()
{
    u32 data = 0;
    // Without a selection the run still ends with OK and chosenDevice keeps its old value, so
    // callers must check for kNoDevice.
    if (popup.GetSelectedData(data) == kQvOK)
        chosenDevice = data;
    return true;
}

void QvDialog_ChooseDevice::OnDestroy()
{
    popup.Detach();
    first.Detach();
    second.Detach();
}
