// QvDeviceDescription: the device manager's record of one physical device,
// known by its unique id text: name, USB ids, device id and driver version,
// and the control that stands for the device while it is plugged. The
// manager creates it at the device's first arrival and owns it until its
// Destroy; it never moves, so a pointer handed out stays valid until then.
// The manager's thread sets and clears the control; users on any thread
// acquire and release the device's numbered services through it. A control
// whose services are in use lives until the last of them is released, even
// after the device has gone.
#pragma once

#include "QvDeviceControlBase.h"
#include "QvStringEx.h"
#include "QvTypes.h"
#include "QvVersion.h"

#include <atomic>
#include <memory>
#include <mutex>

class QvDeviceDescription final {
public:
    // What the description is made from; fixed for its life, except the
    // device id, which the manager may set again.
    struct Identity {
        QvStringEx name;
        u16 vendorId = 0;
        u16 productId = 0;
        QvStringEx uniqueId;
        u32 deviceId = 0xFFFFFFFF;
        QvVersion driverVersion;
    };

    explicit QvDeviceDescription(Identity identity);
    ~QvDeviceDescription();
    QvDeviceDescription(const QvDeviceDescription&) = delete;
    QvDeviceDescription& operator=(const QvDeviceDescription&) = delete;

    const QvStringEx& GetName() const { return identity.name; }
    u16 GetVendorID() const { return identity.vendorId; }
    u16 GetProductID() const { return identity.productId; }
    const QvStringEx& GetUniqueID() const { return identity.uniqueId; }
    QvVersion GetDriverVersion() const { return identity.driverVersion; }
    // family << 16 | model; 0xFFFFFFFF while not known.
    u32 GetDeviceID() const { return deviceId.load(); }
    void SetDeviceID(u32 id) { deviceId.store(id); }

    // A control is attached: the device is plugged.
    bool IsConnected() const;
    // The control becomes the current one (null: the device has gone). The
    // previous control is deleted unless acquired services still hold it.
    // The manager's thread.
    void SetDeviceControl(std::shared_ptr<QvDeviceControlBase> control);
    // The current control, or null.
    std::shared_ptr<QvDeviceControlBase> GetDeviceControl() const;

    // Connected and supported by the current control.
    bool IsServiceSupported(u32 id);
    // The service of that number: kQvDevErrNoDevice without a control; the
    // control's answer otherwise (kQvDevErrUnavailable for an id it does not
    // serve). The control the first acquisition came from serves every
    // acquisition until all are released. status may be null.
    QvBaseService* AcquireService(u32 id, QvResult* status);
    // Gives back one acquisition: kQvDevErrNoDevice when none is held, else
    // the control's answer; only a release the control accepts counts.
    // Releasing more often than acquired changes nothing.
    [[nodiscard]] QvResult ReleaseService(u32 id);
    // Acquisitions not yet released, over all service numbers.
    u32 ServiceCount() const;

private:
    // With the mutex held: one acquisition fewer; the service control is
    // let go (into dropped) at the last.
    void DropOneLocked(std::shared_ptr<QvDeviceControlBase>& dropped);

    const Identity identity;
    std::atomic<u32> deviceId;

    // Guards both controls and the count; never held while a control runs.
    mutable std::mutex mutex;
    std::shared_ptr<QvDeviceControlBase> currentControl;
    std::shared_ptr<QvDeviceControlBase> serviceControl;
    u32 serviceCount = 0;
};
