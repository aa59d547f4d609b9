#include "QvLinuxUsbBackend.h"

#include "QvHidrawTarget.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"
#include "QvLibusbContext.h"
#include "QvLibusbDevice.h"
#include "QvRunLoop.h"
#include "QvSysfsUsbEntries.h"

#include <libudev.h>

#include <future>
#include <poll.h>

namespace {

constexpr char kUsbSubsystem[] = "usb";
constexpr char kHidrawSubsystem[] = "hidraw";

std::string_view TextOr(const char* text)
{
    return text != nullptr ? std::string_view(text) : std::string_view();
}

}  // namespace

std::unique_ptr<QvLinuxUsbBackend> QvLinuxUsbBackend::Start(QvIORegistry& registry, std::string& problem)
{
    std::unique_ptr<QvLibusbContext> usb = QvLibusbContext::Start(problem);
    if (!usb)
        return nullptr;
    udev* context = udev_new();
    if (context == nullptr) {
        problem = "udev cannot start";
        return nullptr;
    }
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, kUsbSubsystem, nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, kHidrawSubsystem, nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor != nullptr)
            udev_monitor_unref(monitor);
        udev_unref(context);
        problem = "udev cannot follow USB devices (no udev event socket)";
        return nullptr;
    }
    return std::make_unique<QvLinuxUsbBackend>(Key{}, registry, std::move(usb), context, monitor);
}

QvLinuxUsbBackend::QvLinuxUsbBackend(Key, QvIORegistry& registryIn, std::unique_ptr<QvLibusbContext> usbIn,
                                     udev* contextIn, udev_monitor* monitorIn)
    : registry(registryIn), usb(std::move(usbIn)), context(contextIn), monitor(monitorIn)
{
    // The listing runs on the input thread, which then follows the monitor.
    // The monitor already collects events, so nothing between the listing
    // and the watch is missed; what both report is published once.
    std::promise<void> started;
    std::future<void> listed = started.get_future();
    input = std::thread([this, &started] {
        const std::shared_ptr<QvRunLoop> own = QvRunLoop::Current();
        inputLoop = own;
        Enumerate();
        static_cast<void>(own->AddWatch(udev_monitor_get_fd(monitor), POLLIN, [this](short) { Receive(); }));
        started.set_value();
        own->Run();
    });
    listed.wait();
}

QvLinuxUsbBackend::~QvLinuxUsbBackend()
{
    inputLoop->Stop();
    input.join();
    std::map<std::string, std::shared_ptr<QvIORegistryEntry>> published;
    {
        std::lock_guard<std::mutex> lock(mutex);
        published.swap(entries);
    }
    for (const auto& [folder, entry] : published) {
        if (!entry->Parent())
            registry.Terminate(entry);
    }
    udev_monitor_unref(monitor);
    udev_unref(context);
}

bool QvLinuxUsbBackend::ModuleVersion(std::string_view module, std::string& version) const
{
    std::optional<std::string> found = sysfs.ModuleVersion(module);
    if (!found)
        return false;
    version = std::move(*found);
    return true;
}

void QvLinuxUsbBackend::Enumerate()
{
    udev_enumerate* listing = udev_enumerate_new(context);
    if (listing == nullptr)
        return;
    static_cast<void>(udev_enumerate_add_match_subsystem(listing, kUsbSubsystem));
    static_cast<void>(udev_enumerate_add_match_subsystem(listing, kHidrawSubsystem));
    static_cast<void>(udev_enumerate_scan_devices(listing));  // lists nothing when it fails
    udev_list_entry* item = nullptr;
    // Sorted by path: a device comes before its interfaces and their nodes.
    udev_list_entry_foreach(item, udev_enumerate_get_list_entry(listing))
    {
        if (udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(item))) {
            Handle("add", device);
            udev_device_unref(device);
        }
    }
    udev_enumerate_unref(listing);
}

void QvLinuxUsbBackend::Receive()
{
    // Everything queued now; a burst is one pass.
    while (udev_device* device = udev_monitor_receive_device(monitor)) {
        Handle(TextOr(udev_device_get_action(device)), device);
        udev_device_unref(device);
    }
}

