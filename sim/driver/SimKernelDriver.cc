/*
 * Builds the registry branch and the shared host of one plugged device, and afterwards passes
 * outside requests on to that host. Attach does the building in order: host, message handler,
 * entries with their providers, packet models, and at the end the link below the USB device's
 * entry. User clients come from a SimDriverProvider that shares the host, so they do not depend on
 * the SimKernelDriver object staying alive. The handler factory is process-wide state behind its
 * own mutex.
 */
#include "SimKernelDriver.h"

#include "QvIOUSB.h"
#include "SimDriverDspService.h"
#include "SimDriverHost.h"
#include "SimDriverMessages.h"
#include "SimRDCIMemory.h"
#include "SimSINode.h"
#include "SimUsbBus.h"

#include <mutex>

namespace {

struct FactoryHolder {
    std::mutex mutex;
    SimKernelDriver::MessageHandlerFactory factory;
};

// Never destroyed: a bus may make drivers while the process ends.
FactoryHolder& TheFactory()
{
    // Initialization of a function-local static is thread-safe, so two drivers made at the same
    // moment still share one mutex.
    static FactoryHolder* const holder = new FactoryHolder;
    return *holder;
}

// Asks the installed factory first and falls back to SimDriverMessages when there is none or it
// returns null, so Attach gets a handler either way.
std::unique_ptr<SimDriverMessageHandler> MakeHandler(SimDriverMessageContext& context)
{
    SimKernelDriver::MessageHandlerFactory factory;
    {
        FactoryHolder& holder = TheFactory();
        // The factory is copied under the lock and run after its release: a factory that itself
        // called SetMessageHandlerFactory would otherwise lock the same non-recursive mutex twice.
        std::lock_guard<std::mutex> lock(holder.mutex);
        factory = holder.factory;
    }
    if (factory) {
        if (std::unique_ptr<SimDriverMessageHandler> made = factory(context))
            return made;
    }
    return std::make_unique<SimDriverMessages>(context);
}

}  // namespace

std::string SimDriverSubServiceName(u32 service)
{
    // Numbers 0 to 7 and 11 have names: 11 gives com_quorvel_driver_kqvdrvmsg, while 8 falls
    // through to the empty string.
    static constexpr std::pair<u32, const char*> kNames[] = {
        {kSimDriverSharedZr, "sharedzr"},   {kSimDriverMidi, "midi"},         {kSimDriverAudio, "cwaudio_stub"},
        {kSimDriverDsp, "kqvsp"},           {kSimDriverHBConfig, "khbconfig"}, {kSimDriverMeter, "meter"},
        {kSimDriverKeyEvents, "kev"},       {kSimDriverDspFactory, "kqvspf"}, {kSimDriverMessages, "kqvdrvmsg"},
    };
    for (const auto& [number, name] : kNames) {
        if (number == service)
            return std::string("com_quorvel_driver_") + name;
    }
    return {};
}

std::shared_ptr<SimKernelDriver> SimKernelDriver::Of(const std::string& deviceId)
{
    const std::shared_ptr<SimUsbBus> bus = SimUsbBus::Current();
    return bus ? bus->KernelDriver(deviceId) : nullptr;
}

void SimKernelDriver::SetMessageHandlerFactory(MessageHandlerFactory factory)
{
    FactoryHolder& holder = TheFactory();
    std::lock_guard<std::mutex> lock(holder.mutex);
    holder.factory = std::move(factory);
}

