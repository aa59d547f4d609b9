// The inside of one device's simulated kernel driver: the plug it serves, its
// sub-services, its call log and its message handler, and the one gate every
// notification passes (closed for good when the device is unplugged). Shared
// by the device's SimKernelDriver, the providers on its registry entries and
// every connection made through them, so it outlives the plug while clients
// hold connections. Any thread.
#pragma once

#include "SimDriverCallLog.h"
#include "SimDriverMessageHandler.h"
#include "SimDriverMidiCutter.h"
#include "SimDriverSubService.h"
#include "SimUsbPlug.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class SimDriverMessageService;
class SimDriverMidiService;

class SimDriverHost : public SimDriverMessageContext, public std::enable_shared_from_this<SimDriverHost> {
public:
    // device is the world's own record, whose MIDI units identify the
    // device's output; plug holds a copy for everything else.
    SimDriverHost(std::shared_ptr<SimUsbPlug> plug, const SimDeviceEntry& device);
    ~SimDriverHost() override;
    SimDriverHost(const SimDriverHost&) = delete;
    SimDriverHost& operator=(const SimDriverHost&) = delete;

    // Makes the enabled sub-services and the message handler; once, before use.
    void Start(std::unique_ptr<SimDriverMessageHandler> handler);

    SimUsbPlug& Plug() { return *plug; }
    SimDriverCallLog& CallLog() { return log; }
    SimDriverMessageHandler& Handler() { return *handler; }
    // The enabled sub-service of a number, else null.
    SimDriverSubService* SubService(u32 number);
    bool IsGone() const;
    // The fault value of a kind while the device is plugged.
    std::optional<u32> Fault(std::string_view kind);

    // Posts one notification unless the device has gone.
    bool Notify(const QvIOAsyncWake& wake, std::span<const u64> args, std::vector<u8> payload = {});
    // Work on the world's server thread after delayMs clock milliseconds;
    // false once the device or the world has gone.
    bool PostAfter(u32 delayMs, std::function<void()> work);

    // The device's MIDI output, on the world's server thread.
    void MidiOutput(const SimMidiEntry& unit, std::span<const u8> bytes);
    // Every notification stops; calls answer kQvIOReturnNoDevice from now on.
    void Unplugged();

    // SimDriverMessageContext
    const SimDeviceEntry& Device() const override { return plug->entry; }
    std::vector<std::shared_ptr<SimDriverMessageChannel>> OpenChannels() const override;
    bool SendToMidi(SimDriverMidiUnit unit, std::vector<u8> bytes) override;
    void Log(const std::string& line) override;

private:
    const std::shared_ptr<SimUsbPlug> plug;
    // The world's units of the device and its guitar interface, or null;
    // handed only to the world, while Plug().Live() holds it.
    const SimMidiEntry* const deviceUnit;
    const SimMidiEntry* const guitarUnit;
    // Used on the world's server thread only.
    SimDriverMidiCutter deviceCutter;
    SimDriverMidiCutter guitarCutter;
    SimDriverCallLog log;
    std::unique_ptr<SimDriverMessageHandler> handler;
    std::map<u32, std::unique_ptr<SimDriverSubService>> subServices;
    SimDriverMessageService* messages = nullptr;
    SimDriverMidiService* midi = nullptr;
    mutable std::mutex gate;
    bool gone = false;
};
