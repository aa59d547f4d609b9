// QvUSBDevice_ClassComp: a USB device that no description of the device
// manager serves (another maker's, or one of the maker's not yet described).
// It offers only the HID interface, a new independent QvHIDImpl_Mac per
// query. Made by the USB device list; any thread may query it.
#pragma once

#include "usb/QvUSBDevice.h"

class QvUSBDevice_ClassComp final : public QvUSBDevice {
public:
    explicit QvUSBDevice_ClassComp(const QvUSBINFO& deviceInfo) : QvUSBDevice(deviceInfo) {}

    // A USB device entry with the device's vendor, product and location ids exists.
    bool IsConnected() override;
    // Type 0 while an HID entry with the device's ids exists.
    bool IsInterfaceSupported(eQvItfType type) override;
    // Type 0 with an HID entry: a new HID object with one reference, 0.
    // Otherwise null and kQvErrNotImplemented.
    [[nodiscard]] QvResult QueryInterface(eQvItfType type, QvDeviceItf** out) override;
};
