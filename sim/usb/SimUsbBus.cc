/*
 * Mirrors the plugged devices of the running world as trees of registry entries and routes MIDI
 * and HID traffic to the objects behind them. Follow hands out the one bus kept in a process-wide
 * holder and replaces it when the world or the registry has changed. A new bus observes the world
 * and reconciles each scenario device; later plug notices take the same path, which compares the
 * listed plug with the world and then removes, builds or does both. Lookups go by device id under
 * the bus's mutex, while removal and the driver's MIDI output run after it is released.
 */
#include "SimUsbBus.h"

#include "QvIOHID.h"
#include "QvIOUSB.h"
#include "SimModelRegistry.h"

namespace {

constexpr u8 kHubClass = 9;
constexpr u8 kGuitarBoxSetting = 1;
constexpr u8 kSecureElementSetting = 5;
constexpr u8 kGuitarInterfaceSetting = 1;
// The driver the guitar box's interface is matched by.
constexpr char kGuitarBoxBundleId[] = "com.quorvel.iokit.ClassicNotSeizeLyrantIF";

// Never destroyed: the registry may look for the bus while the process ends.
struct Holder {
    std::mutex mutex;
    std::shared_ptr<SimUsbBus> bus;
};

Holder& TheHolder()
{
    static Holder* const holder = new Holder;
    return *holder;
}

struct HookHolder {
    std::mutex mutex;
    SimUsbBus::EntryHook hook;
};

HookHolder& TheHook()
{
    static HookHolder* const holder = new HookHolder;
    return *holder;
}

// Bit 7 of a USB endpoint address means IN, so these are IN endpoints 2, 6 and 4. Build uses the
// result for interface 0 and for the guitar interface alike.
u8 InEndpoint(u16 product)
{
    if (product == kSimGuitarBoxProductId)
        return 0x82;
    if (product == 0x4650 || product == 0x4642)
        return 0x86;
    return 0x84;
}

void SetUsbIds(QvIORegistryEntry& entry, const SimUsbEntry& usb, u32 location)
{
    entry.SetProperty(kQvUSBVendorID, std::uint64_t{usb.vendor});
    entry.SetProperty(kQvUSBProductID, std::uint64_t{usb.product});
    entry.SetProperty(kQvUSBLocationID, std::uint64_t{location});
}

}  // namespace

std::shared_ptr<SimUsbBus> SimUsbBus::Current()
{
    return Follow(QvIORegistry::Get());
}

std::shared_ptr<SimUsbBus> SimUsbBus::Follow(QvIORegistry& registry)
{
    Holder& holder = TheHolder();
    const std::shared_ptr<SimWorld> running = SimWorld::Current();
    // Needs the holder's mutex. The test of running matters: an expired world locks to null, which
    // would equal a null running and keep the bus of a world that has ended.
    const auto current = [&] {
        return holder.bus && &holder.bus->registry == &registry && running && holder.bus->world.lock() == running;
    };
    std::shared_ptr<SimUsbBus> old;
    {
        std::lock_guard<std::mutex> lock(holder.mutex);
        if (current())
            return holder.bus;
        old = std::move(holder.bus);
    }
    // Takes the old world's entries out first, outside the holder's lock:
    // the drivers' message handlers run as they go and may look for a bus.
    old.reset();
    std::lock_guard<std::mutex> lock(holder.mutex);
    // Asked again because the mutex was free while the old bus went, so another thread may have
    // installed a new one. Without a running world no bus is made.
    if (!current() && running)
        holder.bus = std::make_shared<SimUsbBus>(Key{}, registry, running);
    return holder.bus;
}

void SimUsbBus::SetEntryHook(EntryHook hook)
{
    HookHolder& holder = TheHook();
    std::lock_guard<std::mutex> lock(holder.mutex);
    holder.hook = std::move(hook);
}

SimUsbBus::SimUsbBus(Key, QvIORegistry& registryIn, const std::shared_ptr<SimWorld>& worldIn)
    : registry(registryIn), world(worldIn)
{
    // Observes before the scan, so that a device plugged during it is not missed. Meeting a device
    // twice does no harm, as Reconcile leaves entries alone whose location is unchanged.
    worldIn->AddObserver(this);
    for (const SimDeviceEntry& device : worldIn->Scenario().devices)
        Reconcile(device);
}

SimUsbBus::~SimUsbBus()
{
    // Leaves the observers before the map is emptied, because a later notice would list devices
    // again. If the world has already ended there is nothing to leave.
    if (const std::shared_ptr<SimWorld> live = world.lock())
        live->RemoveObserver(this);
    // Swapped out under the mutex and removed without it, so that code run by the removal can
    // still call the bus's lookups; they find no device.
    std::map<std::string, Plugged> removed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        removed.swap(plugged);
    }
    for (auto& [id, device] : removed)
        Remove(device);
}

