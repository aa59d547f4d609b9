// The Linux device backend of a registry: publishes the USB devices (root
// hubs left out), USB interfaces and hidraw nodes that udev knows, follows
// udev's monitor (one entry published or taken out per device, however many
// events it sends), and serves the entries' calls through libusb and hidraw.
// Made once by the process's registry when QUORVEL_SIM is not set, or by a
// test on a registry of its own. It owns the libusb context with its event
// thread and the input thread, whose run loop watches the udev monitor and
// the open hidraw nodes; destroying it ends both threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "QvSysfsReader.h"

class QvIORegistry;
class QvIORegistryEntry;
class QvLibusbContext;
class QvLibusbHandle;
class QvRunLoop;
struct udev;
struct udev_device;
struct udev_monitor;

class QvLinuxUsbBackend {
    struct Key {};

public:
    // Null, with the reason in problem, when libusb cannot start or sees no
    // USB bus, or udev cannot list or follow the devices.
    static std::unique_ptr<QvLinuxUsbBackend> Start(QvIORegistry& registry, std::string& problem);
    QvLinuxUsbBackend(Key, QvIORegistry& registry, std::unique_ptr<QvLibusbContext> usb, udev* context,
                      udev_monitor* monitor);
    ~QvLinuxUsbBackend();
    QvLinuxUsbBackend(const QvLinuxUsbBackend&) = delete;
    QvLinuxUsbBackend& operator=(const QvLinuxUsbBackend&) = delete;

    // The version of a loaded kernel module, the driver bundles of Linux.
    bool ModuleVersion(std::string_view module, std::string& version) const;

private:
    void Enumerate();
    void Receive();
    // One udev event (or one enumerated device, as "add").
    void Handle(std::string_view action, udev_device* device);
    void AddUsbDevice(const std::string& folder);
    void AddUsbInterface(const std::string& folder);
    void AddHidraw(const std::string& folder);
    void Rebind(const std::string& folder);
    void Remove(const std::string& folder);
    void Published(const std::string& folder, const std::shared_ptr<QvIORegistryEntry>& entry);

    QvIORegistry& registry;
    const QvSysfsReader sysfs{"/sys"};
    const std::unique_ptr<QvLibusbContext> usb;
    udev* const context;
    udev_monitor* const monitor;
    std::shared_ptr<QvRunLoop> inputLoop;
    std::thread input;
    // The entries published, by sysfs folder, and each USB device's handle.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<QvIORegistryEntry>> entries;
    std::map<std::string, std::shared_ptr<QvLibusbHandle>> handles;
};