void QvLinuxUsbBackend::Handle(std::string_view action, udev_device* device)
{
    const std::string folder(TextOr(udev_device_get_syspath(device)));
    const std::string_view subsystem = TextOr(udev_device_get_subsystem(device));
    const std::string_view type = TextOr(udev_device_get_devtype(device));
    if (folder.empty())
        return;
    if (action == "remove") {
        Remove(folder);
    } else if (action == "add") {
        if (subsystem == kHidrawSubsystem)
            AddHidraw(folder);
        else if (type == "usb_device")
            AddUsbDevice(folder);
        else if (type == "usb_interface")
            AddUsbInterface(folder);
    } else if (action == "bind" && type == "usb_interface") {
        Rebind(folder);
    }
}

void QvLinuxUsbBackend::AddUsbDevice(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (entries.contains(folder))
            return;
    }
    std::optional<QvSysfsUsbDevice> made = QvMakeUsbDeviceEntry(sysfs, folder);
    if (!made)
        return;
    const auto vendor = static_cast<std::uint16_t>(made->entry->NumberProperty(kQvUSBVendorID).value_or(0));
    auto handle = std::make_shared<QvLibusbHandle>(usb->Get(), made->node, vendor);
    made->entry->SetTarget(std::make_shared<QvLibusbDeviceTarget>(handle));
    for (const QvSysfsUsbInterface& interface : made->interfaces) {
        const auto number =
            static_cast<std::uint8_t>(interface.entry->NumberProperty(kQvUSBInterfaceNumber).value_or(0));
        interface.entry->SetTarget(std::make_shared<QvLibusbInterfaceTarget>(handle, number));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        handles[folder] = handle;
        entries[folder] = made->entry;
        for (const QvSysfsUsbInterface& interface : made->interfaces)
            entries[interface.folder] = interface.entry;
    }
    registry.Publish(made->entry, nullptr);
}

void QvLinuxUsbBackend::AddUsbInterface(const std::string& folder)
{
    const std::string deviceFolder = QvSysfsParent(folder);
    std::shared_ptr<QvIORegistryEntry> device;
    std::shared_ptr<QvLibusbHandle> handle;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = entries.find(deviceFolder);
        if (entries.contains(folder) || found == entries.end())
            return;
        device = found->second;
        handle = handles[deviceFolder];
    }
    std::shared_ptr<QvIORegistryEntry> entry = QvMakeUsbInterfaceEntry(sysfs, folder);
    if (!entry)
        return;
    const auto number = static_cast<std::uint8_t>(entry->NumberProperty(kQvUSBInterfaceNumber).value_or(0));
    entry->SetTarget(std::make_shared<QvLibusbInterfaceTarget>(handle, number));
    Published(folder, entry);
    registry.Publish(entry, device);
}

void QvLinuxUsbBackend::AddHidraw(const std::string& folder)
{
    std::optional<QvSysfsHidDevice> made;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (entries.contains(folder))
            return;
    }
    made = QvMakeHidEntry(sysfs, folder);
    if (!made)
        return;
    made->entry->SetTarget(std::make_shared<QvHidrawTarget>(made->node, made->numbered, inputLoop));
    std::shared_ptr<QvIORegistryEntry> parent;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto found = entries.find(made->usbFolder); found != entries.end())
            parent = found->second;
    }
    Published(folder, made->entry);
    registry.Publish(made->entry, parent);
}

void QvLinuxUsbBackend::Rebind(const std::string& folder)
{
    std::shared_ptr<QvIORegistryEntry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = entries.find(folder);
        if (found == entries.end())
            return;
        entry = found->second;
    }
    // A driver bound after the device appeared names its bundle now.
    if (std::shared_ptr<QvIORegistryEntry> fresh = QvMakeUsbInterfaceEntry(sysfs, folder)) {
        if (std::optional<std::string> bundle = fresh->TextProperty(kQvBundleIdentifier))
            entry->SetProperty(kQvBundleIdentifier, std::move(*bundle));
    }
}

void QvLinuxUsbBackend::Remove(const std::string& folder)
{
    std::shared_ptr<QvIORegistryEntry> gone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = entries.find(folder);
        if (found == entries.end())
            return;
        gone = found->second;
        // The folder and everything below it.
        const std::string below = folder + "/";
        std::erase_if(entries, [&](const auto& item) { return item.first == folder || item.first.starts_with(below); });
        std::erase_if(handles, [&](const auto& item) { return item.first == folder || item.first.starts_with(below); });
    }
    registry.Terminate(gone);
}

void QvLinuxUsbBackend::Published(const std::string& folder, const std::shared_ptr<QvIORegistryEntry>& entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    entries[folder] = entry;
}
