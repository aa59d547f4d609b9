// What the device list and the no-device dialog share: the USB plug
// registration that posts plugs to a dialog through its link, the making of
// device objects for a plugged USB device, and the start-up question before
// Cancel ends the program. UI thread, but for the plug callback, which runs
// on the USB notification thread and only posts.
#pragma once

#include "QvDialogLink.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

class QvTandrelDevice;
class QvTndrHWMgr;
class QvUSBDevice;

namespace QvTndrDeviceDialogs {

constexpr u32 kEventDeviceArrived = 0x81080005;
constexpr u32 kEventDeviceRemoved = 0x81080006;

// One USB plug registration of a dialog: registered at most once, removed by
// Unregister or the destructor; plugs reach the dialog as the events above
// with the USB device as pointer. With makerOnly, devices of other vendors
// are not posted; with arrivalsOnly, removals are not.
class PlugWatch {
public:
    PlugWatch(bool makerOnly, bool arrivalsOnly) : makerOnly(makerOnly), arrivalsOnly(arrivalsOnly) {}
    ~PlugWatch() { Unregister(); }
    PlugWatch(const PlugWatch&) = delete;
    PlugWatch& operator=(const PlugWatch&) = delete;

    // Does nothing while registered or without a USB device manager.
    void Register(std::shared_ptr<QvDialogLink> link);
    void Unregister();
    u32 GetID() const { return callbackId; }

private:
    static void OnPlug(QvUSBDevice* device, bool added, void* watch);

    const bool makerOnly;
    const bool arrivalsOnly;
    std::shared_ptr<QvDialogLink> link;
    u32 callbackId = 0;
};

// The device objects for a plugged USB device, after the settling wait of
// the products that need one; none for a foreign device.
std::vector<std::unique_ptr<QvTandrelDevice>> MakeDevices(QvTndrHWMgr& devices, QvUSBDevice* usbDevice);

// At start-up: asks whether to exit; true on Yes. Outside start-up: true.
bool MayCancel(bool startUp, const QvStringEx& appName, const char* question);

}  // namespace QvTndrDeviceDialogs
