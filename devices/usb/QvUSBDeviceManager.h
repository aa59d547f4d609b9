// QvUSBDeviceManager: the program-wide list of attached USB devices, one
// device object per device, and the callbacks told when one arrives or
// leaves. Its detector's notification thread runs every reconciliation pass
// and so every callback; a device that leaves keeps its object in the
// removed list, handed out again when it comes back to the same port. An
// object whose binding (driver-served through which description, or
// class-compliant) no longer fits its device is retired: reported removed,
// replaced by a fresh one, and still owned until Terminate, so pointers held
// stay valid. The device manager's "connected" notices ask for a pass, so a
// device seen before its description exists does not stay class-compliant,
// and a driver-served device is reported arrived only once its description
// has a control (the device manager may attach one after the registry lists
// the device): until then it is listed but its arrival waits, and a removal
// before it is not reported either.
// Initialize and Terminate come from one thread (the program's start-up and
// exit); lists and callbacks from any thread. Locks: the list lock, then the
// callback lock, both recursive; callbacks run with both held and must not
// unregister any callback.
#pragma once

#include "QvArray.h"
#include "QvLock.h"
#include "QvTypes.h"

#include <memory>
#include <vector>

class QvDeviceDescription;
class QvDeviceMgrBase;
class QvIONotificationPort;
class QvUSBDevice;
class QvUSBDeviceDetector;

class QvUSBDeviceManager {
public:
    using DeviceCallback = void (*)(QvUSBDevice* device, bool added, void* context);

    QvUSBDeviceManager();
    // Terminate.
    virtual ~QvUSBDeviceManager();
    QvUSBDeviceManager(const QvUSBDeviceManager&) = delete;
    QvUSBDeviceManager& operator=(const QvUSBDeviceManager&) = delete;

    // Deletes every device object, starts the device manager (its Init result
    // is not looked at) and, unless running already, the detector, then
    // builds the first list without callbacks. 0.
    [[nodiscard]] QvResult Initialize(u32 appId);
    // Deletes every device object, stops the detector and destroys the device
    // manager. 0.
    QvResult Terminate();

    // Replaces out's contents by the current devices in arrival order; the
    // objects stay the manager's.
    void GetDeviceList(QvArray<QvUSBDevice*>& out);

    // Ids count from 1 and are never reused; one pair may be registered again.
    u32 RegisterCallback(DeviceCallback callback, void* context);
    // Removes the first registration with that id; an unknown id changes nothing.
    // When it returns, that registration is not running on another thread.
    void UnregisterCallback(u32 id);
    // How many registrations are held.
    u32 GetCallbackCount();
    // Calls every registration in order with (device, added, its context).
    void FireCallbacks(QvUSBDevice* device, bool added);

    // The reconciliation pass against a fresh enumeration; on the detector's thread.
    void AddRemoveNotification();
    static void AddRemoveNotification_static(void* manager);
    // Enumeration callbacks: into the current list, or into a fresh list.
    static void DeviceEnumCallback_static(QvUSBDevice* device, void* manager);
    static void BuildDeviceList(QvUSBDevice* device, void* list);

    // For tests: the detector's notification port; null when not running.
    std::shared_ptr<QvIONotificationPort> DetectorPort();

private:
    struct Registration {
        u32 id;
        DeviceCallback callback;
        void* context;
    };
    using DeviceList = std::vector<std::unique_ptr<QvUSBDevice>>;

    // The device manager's notices: "connected" asks for a pass.
    static void DeviceChanged(QvDeviceDescription* description, bool connected, void* manager);
    // Arrivals of a pass, with the removed and retired lists.
    void Reconcile(std::unique_ptr<QvUSBDevice> fresh);
    // The callbacks told, or the arrival kept waiting in awaiting. List lock held.
    void ReportArrival(QvUSBDevice* device);
    void ReportRemoval(QvUSBDevice* device);
    void DeleteDevicesLocked();

    QvLock listLock;
    DeviceList current;
    DeviceList removed;
    DeviceList retired;
    // Listed driver-served devices whose arrival waits for their description.
    std::vector<QvUSBDevice*> awaiting;
    // False from Terminate's start: a pass still running on the detector's
    // thread changes nothing.
    bool passesWanted = false;
    std::unique_ptr<QvUSBDeviceDetector> detector;
    QvDeviceMgrBase* deviceManager = nullptr;

    QvLock callbackLock;
    std::vector<Registration> callbacks;
    u32 nextCallbackId = 1;
};
