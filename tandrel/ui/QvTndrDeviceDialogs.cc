#include "QvTndrDeviceDialogs.h"

#include "QvClock.h"
#include "QvMessageBox.h"
#include "QvPostDialogEvent.h"
#include "QvTandrelDevice.h"
#include "QvTndrHWMgr.h"
#include "QvTrace.h"
#include "QvUsbVendorId.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

namespace {

constexpr u16 kInterfaceUnitProduct = 0x534D;
constexpr u32 kInterfaceUnitSettleMs = 2000;
constexpr u32 kAlertYesNo = 12;
constexpr u32 kAlertYes = 4;
constexpr i32 kNote = -2;

}  // namespace

namespace QvTndrDeviceDialogs {

void PlugWatch::Register(std::shared_ptr<QvDialogLink> dialogLink)
{
    QvUSBDeviceManager* usb = PzDevice::GetUSBDeviceManager();
    if (callbackId != 0 || usb == nullptr || dialogLink == nullptr)
        return;
    link = std::move(dialogLink);
    callbackId = usb->RegisterCallback(&OnPlug, this);
}

void PlugWatch::Unregister()
{
    QvUSBDeviceManager* usb = PzDevice::GetUSBDeviceManager();
    if (callbackId != 0 && usb != nullptr)
        usb->UnregisterCallback(callbackId);  // returns once no call of ours runs
    callbackId = 0;
    link.reset();
}

void PlugWatch::OnPlug(QvUSBDevice* device, bool added, void* context)
{
    // USB notification thread: only posts. The device objects live as long
    // as the USB library, so the pointer stays valid in the event.
    auto* watch = static_cast<PlugWatch*>(context);
    if (watch == nullptr || watch->link == nullptr || device == nullptr)
        return;
    if (watch->makerOnly && device->info.vendorId != QvUSB_VENDOR_ID)
        return;
    if (watch->arrivalsOnly && !added)
        return;
    // A refused post loses the plug and the list stays as it was.
    if (PostDialogEvent(*watch->link, added ? kEventDeviceArrived : kEventDeviceRemoved, 0, 0, 0, 0, 0, 0, device) !=
        kQvOK)
        _Trace(added ? "Device list: a plug-in event was lost.\n" : "Device list: an unplug event was lost.\n", 2);
}

std::vector<std::unique_ptr<QvTandrelDevice>> MakeDevices(QvTndrHWMgr& devices, QvUSBDevice* usbDevice)
{
    std::vector<std::unique_ptr<QvTandrelDevice>> made;
    if (usbDevice == nullptr)
        return made;
    if (usbDevice->info.productId == kInterfaceUnitProduct)
        QvClock::SleepMs(kInterfaceUnitSettleMs);
    devices.CreateDevice(usbDevice, made);
    return made;
}

bool MayCancel(bool startUp, const QvStringEx& appName, const char* question)
{
    return !startUp || ShowStandardAlert(appName, question, kNote, kAlertYesNo) == kAlertYes;
}

}  // namespace QvTndrDeviceDialogs
