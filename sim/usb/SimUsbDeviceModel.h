// The device side of one plugged USB device's default pipe and device calls:
// one client may open it at a time, and none when its kernel driver serves
// it; one configuration (value 1); the serial number as string descriptor
// (the request's wIndex is ignored, as the maker's devices do); clearing an
// in endpoint's halt; vendor request 0x67 for the secure element and the OTP
// mode switch, which the host log records. Faults: open-fails, plugin-fails,
// control-fails. Owned by the registry entry it serves and by the device's
// interfaces; any thread.
#pragma once

#include "QvIOBackend.h"
#include "SimUsbPlug.h"
#include "SimUsbSecureElementPort.h"

#include <memory>
#include <mutex>
#include <optional>

class SimUsbDeviceModel : public QvIOUSBDeviceTarget {
public:
    explicit SimUsbDeviceModel(std::shared_ptr<SimUsbPlug> plug);

    QvIOReturn Open(std::uint64_t client) override;
    void Close(std::uint64_t client) override;
    QvIOReturn CreatePlugIn() override;
    QvIOReturn DeviceRequest(QvIOUSBDeviceRequest& request) override;
    std::uint8_t SerialNumberStringIndex() override;
    std::uint8_t NumberOfConfigurations() override;
    QvIOReturn ConfigurationValue(std::uint8_t index, std::uint8_t& value) override;
    QvIOReturn SetConfiguration(std::uint8_t value) override;

    // The open-fails and plugin-fails faults, for the device's interfaces too.
    static QvIOReturn OpenFault(SimUsbPlug& plug);
    static QvIOReturn PlugInFault(SimUsbPlug& plug);

private:
    QvIOReturn StringDescriptor(QvIOUSBDeviceRequest& request) const;
    QvIOReturn VendorRequest(QvIOUSBDeviceRequest& request, SimWorld& world);

    const std::shared_ptr<SimUsbPlug> plug;
    std::optional<SimUsbSecureElementPort> secureElement;
    std::mutex mutex;
    std::uint64_t owner = 0;
};
