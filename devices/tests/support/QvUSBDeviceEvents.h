// Test support: records what the USB device list tells a registered callback,
// from the detector's thread, and lets the test wait, bounded, for a number
// of events.
#pragma once

#include "QvWaitUntil.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <mutex>
#include <vector>

struct QvUSBDeviceEvent {
    QvUSBDevice* device;
    bool added;
    bool operator==(const QvUSBDeviceEvent&) const = default;
};

class QvUSBDeviceEvents {
public:
    static void Record(QvUSBDevice* device, bool added, void* context)
    {
        auto* self = static_cast<QvUSBDeviceEvents*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back({device, added});
    }

    std::vector<QvUSBDeviceEvent> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    bool WaitFor(std::size_t count) const
    {
        return QvWaitUntil([&] { return Events().size() >= count; });
    }

private:
    mutable std::mutex mutex;
    std::vector<QvUSBDeviceEvent> events;
};