void SimUsbBus::HoldNotifications(const std::shared_ptr<QvIONotificationPort>& port, bool held)
{
    if (port)
        port->SetHeld(held);
}

std::shared_ptr<QvIORegistryEntry> SimUsbBus::DeviceEntry(const std::string& deviceId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = plugged.find(deviceId);
    // Also null for a device that has only a HID part, since Build sets usbDevice for USB devices
    // alone.
    return found != plugged.end() ? found->second.usbDevice : nullptr;
}

bool SimUsbBus::SendInputReport(const std::string& deviceId, u8 reportId, std::vector<u8> report)
{
    // The shared pointer keeps the unit alive if the device is unplugged between the lookup and
    // the send, which happens without the bus's lock.
    std::shared_ptr<SimUsbHidUnit> unit;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = plugged.find(deviceId);
        if (found == plugged.end() || !found->second.hid)
            return false;
        unit = found->second.hid;
    }
    return unit->SendInput(reportId, std::move(report));
}

std::shared_ptr<SimKernelDriver> SimUsbBus::KernelDriver(const std::string& deviceId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = plugged.find(deviceId);
    return found != plugged.end() ? found->second.driver : nullptr;
}

std::vector<SimHidReport> SimUsbBus::OutputReports(const std::string& deviceId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = plugged.find(deviceId);
    if (found == plugged.end() || !found->second.hid)
        return {};
    return found->second.hid->OutputReports();
}

u64 SimUsbBus::OutputCount(const std::string& deviceId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = plugged.find(deviceId);
    // Build makes a new HID unit for every plug, so the count starts again after a replug and is 0
    // while the device is away.
    return found == plugged.end() || !found->second.hid ? 0 : found->second.hid->OutputCount();
}

// Works from the world's present state, not from what a notice said, so repeated or late notices
// settle on the same result. Devices with neither a USB nor a HID part have no entries here. A
// move from one location to another is a removal followed by a build, because location is written
// into the entries when they are made.
void SimUsbBus::Reconcile(const SimDeviceEntry& device)
{
    const std::shared_ptr<SimWorld> live = world.lock();
    if (!live || (!device.usb && !device.hid))
        return;
    const bool isPlugged = live->IsPlugged(device.id);
    const u32 location = live->Location(device.id);
    std::optional<Plugged> removed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = plugged.find(device.id);
        if (found != plugged.end()) {
            if (isPlugged && found->second.plug->location == location)
                return;
            removed = found->second;
        }
    }
    if (removed) {
        // Outside the bus's lock: the driver's message handler runs here. The
        // entries stay listed until the driver has been told.
        Remove(*removed);
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = plugged.find(device.id);
        // The mutex was free during Remove, so another thread may have erased this device or
        // listed a new plug under the same id. Comparing plugs by identity erases only the one
        // that was just removed.
        if (found != plugged.end() && found->second.plug == removed->plug)
            plugged.erase(found);
    }
    if (!isPlugged)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // Another thread may have built the device since the first look; a second Build would publish
    // its entries twice.
    if (!plugged.contains(device.id))
        plugged.emplace(device.id, Build(live, device, location));
}

