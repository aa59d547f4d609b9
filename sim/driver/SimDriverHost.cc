/*
 * Builds the sub-services a device's driver entry lists and carries MIDI, notifications and
 * delayed work between them and the simulated world. Start has to run before anything else, since
 * it fills the handler and the service map that the other methods use. The world is reached
 * through plug->Live() on each use and may be gone, so every such path has an answer for null. The
 * gone flag, guarded by gate, turns from false to true once and is never reset.
 */
#include "SimDriverHost.h"

#include "SimDriverDspService.h"
#include "SimDriverMessageService.h"
#include "SimDriverMeterService.h"
#include "SimDriverMidiService.h"
#include "SimDriverSecureElementService.h"
#include "SimDriverStateServices.h"
#include "SimKernelDriver.h"

namespace {

// Points into the caller's own record rather than a copy, because MidiOutput recognises a unit by
// this address.
const SimMidiEntry* Unit(const std::optional<SimMidiEntry>& midi)
{
    return midi ? &*midi : nullptr;
}

}  // namespace

SimDriverHost::SimDriverHost(std::shared_ptr<SimUsbPlug> plugIn, const SimDeviceEntry& device)
    : plug(std::move(plugIn)),
      deviceUnit(Unit(device.midi)),
      guitarUnit(device.guitarInterface ? Unit(device.guitarInterface->midi) : nullptr)
{
}

SimDriverHost::~SimDriverHost() = default;

void SimDriverHost::Start(std::unique_ptr<SimDriverMessageHandler> handlerIn)
{
    handler = std::move(handlerIn);
    // Dereferenced unchecked: the plug's entry must have a driver.
    const SimDriverEntry& driver = *plug->entry.driver;
    for (const u32 number : driver.subServices) {
        std::unique_ptr<SimDriverSubService> made;
        switch (number) {
        case kSimDriverSharedZr:
            made = std::make_unique<SimDriverSecureElementService>(*this);
            break;
        case kSimDriverMidi: {
            auto service = std::make_unique<SimDriverMidiService>(*this);
            // The plain pointer is taken before ownership moves on; moving a unique_ptr leaves the
            // object where it is, so the pointer lasts as long as the entry in subServices.
            midi = service.get();
            made = std::move(service);
            break;
        }
        case kSimDriverAudio:
            made = std::make_unique<SimDriverAudioService>(*this);
            break;
        case kSimDriverDsp:
        case kSimDriverDspFactory:
            made = std::make_unique<SimDriverDspService>(*this, number);
            break;
        case kSimDriverHBConfig:
            made = std::make_unique<SimDriverConfigService>(*this);
            break;
        case kSimDriverMeter:
            made = std::make_unique<SimDriverMeterService>(*this, driver.meterCount, driver.meterPeriodMs);
            break;
        case kSimDriverKeyEvents:
            made = std::make_unique<SimDriverKeyEventService>(*this);
            break;
        case kSimDriverMessages: {
            auto service = std::make_unique<SimDriverMessageService>(*this);
            messages = service.get();
            made = std::move(service);
            break;
        }
        default:  // the scenario loader lets no other number through
            // Continues the for loop, not the switch, so no null service enters the map.
            continue;
        }
        subServices.emplace(number, std::move(made));
    }
}

SimDriverSubService* SimDriverHost::SubService(u32 number)
{
    const auto found = subServices.find(number);
    return found != subServices.end() ? found->second.get() : nullptr;
}

bool SimDriverHost::IsGone() const
{
    std::lock_guard<std::mutex> lock(gate);
    return gone;
}

std::optional<u32> SimDriverHost::Fault(std::string_view kind)
{
    const std::shared_ptr<SimWorld> live = plug->Live();
    if (!live)
        return std::nullopt;
    return plug->Faults(*live).Value(kind);
}

bool SimDriverHost::Notify(const QvIOAsyncWake& wake, std::span<const u64> args, std::vector<u8> payload)
{
    std::lock_guard<std::mutex> lock(gate);
    // Sent while the gate is held, so Unplugged cannot set gone halfway through, and once it has,
    // no notification follows. The mutex is not recursive: wake.Notify must not come back into
    // Notify or IsGone on the same thread.
    return !gone && wake.Notify(kQvIOReturnSuccess, args, std::move(payload));
}

bool SimDriverHost::PostAfter(u32 delayMs, std::function<void()> work)
{
    const std::shared_ptr<SimWorld> live = plug->Live();
    // The device's presence is checked when the work is posted, not when it runs.
    return live && !IsGone() && live->Server().PostAfter(delayMs, std::move(work));
}

void SimDriverHost::MidiOutput(const SimMidiEntry& unit, std::span<const u8> bytes)
{
    // Compared by address, so two units with equal contents stay distinct; a unit that is neither
    // of this device's is ignored.
    const bool fromDevice = &unit == deviceUnit;
    if (IsGone() || (!fromDevice && &unit != guitarUnit))
        return;
    // Each unit has its own cutter, so a message begun by one is not completed with bytes from the
    // other.
    SimDriverMidiCutter& cutter = fromDevice ? deviceCutter : guitarCutter;
    const SimDriverMidiUnit from = fromDevice ? SimDriverMidiUnit::kDevice : SimDriverMidiUnit::kGuitar;
    cutter.Feed(bytes, [&](std::span<const u8> message) {
        // The handler sees every message first. What it does not take goes on to the MIDI
        // sub-service only if it came from the device's own unit and that sub-service is enabled;
        // unclaimed guitar messages end here.
        if (!handler->MidiFromDevice(from, message) && fromDevice && midi != nullptr)
            midi->Input(message);
    });
}

void SimDriverHost::Unplugged()
{
    {
        // The inner scope frees the gate before the services are told, since one that called
        // Notify or IsGone from its Unplugged would otherwise lock the same mutex twice.
        std::lock_guard<std::mutex> lock(gate);
        gone = true;
    }
    for (auto& [number, service] : subServices)
        service->Unplugged();
}

std::vector<std::shared_ptr<SimDriverMessageChannel>> SimDriverHost::OpenChannels() const
{
    return messages != nullptr ? messages->OpenChannels() : std::vector<std::shared_ptr<SimDriverMessageChannel>>{};
}

bool SimDriverHost::SendToMidi(SimDriverMidiUnit unit, std::vector<u8> bytes)
{
    const SimMidiEntry* to = unit == SimDriverMidiUnit::kDevice ? deviceUnit : guitarUnit;
    const std::shared_ptr<SimWorld> live = plug->Live();
    // A device without that unit, or a world that has ended, gives false and the bytes are
    // dropped.
    if (to == nullptr || !live)
        return false;
    live->SendToUnit(*to, std::move(bytes));
    return true;
}

void SimDriverHost::Log(const std::string& line)
{
    // Once the world has ended the line is dropped.
    if (const std::shared_ptr<SimWorld> live = plug->Live())
        live->LogHost(plug->entry.id + ": " + line);
}
