// The simulated USB bus: the backend of the IOKit-shaped registry while a
// simulated world runs. For every plugged device of the world's scenario it
// publishes an IOUSBDevice entry ("idVendor", "idProduct", "locationID",
// "bDeviceClass", "USB Product Name", "USB Serial Number") with, below it,
// the IOUSBInterface entries of its MIDI pipes (interface 0 of a directly
// served device, interface 1 for a guitar interface, with its "UniqueID"),
// an IOHIDDevice entry for its <hid> and, for a device its <driver> serves,
// the simulated kernel driver's entries; hooks of other simulators add their
// own entries. Unplugging
// takes the entries out (interest messages, I/O in flight fails); a replug at
// another location makes new entries. The pipes reach the same MIDI model as
// the device's platform ports, through the world. One bus per world, made
// when the registry first looks after the world started; any thread, the
// world's notices on its server thread.
#pragma once

#include "QvIORegistry.h"
#include "SimKernelDriver.h"
#include "SimUsbHidUnit.h"
#include "SimUsbMidiPipes.h"
#include "SimWorld.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SimUsbBus : private SimWorldObserver {
    struct Key {};

public:
    // Adds entries below a device's IOUSBDevice entry before it is published.
    using EntryHook =
        std::function<void(const SimDeviceEntry& device, const std::shared_ptr<QvIORegistryEntry>& usbDevice)>;

    // The bus of the running world in the process's registry; null without a world.
    static std::shared_ptr<SimUsbBus> Current();
    // The registry's simulation follower: keeps one bus for the running world.
    static std::shared_ptr<SimUsbBus> Follow(QvIORegistry& registry);
    static void SetEntryHook(EntryHook hook);

    SimUsbBus(Key, QvIORegistry& registry, const std::shared_ptr<SimWorld>& world);
    ~SimUsbBus() override;
    SimUsbBus(const SimUsbBus&) = delete;
    SimUsbBus& operator=(const SimUsbBus&) = delete;

    // Holds a notification port's deliveries, or releases them in order.
    void HoldNotifications(const std::shared_ptr<QvIONotificationPort>& port, bool held);
    // The IOUSBDevice entry of a plugged device, or null.
    std::shared_ptr<QvIORegistryEntry> DeviceEntry(const std::string& deviceId) const;
    // An input report from a device's HID unit, sent on the world's server thread.
    bool SendInputReport(const std::string& deviceId, u8 reportId, std::vector<u8> report);
    // The latest output reports a device's HID unit received.
    std::vector<SimHidReport> OutputReports(const std::string& deviceId) const;
    // How many output reports a device's HID unit took since it was plugged.
    u64 OutputCount(const std::string& deviceId) const;
    // The simulated kernel driver of a plugged device, or null.
    std::shared_ptr<SimKernelDriver> KernelDriver(const std::string& deviceId) const;

private:
    struct Plugged {
        std::shared_ptr<SimUsbPlug> plug;
        std::shared_ptr<QvIORegistryEntry> top;
        std::shared_ptr<QvIORegistryEntry> usbDevice;
        std::vector<std::shared_ptr<SimUsbMidiPipes>> pipes;
        std::shared_ptr<SimUsbHidUnit> hid;
        std::shared_ptr<SimKernelDriver> driver;
    };

    // Brings the device's entries in line with the world: plugged or not, and where.
    void Reconcile(const SimDeviceEntry& device);
    Plugged Build(const std::shared_ptr<SimWorld>& live, const SimDeviceEntry& device, u32 location);
    std::shared_ptr<QvIORegistryEntry> MakeHidEntry(const SimDeviceEntry& device, Plugged& plugged);
    // Takes out entries no longer listed; called without the bus's lock.
    void Remove(Plugged& plugged);

    void DevicePlugged(const SimDeviceEntry& device, bool isPlugged) override;
    void MidiOutput(const SimDeviceEntry& device, const SimMidiEntry& unit, const std::vector<u8>& bytes) override;

    QvIORegistry& registry;
    const std::weak_ptr<SimWorld> world;
    mutable std::mutex mutex;
    std::map<std::string, Plugged> plugged;
};
