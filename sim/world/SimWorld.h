// The simulated device world of a process: the devices a scenario describes,
// whether each is plugged and where, its faults, its models and a log of what
// the host did. One world runs at a time: Start makes it from the scenario
// that QUORVEL_SIM names (tests through QvSimTestWorld, programs on first
// use), Stop ends it. Tests plug, unplug, replug, reboot, set faults and
// inject device output from any thread. Models, their answers and the
// observers' notices run on the world's MIDI server thread.
#pragma once

#include "SimFaultSwitches.h"
#include "SimModel.h"
#include "SimRealtimeInserter.h"
#include "SimScenario.h"
#include "SimSecureElementMemory.h"
#include "SimServerThread.h"

class SimSecureElementModel;

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr char kSimScenarioVariable[] = "QUORVEL_SIM";

// Told of the world's changes on its MIDI server thread.
class SimWorldObserver {
public:
    virtual ~SimWorldObserver() = default;
    virtual void DevicePlugged(const SimDeviceEntry& device, bool plugged) = 0;
    // The device's output link: bytes a device's MIDI unit (its own <midi> or
    // its guitar's) sent, after the output faults ("realtime") were applied.
    // Every MIDI path of the device (platform ports, USB pipes, the kernel
    // driver) takes the device's output from here, so the faults reach all.
    virtual void MidiOutput(const SimDeviceEntry& device, const SimMidiEntry& unit, const std::vector<u8>& bytes) = 0;
};

class SimWorld {
public:
    // Starts the world of the file QUORVEL_SIM names, or keeps the running
    // one. False, with one level-2 trace and error naming the file and the
    // reason, when the variable is unset or the scenario is unusable.
    [[nodiscard]] static bool Start(std::string& error);
    // Ends the running world: no more notices, delayed answers dropped; then
    // each model's WorldStopped.
    static void Stop();
    // The running world, or null.
    static std::shared_ptr<SimWorld> Current();

    ~SimWorld();
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    const SimScenario& Scenario() const { return scenario; }
    bool IsPlugged(const std::string& deviceId) const;
    // How often the device was unplugged (a reboot counts); 0 for an unknown
    // device. A platform whose handles die with their device compares it.
    u32 UnplugCount(const std::string& deviceId) const;
    // The device's USB location; 0 for an unknown device.
    u32 Location(const std::string& deviceId) const;

    // Each answers false for an unknown device id.
    bool Plug(const std::string& deviceId);
    bool Unplug(const std::string& deviceId);
    // Unplugs the device and plugs it in again at another USB location.
    bool Replug(const std::string& deviceId, u32 location);
    // Unplugs the device and plugs it in again after downMs clock milliseconds.
    bool Reboot(const std::string& deviceId, u32 downMs);
    bool SetFault(const std::string& deviceId, const std::string& kind, u32 value);
    bool ClearFault(const std::string& deviceId, const std::string& kind);
    SimFaultSwitches* Faults(const std::string& deviceId);
    // Sends bytes from the device's first MIDI unit as if its model had.
    bool InjectOutput(const std::string& deviceId, std::vector<u8> bytes);
    // The device's secure-element memory, or null.
    SimSecureElementMemory* Memory(const std::string& deviceId);
    // What answers the host's secure-element transfers over that memory, or null.
    SimSecureElementModel* SecureElement(const std::string& deviceId);

    // The real-time bytes the fault "realtime" put into the output of the
    // device's first MIDI unit, with their positions; the latest 1 Mi.
    std::vector<SimInsertedByte> InsertedBytes(const std::string& deviceId) const;

    // The host side: bytes the host sent reach the unit's model on the server
    // thread, when its device is plugged then and still is. Logged with their
    // first 32 bytes, beside what the models report; the log keeps the latest
    // 4096 lines.
    void SendToUnit(const SimMidiEntry& unit, std::vector<u8> bytes);
    void LogHost(const std::string& line);
    std::vector<std::string> HostLog() const;

    // Observers must be removed before they go. From another thread, removal
    // waits until a notice that is running has ended.
    void AddObserver(SimWorldObserver* observer);
    void RemoveObserver(SimWorldObserver* observer);

    SimServerThread& Server() { return *server; }

private:
    struct Device;
    struct Unit;
    class UnitLink;
    class UnitContext;

    explicit SimWorld(SimScenario scenarioIn);
    [[nodiscard]] bool MakeDevices(std::string& error);
    Device* Find(const std::string& deviceId);
    const Device* Find(const std::string& deviceId) const;
    Unit* FindUnit(const SimMidiEntry& settings);
    void SetPlugged(Device& device, bool plugged, u32 location);
    void Deliver(Unit& unit, std::vector<u8> bytes);
    std::vector<SimWorldObserver*> Observers() const;

    const SimScenario scenario;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<Unit>> units;
    mutable std::mutex mutex;
    std::vector<SimWorldObserver*> observers;
    std::deque<std::string> hostLog;  // the latest lines
    // Declared last: its thread ends before the devices and units go.
    std::unique_ptr<SimServerThread> server;
};
