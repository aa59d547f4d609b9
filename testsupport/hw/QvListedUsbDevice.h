// The device list's object of a USB product, as the program's USB device
// manager hands it out; null when no device of the product is listed.
#pragma once

#include "QvArray.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

inline QvUSBDevice* QvListedUsbDevice(QvUSBDeviceManager& manager, u16 product)
{
    QvArray<QvUSBDevice*> devices(8, 8);
    manager.GetDeviceList(devices);
    for (u32 i = 0; i < devices.GetCount(); ++i) {
        if ((*devices.Get(i))->info.productId == product)
            return *devices.Get(i);
    }
    return nullptr;
}
