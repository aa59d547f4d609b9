// QvUSBDevice_DevMgr: a USB device of the maker served through the device
// manager's description of it. Its interfaces are thin objects over the
// description's numbered services; per type one object is shared by every
// holder, counted in the type's record (QvInterfaceInstance), which the
// device object and the interface hold together. Made by the USB device list;
// queries may come from any thread: the record's lock makes "make or AddRef"
// one step against a Release to 0 on another thread.
#pragma once

#include "usb/QvInterfaceInstance.h"
#include "usb/QvUSBDevice.h"

#include <map>
#include <memory>
#include <mutex>

class QvDeviceDescription;

class QvUSBDevice_DevMgr final : public QvUSBDevice {
public:
    // description belongs to the device manager and outlives the object.
    QvUSBDevice_DevMgr(const QvUSBINFO& deviceInfo, QvDeviceDescription* description);

    // The description is connected and the registry still holds the device's
    // USB entry (its ids at its location); false without a description.
    bool IsConnected() override;
    // Only for the maker's vendor id, and then by the type's product-id table.
    bool IsInterfaceSupported(eQvItfType type) override;
    // The type's shared object with one more reference, 0; null and
    // kQvErrNotImplemented for an unsupported type, or for 262 without the
    // guitar's description; kQvErrOutOfMemory when the record or the object
    // cannot be made.
    [[nodiscard]] QvResult QueryInterface(eQvItfType type, QvDeviceItf** out) override;

    QvDeviceDescription* GetDescription() const override { return description; }

    // The guitar description (device family 7) with the ids of description
    // that belongs to this device's port; null when there is none.
    QvDeviceDescription* FindLyrantDevice(QvDeviceDescription* description) const;

    // Whether the product id is in the type's set (the maker's vendor id aside).
    static bool ProductSupports(eQvItfType type, u16 productId);

private:
    std::shared_ptr<QvInterfaceInstance> Record(eQvItfType type);

    QvDeviceDescription* const description;
    std::mutex tableMutex;
    std::map<u32, std::shared_ptr<QvInterfaceInstance>> records;
};

// Makes the driver-served interface object of a type over a description,
// counting in record; null when the type has no such object or memory fails.
QvDeviceItf* QvMakeDevMgrInterface(QvUSBDevice::eQvItfType type, QvDeviceDescription* description,
                                   const std::shared_ptr<QvInterfaceInstance>& record);
