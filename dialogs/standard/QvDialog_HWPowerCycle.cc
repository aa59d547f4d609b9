/*
 * Asks the user to power-cycle or replug a device and ends the dialog by itself when that device
 * arrives on USB. RunWithUSBWatch records the ids to watch, registers DeviceChanged and runs the
 * dialog; OnInit picks the wording by product id. The watched ids and the watching flag are shared
 * with the USB callback, so each access holds watchLock. Whichever comes first, the user's button
 * or the matching arrival, clears the flag.
 */
#include "QvDialog_HWPowerCycle.h"

#include "DeviceNameTable.h"
#include "QvDeviceIds.h"
#include "QvLockHold.h"
#include "QvThreadManager.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

namespace {

constexpr u16 kUsbCableProducts[] = {0x4141, 0x4142, 0x4143, 0x4144, 0x4145, 0x4147, 0x4148, 0x4150, 0x4151,
                                     0x4152, 0x4153, 0x4750, 0x5057, 0x5058, 0x5164, 0x5165, 0x534D};
constexpr u16 kPowerCableProducts[] = {0x414D, 0x4159};

bool Lists(const u16* first, const u16* last, u16 productId)
{
    return std::find(first, last, productId) != last;
}

// The instruction with the model name in place of its %s.
std::string Instruction(const char* format, const char* modelName)
{
    // The first pass only measures. A result of 8 characters gets a buffer of 9 for the
    // terminator, which the resize then drops. A negative length from a failed format counts as 0
    // and gives an empty string.
    const int length = std::snprintf(nullptr, 0, format, modelName);
    std::string text(size_t(std::max(length, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, modelName);
    text.resize(text.size() - 1);
    return text;
}

}  // namespace

// The tables are tried in order and an unlisted id falls through to the on/off wording: 0x4159 is
// missing from the first, found in the second and gets the power cable texts. Each instruction
// must hold exactly one %s, since Instruction passes one name; title and hint are not formatted.
QvPowerCycleTexts QvPowerCycleTextsFor(u16 productId)
{
    if (Lists(std::begin(kUsbCableProducts), std::end(kUsbCableProducts), productId))
        return {"Disconnect/Connect USB Cable",
                "Please close any currently running recording programs, then disconnect the USB cable from your "
                "%s, wait 5 seconds, and reconnect the USB cable.",
                "(Click Cancel if you've plugged in the USB cable and still see this dialog)"};
    if (Lists(std::begin(kPowerCableProducts), std::end(kPowerCableProducts), productId))
        return {"Disconnect/Connect Power Cable",
                "Please close any currently running recording programs, then disconnect the power cable from your "
                "%s, wait 5 seconds, and reconnect the power cable.",
                "(Click Cancel if you've reconnected the power cable and still see this dialog)"};
    return {"Turn Off/Turn On Device",
            "Please close any currently running recording programs, then turn off your %s, and turn it back on.",
            "(Click Cancel if you've turned on the device and still see this dialog)"};
}

QvDialog_HWPowerCycle::QvDialog_HWPowerCycle(GtkWindow* parent)
    : QvOstrapDialog(nullptr, "HWPowerCycle", kSignature, parent)
{
}

i32 QvDialog_HWPowerCycle::RunWithUSBWatch(u16 productId, u16 vendorId)
{
    {
        // The ids and the flag are set before the callback is registered, so that its first call
        // already finds what to compare with.
        const QvLockHold hold(watchLock);
        watchedProductId = productId;
        watchedVendorId = vendorId;
        watching = true;
    }
    QvUSBDeviceManager* const manager = PzDevice::GetUSBDeviceManager();
    // Without a manager the dialog still runs, but only the user can end it.
    const u32 registration = manager != nullptr ? manager->RegisterCallback(DeviceChanged, this) : 0;
    const i32 result = DoModal(true);
    StopWatching();
    // Called without watchLock held, so a callback waiting for the lock can still get it, see the
    // cleared flag and return.
    if (manager != nullptr)
        manager->UnregisterCallback(registration);
    {
        const QvLockHold hold(watchLock);
        watchedProductId = 0;
        watchedVendorId = 0;
    }
    // The pause follows a cancelled run too and blocks the calling thread.
    QvThreadManager::Sleep(kSettleMs);
    return result;
}

bool QvDialog_HWPowerCycle::OnInit()
{
    u16 productId = 0;
    {
        // The id is copied out so that the lock is not held while the texts are built and the
        // controls set.
        const QvLockHold hold(watchLock);
        productId = watchedProductId;
    }
    const QvPowerCycleTexts texts = QvPowerCycleTextsFor(productId);
    const std::string text = Instruction(texts.instruction, GetMIDIDeviceName(USBID_To_MIDIID(productId)));
    static_cast<void>(SetTitle(texts.title));
    instruction.Attach(GetControl(1));
    hint.Attach(GetControl(2));
    static_cast<void>(instruction.SetText(text.c_str()));
    static_cast<void>(hint.SetText(texts.hint));
    SetInitialised(true);
    return true;
}

// Whatever ends the run ends the watch first, under the watch lock, so that an
// arrival racing with it cannot leave a request that would end a later run.
bool QvDialog_HWPowerCycle::OnOK()
{
    StopWatching();
    return true;
}

bool QvDialog_HWPowerCycle::OnCancel()
{
    StopWatching();
    return true;
}

// Every end of a run passes here, a window that failed to load included.
void QvDialog_HWPowerCycle::OnDestroy()
{
    StopWatching();
}

void QvDialog_HWPowerCycle::StopWatching()
{
    // Taking the lock waits for a DeviceChanged that is already past its check, so after this
    // returns no arrival can request an end for this run. Repeated calls change nothing.
    const QvLockHold hold(watchLock);
    watching = false;
}

void QvDialog_HWPowerCycle::DeviceChanged(QvUSBDevice* device, bool added, void* context)
{
    auto* self = static_cast<QvDialog_HWPowerCycle*>(context);
    // Removals are ignored: unplugging is only the first half of the cycle, and the dialog must
    // stay up until the device returns.
    if (!added || device == nullptr)
        return;
    const QvLockHold hold(self->watchLock);
    if (!self->watching || device->info.vendorId != self->watchedVendorId ||
        device->info.productId != self->watchedProductId)
        return;
    // One arrival ends the run; a second one must not name the next run.
    self->watching = false;
    // Requested with watchLock still held, so StopWatching cannot return between the check above
    // and this call.
    static_cast<void>(self->GetLink()->EndDlg(kQvDlgResultOK));
}
