// The Linux device backend of a registry: publishes the USB devices (root
// hubs left out), USB interfaces and hidraw nodes that udev knows, follows
// udev's monitor (QvUsbEntryFollower.h), and serves the entries' calls
// through libusb and hidraw. Made once by the process's registry when
// QUORVEL_SIM is not set, or by a test on a registry of its own. It owns the
// libusb context with its event thread and the input thread, whose run loop
// lists the devices, watches the udev monitor and the open hidraw nodes;
// destroying it ends both threads and takes its entries out (the objects made
// from them are released first).
#pragma once

#include "QvSysfsReader.h"
#include "QvUsbEntryFollower.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

class QvIORegistry;
class QvLibusbContext;
class QvLibusbHandle;
class QvRunLoop;
struct udev;
struct udev_device;
struct udev_monitor;

class QvLinuxUsbBackend : private QvUsbEntryFollower::Targets {
    struct Key {};

public:
    // Null, with the reason in problem, when libusb cannot start or sees no
    // USB bus, or udev cannot follow the devices.
    static std::unique_ptr<QvLinuxUsbBackend> Start(QvIORegistry& registry, std::string& problem);
    QvLinuxUsbBackend(Key, QvIORegistry& registry, std::unique_ptr<QvLibusbContext> usb, udev* context,
                      udev_monitor* monitor);
    ~QvLinuxUsbBackend() override;
    QvLinuxUsbBackend(const QvLinuxUsbBackend&) = delete;
    QvLinuxUsbBackend& operator=(const QvLinuxUsbBackend&) = delete;

    // The version of a loaded kernel module, the driver bundles of Linux.
    bool ModuleVersion(std::string_view module, std::string& version) const;

private:
    void Enumerate();
    void Receive();
    // One udev event (or one listed device, as "add").
    void Handle(std::string_view action, udev_device* device);

    void AttachDevice(const std::string& folder, const QvSysfsUsbDevice& device) override;
    void AttachInterface(const std::string& deviceFolder, QvIORegistryEntry& interface) override;
    void AttachHid(const QvSysfsHidDevice& hid) override;
    void Forget(const std::string& folder) override;

    const QvSysfsReader sysfs{"/sys"};
    const std::unique_ptr<QvLibusbContext> usb;
    udev* const context;
    udev_monitor* const monitor;
    QvUsbEntryFollower follower;
    std::shared_ptr<QvRunLoop> inputLoop;
    std::thread input;
    // Each USB device's handle, by folder; used on the input thread.
    std::map<std::string, std::shared_ptr<QvLibusbHandle>> handles;
};
