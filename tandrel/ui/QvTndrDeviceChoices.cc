/*
 * Turns device data, failure codes and the known models into the texts and choices that the
 * dialogs show. For a list row, FactsOf gathers what is needed from the device object, and
 * RowTexts works from those facts and the name table alone, so a row can be built without a
 * device. USBModels and MIDIModels both go through KnownModels and differ only in the id test they
 * hand it.
 */
#include "QvTndrDeviceChoices.h"

#include "DeviceNameTable.h"
#include "IQvMIDISys.h"
#include "QvDeviceIds.h"
#include "QvErrorText.h"
#include "QvKnownHardware.h"
#include "QvMIDICodes.h"
#include "QvSystemUtils.h"
#include "QvTandrelDevice.h"
#include "usb/QvUSBDevice.h"

#include <algorithm>
#include <iterator>
#include <strings.h>

namespace {

constexpr u32 kLyrantId = 0x70005;
constexpr u32 kWirelessDeviceId = 0x190014;
constexpr u32 kNoId = 0xFFFFFFFF;

// The maker's USB products whose MIDI ports the updater reaches by itself;
// the last two are left out of the input list only.
constexpr u16 kMakerUSBProducts[] = {0x4750, 0x4141, 0x4149, 0x414B, 0x414D, 0x4156, 0x4157, 0x414A, 0x4143,
                                     0x4144, 0x4145, 0x4142, 0x5044, 0x5050, 0x4650, 0x4250, 0x4252, 0x4642,
                                     0x4150, 0x4151, 0x4152, 0x4153, 0x4155, 0x4159, 0x415A};
constexpr size_t kOutputOnlyProducts = 2;

bool IsUSBOnlyModel(u32 id)
{
    return (id >= 0x80001 && id <= 0x8000E) || (id >= 0xC0000 && id <= 0xC0002) || (id >= 0x140000 && id <= 0x140006) ||
           id == 0x700001;
}

// Takes in the USB-only models too. An id such as 0x30002 passes here but not in IsUSBOnlyModel,
// so it is not barred from the MIDI list by that test.
bool IsUSBConnectedModel(u32 id)
{
    return id == 0x30002 || id == 0x30005 || id == 0x30006 || id == 0x30007 || id == 0x3000A || id == 0x3000B ||
           IsUSBOnlyModel(id);
}

i32 CompareModelNames(const u32& a, const u32& b, void*)
{
    return strcasecmp(GetMIDIDeviceName(a), GetMIDIDeviceName(b));
}

// The known-hardware list's models that keep takes; the built-in table's
// when the list offers none (it is empty until a release list names the
// hardware), so that a model can always be chosen.
template <typename Keep>
QvArray<u32> KnownModels(Keep keep)
{
    QvArray<u32> ids(32, 32);
    const u32 count = GetKnownHardwareIDCount();
    for (u32 i = 0; i < count; ++i) {
        const u32 id = GetKnownHardwareID(i);
        // The kNoId test comes first, so keep is not asked about an entry without an id.
        if (id != kNoId && keep(id))
            ids.Append(id);
    }
    // Counts the ids that were kept, not the list's entries: a list whose models keep all turned
    // down falls back to the built-in table as well.
    if (ids.GetCount() == 0) {
        for (const u32 id : GetSupportedHardwareIDs())
            if (keep(id))
                ids.Append(id);
    }
    ids.Sort(&CompareModelNames, nullptr);
    return ids;
}

template <typename Port>
QvStringEx PortNameOf(Port* port)
{
    return port != nullptr ? port->GetName() : QvStringEx();
}

}  // namespace

