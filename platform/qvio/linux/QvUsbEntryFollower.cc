/*
 * Turns device events into registry changes through one map from sysfs folder to published entry.
 * An add builds the entry from sysfs, has the owner attach its target, records it in the map and
 * publishes it last, so whoever hears of an entry finds its target in place. Removal takes folders
 * out of the map first, then has their targets forgotten, then terminates the entries. Being in
 * the map is what counts as published, so a repeated add or remove does nothing.
 */
#include "QvUsbEntryFollower.h"

#include "QvIORegistry.h"

#include <vector>

QvUsbEntryFollower::QvUsbEntryFollower(QvIORegistry& registryIn, const QvSysfsReader& sysfsIn, Targets& targetsIn)
    : registry(registryIn), sysfs(sysfsIn), targets(targetsIn)
{
}

void QvUsbEntryFollower::Event(std::string_view action, Kind kind, const std::string& folder)
{
    if (action == "remove") {
        Remove(folder);
    } else if (action == "add") {
        switch (kind) {
        case Kind::kUsbDevice: AddUsbDevice(folder); break;
        case Kind::kUsbInterface: AddUsbInterface(folder); break;
        case Kind::kHidraw: AddHidraw(folder); break;
        case Kind::kOther: break;
        }
    } else if (action == "bind" && kind == Kind::kUsbInterface) {
        Rebind(folder);
    }
}

void QvUsbEntryFollower::RemoveAll()
{
    std::map<std::string, std::shared_ptr<QvIORegistryEntry>> published;
    // The map is emptied before any call goes out, so the loop walks a list that nothing else can
    // change.
    published.swap(entries);
    for (const auto& [folder, entry] : published) {
        // An entry with a parent goes out with that parent's termination.
        if (!entry->Parent())
            registry.Terminate(entry);
        targets.Forget(folder);
    }
}

void QvUsbEntryFollower::AddUsbDevice(const std::string& folder)
{
    if (entries.contains(folder))
        return;
    const std::optional<QvSysfsUsbDevice> made = QvMakeUsbDeviceEntry(sysfs, folder);
    if (!made)
        return;
    targets.AttachDevice(folder, *made);
    entries[folder] = made->entry;
    // The interfaces are published as children of the device entry. Recording their folders makes
    // a later add event for one of them stop in AddUsbInterface.
    for (const QvSysfsUsbInterface& interface : made->interfaces)
        entries[interface.folder] = interface.entry;
    registry.Publish(made->entry, nullptr);
}

void QvUsbEntryFollower::AddUsbInterface(const std::string& folder)
{
    const std::string deviceFolder = QvSysfsParent(folder);
    const auto device = entries.find(deviceFolder);
    // An interface whose device is not published yet is dropped: the device's own add picks up the
    // interfaces present by then.
    if (entries.contains(folder) || device == entries.end())
        return;
    const std::shared_ptr<QvIORegistryEntry> entry = QvMakeUsbInterfaceEntry(sysfs, folder);
    if (!entry)
        return;
    targets.AttachInterface(deviceFolder, *entry);
    entries[folder] = entry;
    registry.Publish(entry, device->second);
}

void QvUsbEntryFollower::AddHidraw(const std::string& folder)
{
    if (entries.contains(folder))
        return;
    const std::optional<QvSysfsHidDevice> made = QvMakeHidEntry(sysfs, folder);
    if (!made)
        return;
    targets.AttachHid(*made);
    // When the USB device is not in the map, the entry is published without a parent.
    const auto usbDevice = entries.find(made->usbFolder);
    const std::shared_ptr<QvIORegistryEntry> parent = usbDevice != entries.end() ? usbDevice->second : nullptr;
    entries[folder] = made->entry;
    registry.Publish(made->entry, parent);
}

void QvUsbEntryFollower::Rebind(const std::string& folder)
{
    const auto found = entries.find(folder);
    if (found == entries.end())
        return;
    // A driver bound after the interface appeared names its bundle now.
    if (const std::shared_ptr<QvIORegistryEntry> fresh = QvMakeUsbInterfaceEntry(sysfs, folder)) {
        // The fresh entry only carries the property over; the published one stays the same object.
        if (std::optional<std::string> bundle = fresh->TextProperty(kQvBundleIdentifier))
            found->second->SetProperty(kQvBundleIdentifier, std::move(*bundle));
    }
}

void QvUsbEntryFollower::Remove(const std::string& folder)
{
    const auto found = entries.find(folder);
    if (found == entries.end())
        return;
    // The folder and everything below it, the folder's own entry first.
    std::vector<std::shared_ptr<QvIORegistryEntry>> gone{found->second};
    std::vector<std::string> goneFolders{folder};
    // The slash keeps siblings apart: removing "…/1-2" takes "…/1-2/1-2.3" but not "…/1-20".
    const std::string below = folder + "/";
    std::erase_if(entries, [&](const auto& item) {
        // The folder itself is erased here but not listed again, since it already heads both
        // lists.
        if (!item.first.starts_with(below))
            return item.first == folder;
        gone.push_back(item.second);
        goneFolders.push_back(item.first);
        return true;
    });
    // Devices behind a removed hub go with it.
    for (const std::string& goneFolder : goneFolders)
        targets.Forget(goneFolder);
    // Entries already taken out with their parent stay out.
    for (const std::shared_ptr<QvIORegistryEntry>& entry : gone)
        registry.Terminate(entry);
}
