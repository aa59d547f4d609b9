// The simulated kernel driver of one plugged device that the scenario serves
// through the maker's driver. Below the device's IOUSBDevice entry it adds
// the com_quorvel_audio entry ("USB Product Name", "UniqueID") with one child
// per sub-service the scenario enables, each serving user clients of type 0
// that answer the numbered calls of that sub-service. Every call is logged.
// Made by the simulated USB bus when the device is plugged and told by it of
// the unplugging (then every call answers kQvIOReturnNoDevice and no
// notification follows) and of the device's MIDI output. Tests reach it with
// Of(deviceId) while the world runs. Any thread.
#pragma once

#include "QvIORegistry.h"
#include "SimDriverCallLog.h"
#include "SimDriverMessageHandler.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class SimDriverHost;
class SimSINodes;
class SimRDCIMemory;
struct SimUsbPlug;
struct SimMidiEntry;
struct SimDeviceEntry;
struct SimDspPrepare;

inline constexpr char kSimDriverServiceClass[] = "com_quorvel_audio";
// The bundle identifier the driver instance carries, as a loaded driver does.
inline constexpr char kSimBundleIdProperty[] = "CFBundleIdentifier";
inline constexpr char kSimDriverBundleId[] = "com.quorvel.driver.zraudio";
inline constexpr char kSimDriverUniqueIdProperty[] = "UniqueID";

// The sub-service numbers.
inline constexpr u32 kSimDriverSharedZr = 0;
inline constexpr u32 kSimDriverMidi = 1;
inline constexpr u32 kSimDriverAudio = 2;
inline constexpr u32 kSimDriverDsp = 3;
inline constexpr u32 kSimDriverHBConfig = 4;
inline constexpr u32 kSimDriverMeter = 5;
inline constexpr u32 kSimDriverKeyEvents = 6;
inline constexpr u32 kSimDriverDspFactory = 7;
inline constexpr u32 kSimDriverMessages = 11;

// The registry name of a sub-service ("com_quorvel_driver_sharedzr"); empty
// for a number the driver has no sub-service for.
std::string SimDriverSubServiceName(u32 service);

// The value of the fault "call-fails" that fails the calls of one selector of
// one sub-service (with kQvIOReturnError).
constexpr u32 SimDriverCallFault(u32 service, u32 selector)
{
    return service << 16 | (selector & 0xFFFF);
}

class SimKernelDriver {
public:
    using MessageHandlerFactory = std::function<std::unique_ptr<SimDriverMessageHandler>(SimDriverMessageContext&)>;

    // The driver of a plugged device of the running world, or null.
    static std::shared_ptr<SimKernelDriver> Of(const std::string& deviceId);
    // Null restores the default, SimDriverMessages. Used for drivers
    // made afterwards.
    static void SetMessageHandlerFactory(MessageHandlerFactory factory);

    // For the bus: makes the driver of a plugged device whose scenario entry
    // has a driver and adds its entries below usbDevice, before publication.
    // device is the world's record of the plugged device.
    static std::shared_ptr<SimKernelDriver> Attach(const std::shared_ptr<SimUsbPlug>& plug,
                                                   const SimDeviceEntry& device,
                                                   const std::shared_ptr<QvIORegistryEntry>& usbDevice);
    ~SimKernelDriver();
    SimKernelDriver(const SimKernelDriver&) = delete;
    SimKernelDriver& operator=(const SimKernelDriver&) = delete;

    const std::string& DeviceId() const;
    // The com_quorvel_audio entry.
    const std::shared_ptr<QvIORegistryEntry>& Entry() const;
    // The entry of an enabled sub-service, else null.
    std::shared_ptr<QvIORegistryEntry> SubServiceEntry(u32 service) const;

    SimDriverCallLog& Log();
    SimDriverMessageHandler& MessageHandler();
    // What the message handler is lent: the open channels, the MIDI units.
    SimDriverMessageContext& MessageContext();
    // What a DSP sub-service (kSimDriverDsp, kSimDriverDspFactory) keeps: the
    // block its latest call 4 read, how many process steps (kqvspf's trap 1)
    // ran, the latest prepare message and the latest process step's argument.
    std::vector<u8> DspBlock(u32 service) const;
    u64 ProcessSteps(u32 service) const;
    SimDspPrepare LastPrepare(u32 service) const;
    std::uintptr_t LastProcessArgument(u32 service) const;

    // The SI nodes of the scenario's driver, or null without any.
    SimSINodes* SINodes() const { return siNodes.get(); }
    // The memory behind the command channel, or null without one.
    SimRDCIMemory* RDCIMemory() const { return rdciMemory.get(); }

    // For the bus: the device has gone; the bytes a MIDI unit of the device sent.
    void Unplugged();
    void MidiOutput(const SimMidiEntry& unit, const std::vector<u8>& bytes);

private:
    SimKernelDriver(std::shared_ptr<SimDriverHost> host, std::shared_ptr<QvIORegistryEntry> entry,
                    std::map<u32, std::shared_ptr<QvIORegistryEntry>> subServiceEntries,
                    std::shared_ptr<SimSINodes> siNodes, std::shared_ptr<SimRDCIMemory> rdciMemory);

    // Shared with the connections, which may outlive the driver.
    const std::shared_ptr<SimDriverHost> host;
    const std::shared_ptr<QvIORegistryEntry> entry;
    const std::map<u32, std::shared_ptr<QvIORegistryEntry>> subServiceEntries;
    // On the message handler's packet hook, which holds it weakly.
    const std::shared_ptr<SimSINodes> siNodes;
    const std::shared_ptr<SimRDCIMemory> rdciMemory;
};