// Called with the bus's mutex held. The order matters: children, driver entries and hook entries
// are attached first and the tree is published last, so that a client matching on the registry
// finds it complete.
SimUsbBus::Plugged SimUsbBus::Build(const std::shared_ptr<SimWorld>& live, const SimDeviceEntry& device, u32 location)
{
    Plugged made;
    made.plug = std::make_shared<SimUsbPlug>(live, device, location);
    // A device with only a HID part has its HID entry as the top of the tree and gets no device
    // model, driver or hook call.
    if (!device.usb) {
        made.top = MakeHidEntry(device, made);
        registry.Publish(made.top, nullptr);
        return made;
    }
    const SimUsbEntry& usb = *device.usb;
    auto top = QvIORegistryEntry::Create(kQvIOUSBDeviceClass, usb.name);
    SetUsbIds(*top, usb, location);
    top->SetProperty(kQvUSBDeviceClassProperty, std::uint64_t{usb.deviceClass});
    top->SetProperty(kQvUSBProductName, usb.name);
    if (!usb.serial.empty())
        top->SetProperty(kQvUSBSerialNumber, usb.serial);
    auto model = std::make_shared<SimUsbDeviceModel>(made.plug);
    top->SetTarget(model);

    // The pipes share the device's model. The returned reference stays good because the tree under
    // top holds the interface after the local pointer goes.
    const auto addInterface = [&](u8 number, const char* name, const SimMidiEntry* unit,
                                  SimUsbPipeLayout layout) -> QvIORegistryEntry& {
        auto interface = QvIORegistryEntry::Create(kQvIOUSBInterfaceClass, name);
        SetUsbIds(*interface, usb, location);
        interface->SetProperty(kQvUSBConfigurationValue, std::uint64_t{1});
        interface->SetProperty(kQvUSBInterfaceNumber, std::uint64_t{number});
        auto pipes = std::make_shared<SimUsbMidiPipes>(made.plug, model, unit, layout);
        interface->SetTarget(pipes);
        made.pipes.push_back(pipes);
        top->AddChild(interface);
        return *interface;
    };
    const bool guitarBox = usb.product == kSimGuitarBoxProductId;
    // Interface 0 exists only for directly served devices that are not hubs; a device held by its
    // driver gets its MIDI through SimKernelDriver instead. The last layout field is true only for
    // a secure element outside the guitar box.
    if (usb.served == SimServed::kDirect && usb.deviceClass != kHubClass) {
        QvIORegistryEntry& interface =
            addInterface(0, "MIDI", device.midi ? &*device.midi : nullptr,
                         {guitarBox ? kGuitarBoxSetting : kSecureElementSetting, InEndpoint(usb.product),
                          usb.maxPacket, !guitarBox && device.secureElement.has_value()});
        if (guitarBox)
            interface.SetProperty(kSimBundleIdProperty, std::string(kGuitarBoxBundleId));
    }
    if (device.guitarInterface) {
        const std::optional<SimMidiEntry>& guitar = device.guitarInterface->midi;
        addInterface(1, "Guitar Interface", guitar ? &*guitar : nullptr,
                     {kGuitarInterfaceSetting, InEndpoint(usb.product), usb.maxPacket, false})
            .SetProperty(kSimDriverUniqueIdProperty, device.guitarInterface->uniqueId);
    }
    if (device.hid)
        top->AddChild(MakeHidEntry(device, made));
    made.driver = SimKernelDriver::Attach(made.plug, device, top);
    // The hook is copied so that it runs without the hook's own lock and may call SetEntryHook.
    // The bus's mutex is still held, so a hook must not call lookups such as DeviceEntry, which
    // would lock it again.
    EntryHook hook;
    {
        HookHolder& holder = TheHook();
        std::lock_guard<std::mutex> hookLock(holder.mutex);
        hook = holder.hook;
    }
    if (hook)
        hook(device, top);
    made.top = top;
    made.usbDevice = top;
    registry.Publish(top, nullptr);
    return made;
}

std::shared_ptr<QvIORegistryEntry> SimUsbBus::MakeHidEntry(const SimDeviceEntry& device, Plugged& made)
{
    const SimHidEntry& hid = *device.hid;
    // Without a USB part the device id serves as the name, and vendor and product are 0.
    auto entry = QvIORegistryEntry::Create(kQvIOHIDDeviceClass, device.usb ? device.usb->name : device.id);
    entry->SetProperty(kQvHIDVendorID, std::uint64_t{device.usb ? device.usb->vendor : 0u});
    entry->SetProperty(kQvHIDProductID, std::uint64_t{device.usb ? device.usb->product : 0u});
    entry->SetProperty(kQvHIDLocationID, std::uint64_t{made.plug->location});
    entry->SetProperty(kQvHIDMaxInputReportSize, std::uint64_t{hid.inSize});
    entry->SetProperty(kQvHIDMaxOutputReportSize, std::uint64_t{hid.outSize});
    std::unique_ptr<SimHidModel> model;
    const std::shared_ptr<SimWorld> live = made.plug->Live();
    // The model stays null when the name is not registered, its kind has no HID factory or the
    // world has ended; the unit is made all the same.
    if (const std::optional<SimModelKind> kind = SimModelRegistry::Find(hid.model); kind && kind->createHid && live)
        model = kind->createHid(hid, made.plug->Faults(*live));
    made.hid = std::make_shared<SimUsbHidUnit>(made.plug, std::move(model), hid.linkBytesPerSecond);
    entry->SetTarget(made.hid);
    return entry;
}

void SimUsbBus::Remove(Plugged& device)
{
    // Set before the entries are terminated, so that code running during the termination already
    // sees the plug as gone.
    device.plug->gone = true;
    registry.Terminate(device.top);
    for (const std::shared_ptr<SimUsbMidiPipes>& pipes : device.pipes)
        pipes->Unplugged();
    if (device.driver)
        device.driver->Unplugged();
}

void SimUsbBus::DevicePlugged(const SimDeviceEntry& device, bool)
{
    Reconcile(device);
}

void SimUsbBus::MidiOutput(const SimDeviceEntry& device, const SimMidiEntry& unit, const std::vector<u8>& bytes)
{
    std::shared_ptr<SimKernelDriver> driver;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = plugged.find(device.id);
        if (found == plugged.end())
            return;
        for (const std::shared_ptr<SimUsbMidiPipes>& pipes : found->second.pipes) {
            // Units are matched by address, so the caller must pass the very SimMidiEntry the
            // pipes were built with, not a copy.
            if (pipes->Unit() == &unit)
                pipes->Output(bytes);
        }
        driver = found->second.driver;
    }
    // Outside the bus's lock: the driver's message handler runs here.
    if (driver)
        driver->MidiOutput(unit, bytes);
}
