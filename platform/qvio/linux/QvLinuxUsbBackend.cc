/*
 * Keeps a registry in step with the USB and hidraw devices udev reports. Start builds the libusb
 * context and a listening udev monitor; the constructor then starts the input thread, which lists
 * the present devices, watches the monitor and runs its loop. Listed devices and later events take
 * one path: Handle sorts them by kind and passes them to the follower, which calls back into the
 * Attach methods and Forget. The Attach methods give entries their targets, and the handles map
 * lets interfaces that arrive later share their device's handle. The destructor ends the input
 * thread before it touches the follower.
 */
#include "QvLinuxUsbBackend.h"

#include "QvHidrawTarget.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"
#include "QvLibusbContext.h"
#include "QvLibusbDevice.h"
#include "QvRunLoop.h"

#include <libudev.h>

#include <future>
#include <poll.h>

namespace {

constexpr char kUsbSubsystem[] = "usb";
constexpr char kHidrawSubsystem[] = "hidraw";

// udev accessors return null for a value a device lacks, and a string_view must not be built from
// null. The view borrows udev's memory, so it must not outlive the device reference.
std::string_view TextOr(const char* text)
{
    return text != nullptr ? std::string_view(text) : std::string_view();
}

// An entry without the property counts as interface 0; entries made by QvMakeUsbInterfaceEntry
// hold 0 to 255, so the cast loses nothing there.
std::uint8_t InterfaceNumber(const QvIORegistryEntry& interface)
{
    return static_cast<std::uint8_t>(interface.NumberProperty(kQvUSBInterfaceNumber).value_or(0));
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
    // The "udev" source delivers events after the udev daemon has run its rules, so node
    // permissions are normally in place by then; "kernel" would deliver them earlier.
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    // Both filters go in before receiving is enabled, so unrelated events are not queued. The null
    // devtype lets USB devices and USB interfaces through alike.
    if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, kUsbSubsystem, nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, kHidrawSubsystem, nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor != nullptr)
            udev_monitor_unref(monitor);
        udev_unref(context);
        problem = "udev cannot follow USB devices (no udev event socket)";
        return nullptr;
    }
    // Ownership of context and monitor passes to the backend here; its destructor drops both
    // references.
    return std::make_unique<QvLinuxUsbBackend>(Key{}, registry, std::move(usb), context, monitor);
}

QvLinuxUsbBackend::QvLinuxUsbBackend(Key, QvIORegistry& registry, std::unique_ptr<QvLibusbContext> usbIn,
                                     udev* contextIn, udev_monitor* monitorIn)
    : usb(std::move(usbIn)), context(contextIn), monitor(monitorIn), follower(registry, sysfs, *this)
{
    // The listing runs on the input thread, which then follows the monitor.
    // The monitor already collects events, so nothing between the listing
    // and the watch is missed; what both report is published once.
    std::promise<void> started;
    // The thread uses this promise by reference, so the constructor must not return before
    // set_value. The wait also makes inputLoop visible to the constructing thread, whose
    // destructor call will need it.
    std::future<void> listed = started.get_future();
    input = std::thread([this, &started] {
        const std::shared_ptr<QvRunLoop> own = QvRunLoop::Current();
        // Set before Enumerate, because AttachHid hands inputLoop to the targets made during the
        // listing.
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
    // Once the thread is joined, nothing else on it can touch the follower, the handles or the
    // monitor, so the rest runs without a lock. The join also means the destructor must not run on
    // the input thread.
    inputLoop->Stop();
    input.join();
    follower.RemoveAll();
    udev_monitor_unref(monitor);
    udev_unref(context);
}

// On failure version keeps its old value.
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
        // A device unplugged since the scan yields null here and is skipped.
        if (udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(item))) {
            Handle("add", device);
            udev_device_unref(device);
        }
    }
    udev_enumerate_unref(listing);
}

void QvLinuxUsbBackend::Receive()
{
    // Everything queued now: a burst is one pass.
    while (udev_device* device = udev_monitor_receive_device(monitor)) {
        // The action text belongs to the device, so the reference is dropped only after Handle
        // returns. The loop ends when the non-blocking monitor has nothing more queued and returns
        // null.
        Handle(TextOr(udev_device_get_action(device)), device);
        udev_device_unref(device);
    }
}

void QvLinuxUsbBackend::Handle(std::string_view action, udev_device* device)
{
    const std::string folder(TextOr(udev_device_get_syspath(device)));
    const std::string_view type = TextOr(udev_device_get_devtype(device));
    using Kind = QvUsbEntryFollower::Kind;
    // The subsystem is tested first because hidraw nodes are told apart by it and not by a
    // devtype. Anything unmatched still reaches the follower, as kOther.
    Kind kind = Kind::kOther;
    if (TextOr(udev_device_get_subsystem(device)) == kHidrawSubsystem)
        kind = Kind::kHidraw;
    else if (type == "usb_device")
        kind = Kind::kUsbDevice;
    else if (type == "usb_interface")
        kind = Kind::kUsbInterface;
    if (!folder.empty())
        follower.Event(action, kind, folder);
}

void QvLinuxUsbBackend::AttachDevice(const std::string& folder, const QvSysfsUsbDevice& device)
{
    const auto vendor = static_cast<std::uint16_t>(device.entry->NumberProperty(kQvUSBVendorID).value_or(0));
    // The device target and its interface targets share this one handle, so they use a single open
    // of the node.
    auto handle = std::make_shared<QvLibusbHandle>(usb->Get(), device.node, vendor);
    device.entry->SetTarget(std::make_shared<QvLibusbDeviceTarget>(handle));
    for (const QvSysfsUsbInterface& interface : device.interfaces)
        interface.entry->SetTarget(std::make_shared<QvLibusbInterfaceTarget>(handle,
                                                                             InterfaceNumber(*interface.entry)));
    // Kept for interfaces that appear later, which AttachInterface looks up by this folder; a
    // handle left under the same folder is replaced.
    handles[folder] = std::move(handle);
}

void QvLinuxUsbBackend::AttachInterface(const std::string& deviceFolder, QvIORegistryEntry& interface)
{
    // With no handle known for the device, the interface entry is left without a target from here.
    if (const auto found = handles.find(deviceFolder); found != handles.end())
        interface.SetTarget(std::make_shared<QvLibusbInterfaceTarget>(found->second, InterfaceNumber(interface)));
}

void QvLinuxUsbBackend::AttachHid(const QvSysfsHidDevice& hid)
{
    hid.entry->SetTarget(std::make_shared<QvHidrawTarget>(hid.node, hid.numbered, inputLoop));
}

void QvLinuxUsbBackend::Forget(const std::string& folder)
{
    // Drops only the map's reference: targets still holding the handle keep it alive.
    handles.erase(folder);
}
