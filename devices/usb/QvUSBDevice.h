// QvUSBDevice: one attached USB device as the USB device list hands it out,
// with the interfaces it offers by type. The list (QvUSBDeviceManager) makes
// every device object and owns it until the list is terminated; users on any
// thread read its record and query interfaces, one thread at a time per
// device. This base is a device that offers nothing.
#pragma once

#include "usb/QvDeviceItf.h"
#include "usb/QvUSBINFO.h"

#include "QvTypes.h"

class QvDeviceDescription;

class QvUSBDevice {
public:
    enum eQvItfType : u32 {
        kItfHID = 0,
        kItfStelko = 256,
        kItfAudioEngine = 257,
        kItfSidemon = 258,
        kItfDriverMsg = 259,
        kItfASIO = 260,
        kItfDirectMIDI = 261,
        kItfGuitarDirectMIDI = 262,
        kItfKernelEvent = 263,
        kItfPluginDSP = 264,
    };

    explicit QvUSBDevice(const QvUSBINFO& deviceInfo) : info(deviceInfo) {}
    virtual ~QvUSBDevice() = default;
    QvUSBDevice(const QvUSBDevice&) = delete;
    QvUSBDevice& operator=(const QvUSBDevice&) = delete;

    // False here.
    virtual bool IsConnected();
    // False here.
    virtual bool IsInterfaceSupported(eQvItfType type);
    // kQvErrNotImplemented here, out untouched.
    [[nodiscard]] virtual QvResult QueryInterface(eQvItfType type, QvDeviceItf** out);

    // The device manager's description the device is served through; null for
    // a class-compliant device.
    virtual QvDeviceDescription* GetDescription() const { return nullptr; }

    // The same physical device in the same port.
    bool IsSameDevice(const QvUSBINFO& other) const
    {
        return info.vendorId == other.vendorId && info.productId == other.productId &&
               info.locationId == other.locationId;
    }

    const QvUSBINFO info;
};