namespace QvTndrDeviceChoices {

QvTndrDeviceRowFacts FactsOf(const QvTandrelDevice& device)
{
    QvTndrDeviceRowFacts facts;
    facts.deviceId = device.GetDeviceID();
    facts.brand = device.GetBrand();
    facts.attributes = device.GetAttrFlags();
    // Without a USB device the product id stays 0, and hasUSBDevice tells RowTexts not to look it
    // up.
    if (const QvUSBDevice* usb = device.GetUSBDevice()) {
        facts.hasUSBDevice = true;
        facts.usbProductId = usb->info.productId;
    }
    facts.midiIn = PortNameOf(device.GetMIDIInPort());
    facts.midiOut = PortNameOf(device.GetMIDIOutPort());
    return facts;
}

QvTndrDeviceRowTexts RowTexts(const QvTndrDeviceRowFacts& facts)
{
    QvTndrDeviceRowTexts texts;
    texts.device = GetMIDIDeviceName(facts.deviceId);
    // One device id covers several brands here; a brand other than 5, 6 or 7 keeps the name from
    // the table.
    if (facts.deviceId == kLyrantId) {
        if (facts.brand == 5)
            texts.device = "Lyrant Standard";
        else if (facts.brand == 6)
            texts.device = "Pellam Lyrant QS270";
        else if (facts.brand == 7)
            texts.device = "Pellam Lyrant QS250";
    } else if (facts.deviceId == kWirelessDeviceId) {
        texts.device = "Quorvel Wireless Device";
    }
    // USB is tested first, so a device with both attributes shows no port names. With neither
    // attribute the connection stays empty.
    if ((facts.attributes & kQvDevAttr_USB) != 0) {
        texts.connection = "USB";
        // An alternate device shows the name of the model its USB product id maps to in place of
        // plain "USB".
        if ((facts.attributes & kQvDevAttr_AlternateDevice) != 0 && facts.hasUSBDevice)
            texts.connection = GetMIDIDeviceName(USBID_To_MIDIID(facts.usbProductId));
    } else if ((facts.attributes & kQvDevAttr_StandardMIDI) != 0) {
        texts.connection = "MIDI";
        texts.midiIn = facts.midiIn;
        texts.midiOut = facts.midiOut;
    }
    return texts;
}

bool IsMakerUSBPortName(const QvStringEx& name, bool outputPort)
{
    // The table has 25 products: an output port is compared with all of them, an input port with
    // the first 23, which relies on the two output-only products staying last.
    const size_t count = std::size(kMakerUSBProducts) - (outputPort ? 0 : kOutputOnlyProducts);
    for (size_t i = 0; i < count; ++i) {
        const QvStringEx maker = QvSystemUtils::GetAudioMIDIUSBName(kMakerUSBProducts[i], eQv_DEVNAME_MIDI);
        if (maker == name)
            return true;
    }
    return false;
}

QvTndrInquiryReport InquiryFailureReport(QvResult failure)
{
    QvTndrInquiryReport report;
    // These two failures return early with an empty text, since the caller is to ask a question;
    // other failures get a message.
    if (failure == kQvMIDIErrTimeout || failure == kQvMIDIErrInquirySignature) {
        report.askToProceed = true;
        return report;
    }
    report.text = "Failed to connect to the selected Quorvel device using the specified MIDI ports.\n\n";
    report.text += QvErrorToString(failure);
    // The hint about other applications is added only for the failures listed here, after the
    // error's own text.
    if (failure == kQvMIDIErrUnknown || failure == kQvMIDIErrOpenFailed || failure == kQvMIDIErrDeviceBusy)
        report.text += "\n\nMake sure no other audio applications are using these MIDI ports.";
    return report;
}

QvStringEx DeviceListHeading(size_t count)
{
    if (count == 0)
        return "No Quorvel device is listed. Connect one, or choose \"My device is not listed...\".";
    if (count == 1)
        return "One Quorvel device was found. Choose it to work with it.";
    return "Several Quorvel devices were found. Choose the device to work with.";
}

QvStringEx NoDeviceHeading(const std::vector<u32>& unsupportedIds)
{
    if (unsupportedIds.empty())
        return "No Quorvel device was found.";
    QvStringEx names;
    for (size_t i = 0; i < unsupportedIds.size(); ++i) {
        // The sentence below supplies the first "The", so only later names bring their own. Three
        // names A, B, C become "A, the B and the C"; two become "A and the B".
        if (i > 0)
            names += i + 1 == unsupportedIds.size() ? " and the " : ", the ";
        names += GetMIDIDeviceName(unsupportedIds[i]);
    }
    const bool one = unsupportedIds.size() == 1;
    return QvStringEx("No Quorvel device that this version of Quorvel Tandrel supports was found. The ") + names +
           (one ? " that was found is not supported." : " that were found are not supported.");
}

QvArray<u32> USBModels()
{
    return KnownModels(&IsUSBConnectedModel);
}

QvArray<u32> MIDIModels()
{
    // Family 0x19 is that of the wireless id 0x190014, left out along with the USB-only models.
    return KnownModels([](u32 id) { return !IsUSBOnlyModel(id) && QvMIDIFamily(id) != 0x19; });
}

}  // namespace QvTndrDeviceChoices
