// Keeps a registry's entries in step with the kernel's USB devices, USB
// interfaces and hidraw nodes, one udev event at a time: an "add" publishes
// the folder's entry unless it is already published (so a burst of events
// makes one notification per entry), "remove" takes it out with everything
// below it, and "bind" names the bundle of a driver bound late. Entries come
// from sysfs; the owner attaches their device-call targets before they are
// published. Owned by the Linux backend and used on its input thread only.
#pragma once

#include "QvSysfsUsbEntries.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

class QvIORegistry;
class QvIORegistryEntry;

class QvUsbEntryFollower {
public:
    enum class Kind { kUsbDevice, kUsbInterface, kHidraw, kOther };

    // What the owner attaches to new entries, and learns about gone ones.
    class Targets {
    public:
        virtual ~Targets() = default;
        // A device and the interfaces found with it.
        virtual void AttachDevice(const std::string& folder, const QvSysfsUsbDevice& device) = 0;
        // An interface that came after its device.
        virtual void AttachInterface(const std::string& deviceFolder, QvIORegistryEntry& interface) = 0;
        virtual void AttachHid(const QvSysfsHidDevice& hid) = 0;
        // A folder and everything below it went.
        virtual void Forget(const std::string& folder) = 0;
    };

    QvUsbEntryFollower(QvIORegistry& registry, const QvSysfsReader& sysfs, Targets& targets);

    void Event(std::string_view action, Kind kind, const std::string& folder);
    // Takes every entry out (the backend stops).
    void RemoveAll();

private:
    void AddUsbDevice(const std::string& folder);
    void AddUsbInterface(const std::string& folder);
    void AddHidraw(const std::string& folder);
    void Rebind(const std::string& folder);
    void Remove(const std::string& folder);

    QvIORegistry& registry;
    const QvSysfsReader& sysfs;
    Targets& targets;
    // The entries published, by sysfs folder.
    std::map<std::string, std::shared_ptr<QvIORegistryEntry>> entries;
};
