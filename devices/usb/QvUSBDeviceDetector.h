// QvUSBDeviceDetector: the USB device list's own USB detection. A
// notification thread of its own (from QvThreadManager) runs a run loop on
// which the registry reports every USB device's first match and, through one
// removal watch per enumerated device, its removal; each report calls the
// owner's callback on that thread. EnumerateDevices makes one new device
// object per attached USB device (hubs aside), driver-served when one of the
// device manager's descriptions fits it. Owned by QvUSBDeviceManager, which
// calls Initialize, Uninitialize and EnumerateDevices one at a time;
// RequestPass may come from any thread.
#pragma once

#include "QvTypes.h"

#include <memory>

class QvDeviceMgrBase;
class QvIONotificationPort;
class QvUSBDevice;

class QvUSBDeviceDetector {
public:
    using Callback = void (*)(void* context);
    using EnumCallback = void (*)(QvUSBDevice* device, void* context);

    // Give-up bound on the notification thread's end.
    static constexpr u32 kThreadEndMs = 10000;

    // deviceManager (may be null) serves the maker's devices; it outlives the detector.
    explicit QvUSBDeviceDetector(QvDeviceMgrBase* deviceManager);
    virtual ~QvUSBDeviceDetector();
    QvUSBDeviceDetector(const QvUSBDeviceDetector&) = delete;
    QvUSBDeviceDetector& operator=(const QvUSBDeviceDetector&) = delete;

    // Starts the notification thread and the arrival watch; callback(context)
    // then runs on that thread after every arrival and removal. The thread's
    // start result (0, or kQvErrThread when it has no notification port), the
    // thread manager's failure, or kQvErrWaitTimeout when its start is not
    // confirmed. An initialised detector is uninitialised first.
    [[nodiscard]] QvResult Initialize(Callback callback, void* context);
    // Stops the callbacks and the thread; a thread that has not ended within
    // kThreadEndMs is detached with a level-2 trace. Drops every watch. 0.
    QvResult Uninitialize();

    // Hands a new object per attached USB device to callback, which owns it;
    // renews the removal watches. 0.
    QvResult EnumerateDevices(EnumCallback callback, void* context);

    // Runs the callback once more on the notification thread, as after an
    // arrival. False when the thread is not running.
    bool RequestPass();

    // The notification thread's port, for tests that order it against other
    // ports; null when not running.
    std::shared_ptr<QvIONotificationPort> NotificationPort() const;

private:
    struct IMPL;

    static i32 NotificationThread(void* argument);
    static void Notify(const std::shared_ptr<IMPL>& impl);

    QvDeviceMgrBase* const deviceManager;
    std::shared_ptr<IMPL> impl;
};