std::shared_ptr<SimKernelDriver> SimKernelDriver::Attach(const std::shared_ptr<SimUsbPlug>& plug,
                                                         const SimDeviceEntry& device,
                                                         const std::shared_ptr<QvIORegistryEntry>& usbDevice)
{
    // Leaves before anything is made, so usbDevice stays untouched for a device without a driver.
    if (!device.driver)
        return nullptr;
    auto host = std::make_shared<SimDriverHost>(plug, device);
    // The handler takes the host as its context, so the host has to exist first; the models
    // further down need Handler() to be in place.
    host->Start(MakeHandler(*host));
    auto top = QvIORegistryEntry::Create(kSimDriverServiceClass, kSimDriverServiceClass);
    top->SetProperty(kQvUSBProductName, device.driver->productName);
    top->SetProperty(kSimDriverUniqueIdProperty, device.driver->uniqueId);
    top->SetProperty(kSimBundleIdProperty, std::string(kSimDriverBundleId));
    std::map<u32, std::shared_ptr<QvIORegistryEntry>> children;
    for (const u32 number : device.driver->subServices) {
        SimDriverSubService* service = host->SubService(number);
        // A number the host has no service for, or one listed twice, gets no further child: a list
        // of 3, 3, 5 makes at most one entry for 3.
        if (service == nullptr || children.contains(number))
            continue;
        const std::string name = SimDriverSubServiceName(number);
        auto child = QvIORegistryEntry::Create(name, name);
        // The provider shares the host, which owns the service, so its plain reference to the
        // service stays valid as long as the provider lives.
        child->SetTarget(std::make_shared<SimDriverProvider>(host, *service));
        top->AddChild(child);
        children.emplace(number, std::move(child));
    }
    std::shared_ptr<SimSINodes> siNodes;
    std::shared_ptr<SimRDCIMemory> rdciMemory;
    // A handler of another type from the factory leaves both models null, even if the scenario
    // lists nodes or memory.
    auto* messages = dynamic_cast<SimDriverMessages*>(&host->Handler());
    if (messages != nullptr) {
        if (!device.driver->siNodes.empty())
            siNodes = std::make_shared<SimSINodes>(host, *device.driver);
        if (device.driver->memory)
            rdciMemory = std::make_shared<SimRDCIMemory>(host, *device.driver->memory);
    }
    // A model exists only if the cast above succeeded, so messages is not null inside.
    if (siNodes || rdciMemory) {
        // Each model takes only the packets of its own port (byte 2).
        messages->SetPacketHook([nodesWeak = std::weak_ptr<SimSINodes>(siNodes),
                                 memoryWeak = std::weak_ptr<SimRDCIMemory>(rdciMemory)](std::span<const u8> packet) {
            // The models hold the host, and the host holds the handler with this hook; strong
            // captures would close a cycle that keeps them all alive. The locked pointer keeps a
            // model alive during its Packet call.
            if (const std::shared_ptr<SimSINodes> nodes = nodesWeak.lock())
                nodes->Packet(packet);
            if (const std::shared_ptr<SimRDCIMemory> memory = memoryWeak.lock())
                memory->Packet(packet);
        });
    }
    // Linked last, so whoever finds the entry below usbDevice sees its properties and children
    // complete.
    usbDevice->AddChild(top);
    // The constructor is private and out of reach for std::make_shared, hence the plain new.
    return std::shared_ptr<SimKernelDriver>(new SimKernelDriver(std::move(host), std::move(top), std::move(children),
                                                                std::move(siNodes), std::move(rdciMemory)));
}

SimKernelDriver::SimKernelDriver(std::shared_ptr<SimDriverHost> hostIn, std::shared_ptr<QvIORegistryEntry> entryIn,
                                 std::map<u32, std::shared_ptr<QvIORegistryEntry>> subServiceEntriesIn,
                                 std::shared_ptr<SimSINodes> siNodesIn, std::shared_ptr<SimRDCIMemory> rdciMemoryIn)
    : host(std::move(hostIn)),
      entry(std::move(entryIn)),
      subServiceEntries(std::move(subServiceEntriesIn)),
      siNodes(std::move(siNodesIn)),
      rdciMemory(std::move(rdciMemoryIn))
{
}

SimKernelDriver::~SimKernelDriver()
{
    // Connections may still share the host after this object is gone. If the bus has already
    // reported the unplugging, the host is told a second time, so its Unplugged has to bear
    // repeating.
    host->Unplugged();
}

const std::string& SimKernelDriver::DeviceId() const
{
    return host->Device().id;
}

const std::shared_ptr<QvIORegistryEntry>& SimKernelDriver::Entry() const
{
    return entry;
}

std::shared_ptr<QvIORegistryEntry> SimKernelDriver::SubServiceEntry(u32 service) const
{
    const auto found = subServiceEntries.find(service);
    return found != subServiceEntries.end() ? found->second : nullptr;
}

SimDriverCallLog& SimKernelDriver::Log()
{
    return host->CallLog();
}

SimDriverMessageHandler& SimKernelDriver::MessageHandler()
{
    return host->Handler();
}

SimDriverMessageContext& SimKernelDriver::MessageContext()
{
    return *host;
}

std::vector<u8> SimKernelDriver::DspBlock(u32 service) const
{
    // A dynamic_cast of null yields null, so a number without a service and a service of another
    // kind both end in the empty result; the three readers below rely on the same.
    const auto* dsp = dynamic_cast<const SimDriverDspService*>(host->SubService(service));
    return dsp != nullptr ? dsp->LastBlock() : std::vector<u8>{};
}

u64 SimKernelDriver::ProcessSteps(u32 service) const
{
    const auto* dsp = dynamic_cast<const SimDriverDspService*>(host->SubService(service));
    return dsp != nullptr ? dsp->ProcessSteps() : 0;
}

SimDspPrepare SimKernelDriver::LastPrepare(u32 service) const
{
    const auto* dsp = dynamic_cast<const SimDriverDspService*>(host->SubService(service));
    return dsp != nullptr ? dsp->LastPrepare() : SimDspPrepare{};
}

std::uintptr_t SimKernelDriver::LastProcessArgument(u32 service) const
{
    const auto* dsp = dynamic_cast<const SimDriverDspService*>(host->SubService(service));
    return dsp != nullptr ? dsp->LastProcessArgument() : 0;
}

void SimKernelDriver::Unplugged()
{
    host->Unplugged();
}

void SimKernelDriver::MidiOutput(const SimMidiEntry& unit, const std::vector<u8>& bytes)
{
    host->MidiOutput(unit, bytes);
}
