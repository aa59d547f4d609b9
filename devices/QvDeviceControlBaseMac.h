// QvDeviceControlBaseMac: what every control of the device layer knows of
// its device: the registry entry it was made for, the device's name, unique
// id and electronic serial number, its USB ids and location, and, for a USB
// device opened directly, the USB device and its first interface. Init is
// the USB device set-up the two USB-device controls share; the other
// controls replace it. Texts follow QvDeviceText.h. Owned as its base says;
// Init, Open, Close and Destroy run on the device manager's thread, the
// getters on any thread once Init has returned.
#pragma once

#include "QvDeviceControlBase.h"
#include "QvDeviceText.h"
#include "QvIOReturn.h"
#include "QvStringEx.h"

#include <memory>

class QvIORegistryEntry;
class QvIOUSBDevice;
class QvIOUSBInterface;

class QvDeviceControlBaseMac : public QvDeviceControlBase {
public:
    // The pauses of the USB set-up: before the one retry of the open, and
    // before the interface is looked for.
    static constexpr u32 kSetUpPauseMs = 200;

    // service: the registry entry the control is made for (null: none).
    explicit QvDeviceControlBaseMac(std::shared_ptr<QvIORegistryEntry> service = nullptr);
    ~QvDeviceControlBaseMac() override;

    // The USB device set-up: name from the entry, the USB device, its open
    // (one retry after kSetUpPauseMs; the second failure is answered), its
    // first configuration and its first interface. A failed step answers
    // its translated result (kQvDevErrNotOpen by default, the open's own
    // code for the open); a failed configuration closes and destroys.
    [[nodiscard]] virtual QvResult Init();
    // 0 when open; else opens the USB device: 0, or the translated result
    // (kQvDevErrIOFailed by default).
    [[nodiscard]] virtual QvResult Open();
    // Closes the USB device when open. 0.
    [[nodiscard]] virtual QvResult Close();
    // Closes, lets go of the interface, the device and both entries. 0.
    [[nodiscard]] virtual QvResult Destroy();

    virtual u32 GetESN();
    // kQvErrInvalidParameter for a null buffer or a size of 0.
    [[nodiscard]] virtual QvResult GetDeviceName(char* buffer, u32 size);
    [[nodiscard]] QvResult GetUniqueID(char* buffer, u32 size) override;
    // From the USB device; 0 without one.
    virtual u32 GetUSBLocation();
    virtual u16 GetUSBVendorID();
    virtual u16 GetUSBProductID();

    // The same texts, whole.
    const QvStringEx& DeviceName() const { return name; }
    const QvStringEx& UniqueID() const { return uniqueId; }
    // The registry entry the control stands for (the driver control may
    // move to another instance of its device); null after Destroy.
    std::shared_ptr<QvIORegistryEntry> Service();

protected:
    u32 esn = 0;
    QvStringEx name;      // QvDeviceText
    QvStringEx uniqueId;  // QvDeviceText
    std::shared_ptr<QvIOUSBDevice> device;
    std::shared_ptr<QvIOUSBInterface> interface;
    // Read by the secure-element service while it runs requests.
    bool open = false;
    std::shared_ptr<QvIORegistryEntry> service;
    std::shared_ptr<QvIORegistryEntry> interfaceService;

    // One id from a USB device or interface: 0 without one or when the call fails.
    template <class Source, class Value>
    static Value AskUSB(const std::shared_ptr<Source>& source, QvIOReturn (Source::*call)(Value&) const)
    {
        Value value = 0;
        if (!source || ((*source).*call)(value) != kQvIOReturnSuccess)
            return 0;
        return value;
    }
    // Deletes every service, in slot order; for destructors, before the
    // device and interface they use go.
    void DeleteAllServices();
};
