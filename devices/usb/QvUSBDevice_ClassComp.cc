/*
 * Serves devices without a description by looking their ids up in the registry on each call, so
 * the answers follow the device's current state and nothing is cached.
 */
#include "usb/QvUSBDevice_ClassComp.h"

#include "hid/QvHIDImpl_Mac.h"
#include "usb/QvUSBRegistryLookup.h"

#include "QvIOHID.h"

#include <new>

namespace {

bool HasHidEntry(const QvUSBINFO& info)
{
    return QvHasRegistryEntry(kQvIOHIDDeviceClass, kQvHIDVendorID, kQvHIDProductID, kQvHIDLocationID, info);
}

}  // namespace

bool QvUSBDevice_ClassComp::IsConnected()
{
    return QvHasUSBDeviceEntry(info);
}

bool QvUSBDevice_ClassComp::IsInterfaceSupported(eQvItfType type)
{
    // The HID entry is separate from the USB device entry, so a connected device may still offer
    // no interface.
    return type == kItfHID && HasHidEntry(info);
}

QvResult QvUSBDevice_ClassComp::QueryInterface(eQvItfType type, QvDeviceItf** out)
{
    if (out == nullptr)
        return kQvErrInvalidParameter;
    *out = nullptr;
    if (!IsInterfaceSupported(type))
        return kQvErrNotImplemented;
    QvHIDImpl_Mac* hid = new (std::nothrow) QvHIDImpl_Mac(info);
    if (hid == nullptr)
        return kQvErrOutOfMemory;
    *out = hid;
    return kQvOK;
}
