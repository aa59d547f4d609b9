// Registry entries made from the kernel's sysfs folders of USB devices, USB
// interfaces and hidraw nodes: the IOKit classes and properties the device
// layers match on, and the device node each is opened through. The entries
// carry no target yet; the backend attaches them. Any thread.
#pragma once

#include "QvSysfsReader.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QvIORegistryEntry;

inline constexpr char kQvBundleIdentifier[] = "CFBundleIdentifier";

struct QvSysfsUsbInterface {
    std::string folder;
    std::shared_ptr<QvIORegistryEntry> entry;
};

struct QvSysfsUsbDevice {
    std::shared_ptr<QvIORegistryEntry> entry;     // with the interfaces' entries as children
    std::vector<QvSysfsUsbInterface> interfaces;  // the interfaces present, in order
    std::string node;                             // "/dev/bus/usb/BBB/DDD"
};

struct QvSysfsHidDevice {
    std::shared_ptr<QvIORegistryEntry> entry;
    std::string node;       // "/dev/hidrawN"
    std::string usbFolder;  // the USB device's folder, empty when it is on no USB bus
    bool numbered = false;  // its reports start with their id byte
};

// A USB device folder ("…/1-2.3"); absent for root hubs and for folders
// without readable vendor and product ids.
std::optional<QvSysfsUsbDevice> QvMakeUsbDeviceEntry(const QvSysfsReader& sysfs, const std::string& folder);
// A USB interface folder ("…/1-2.3:1.0"); null without a readable interface
// number or a device folder above it.
std::shared_ptr<QvIORegistryEntry> QvMakeUsbInterfaceEntry(const QvSysfsReader& sysfs, const std::string& folder);
// A hidraw folder ("…/0003:3F2A:0001.0004/hidraw/hidraw0"); absent when the
// HID device's folder name holds no ids.
std::optional<QvSysfsHidDevice> QvMakeHidEntry(const QvSysfsReader& sysfs, const std::string& folder);

// The last part of a path.
std::string QvSysfsBaseName(const std::string& path);
// The path without its last part.
std::string QvSysfsParent(const std::string& path);
