// The main window and the device: the USB plug callback and what a plug
// does, and the re-scan.
#include "QvClock.h"
#include "QvDialogTndr_Main.h"
#include "QvTandrelDevice.h"
#include "QvTndrPlugFilter.h"
#include "QvTrace.h"
#include "TandrelApp.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

namespace {

// Compared with the USB product id of the current device, both after a plug and in the re-scan.
constexpr u16 kInterfaceUnitProduct = 0x534D;
constexpr u32 kGuitarBoxId = 0x700001;

// Devices that need a moment after a plug before they answer.
bool NeedsSettleWait(u32 id)
{
    // The mask drops the low 16 bits, so 0xC0000 to 0xCFFFF count as one group (0xC0003 & 0x7F0000
    // is 0xC0000). The 0x140002 to 0x140006 range includes both ends.
    return id == 0x80009 || id == 0x8000e || (id & 0x7F0000) == 0xC0000 || (id >= 0x140002 && id <= 0x140006);
}

}  // namespace

void QvDialogTndr_Main::USBDeviceChangeCallback(QvUSBDevice* device, bool added, void* context)
{
    // USB notification thread: only posts. The device objects live as long
    // as the USB library, so the pointer stays valid in the event.
    auto* window = static_cast<QvDialogTndr_Main*>(context);
    if (window == nullptr)
        return;
    // The flag travels as the choice of event id, and HandleEvent turns it back into the bool for
    // OnDeviceChange.
    static_cast<void>(window->PostEvent(QvEVENT(added ? kEventDeviceArrived : kEventDeviceRemoved, 0, 0, 0, 0, 0, 0,
                                                device)));
}

void QvDialogTndr_Main::RegisterPlugCallback()
{
    QvUSBDeviceManager* usb = PzDevice::GetUSBDeviceManager();
    // Zero stands for not registered. A repeated call while registered does nothing, and without a
    // manager the id stays zero so that a later call can try again.
    if (usbCallbackId == 0 && usb != nullptr)
        usbCallbackId = usb->RegisterCallback(&USBDeviceChangeCallback, this);
}

void QvDialogTndr_Main::UnregisterPlugCallback()
{
    QvUSBDeviceManager* usb = PzDevice::GetUSBDeviceManager();
    if (usbCallbackId != 0 && usb != nullptr)
        usb->UnregisterCallback(usbCallbackId);
    // Cleared even when there is no manager, otherwise RegisterPlugCallback would take the old id
    // for a live registration.
    usbCallbackId = 0;
}

bool QvDialogTndr_Main::PlugConcernsCurrentDevice(QvUSBDevice* device, bool added)
{
    if (device == nullptr)
        return false;
    // The current device is read when the event is handled, not when the plug happened, so the
    // filter judges against the present state.
    const QvTandrelDevice& current = application.GetHWMgr().GetDevice();
    QvTndrPlug plug;
    plug.device = device;
    plug.added = added;
    plug.vendorId = device->info.vendorId;
    plug.productId = device->info.productId;
    plug.currentUSB = current.GetUSBDevice();
    plug.currentId = current.GetDeviceID();
    plug.currentConnected = current.IsConnected();
    return QvTndrPlugFilter::Concerns(plug);
}

void QvDialogTndr_Main::OnDeviceChange(bool added, QvUSBDevice* device)
{
    if (!PlugConcernsCurrentDevice(device, added))
        return;
    QvTandrelDevice& current = application.GetHWMgr().GetDevice();
    const QvStringEx name(device->info.name);
    if (!added) {
        _Trace(QvStringEx("Disconnecting from device: ") + name + "\n", 1);
        current.ReleaseServices();
    } else {
        _Trace(QvStringEx("Connecting to device: ") + name + "\n", 1);
        const QvUSBDevice* usb = current.GetUSBDevice();
        // The two waits add up: an interface unit with device id 0xC0001 sleeps 2500 ms. Both come
        // before QueryVersions, which needs a device that answers. The handler blocks meanwhile.
        if (usb != nullptr && usb->info.productId == kInterfaceUnitProduct)
            QvClock::SleepMs(2000);
        if (NeedsSettleWait(current.GetDeviceID()))
            QvClock::SleepMs(500);
        current.QueryVersions();
        current.DumpInfo();
    }
    RefreshAfterPlug();
}

void QvDialogTndr_Main::RefreshAfterPlug()
{
    RefreshBundlePage();
    BuildUpdateList(false);
    RefreshUpdateButtons();
    UpdateDevicePanel();
    UpdateItemText();
    UpdateStatusLine();
}

void QvDialogTndr_Main::ScanForDevices()
{
    UnregisterPlugCallback();
    QvTndrHWMgr& devices = application.GetHWMgr();
    // A failed scan leaves the update list and the server requests as they were. Both ways out
    // register the plug callback again.
    if (!devices.ScanDevices(GetWndRef(), nullptr, nullptr, false)) {
        RegisterPlugCallback();
        UpdateDevicePanel();
        return;
    }
    static_cast<void>(updateList.RemoveAllItems());
    const QvTandrelDevice& device = devices.GetDevice();
    const u32 id = device.GetDeviceID();
    // Id 0x70001 on product 0x534D gives true, and BuildLists then gets kGuitarBoxId as its second
    // id. With no USB device it gets 0xFFFFFFFF.
    const bool guitarOnInterface = (id & 0x7F0000) == 0x70000 && device.GetUSBDevice() != nullptr &&
                                   device.GetUSBDevice()->info.productId == kInterfaceUnitProduct;
    application.GetReleaseDB().BuildLists(id, guitarOnInterface ? kGuitarBoxId : 0xFFFFFFFF);
    ClearServerRequests();
    // This ping leaves lastPingTime alone, so the idle ping keeps its own interval.
    if (!HasJob() && application.GetTolvex() != nullptr) {
        _Trace("Pinging server...\n", 2);
        PingServer();
    }
    RefreshBundlePage();
    BuildUpdateList(true);
    RefreshUpdateButtons();
    UpdateDevicePanel();
    UpdateItemText();
    UpdateStatusLine();
    Redraw();
    RegisterPlugCallback();
}
