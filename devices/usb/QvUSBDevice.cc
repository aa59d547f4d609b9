/*
 * Supplies the base answers of a USB device that offers no interface.
 */
#include "usb/QvUSBDevice.h"

bool QvUSBDevice::IsConnected()
{
    return false;
}

bool QvUSBDevice::IsInterfaceSupported(eQvItfType)
{
    return false;
}

QvResult QvUSBDevice::QueryInterface(eQvItfType, QvDeviceItf**)
{
    return kQvErrNotImplemented;
}
