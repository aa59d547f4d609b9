/*
 * Holds the one running simulated world and routes what happens in it. Start builds devices and
 * units from the scenario and publishes the world only when all of them are ready. Host bytes go
 * through SendToUnit to a model's Receive; the model's answers come back through its UnitLink to
 * Deliver, which applies the realtime fault and tells the observers. Plug changes pass through
 * SetPlugged, which changes the state on the caller's thread and posts the notices to the server
 * thread. The world's mutex guards plug state, observers, log and inserted bytes, and is released
 * before models, elements or observers are called.
 */
#include "SimWorld.h"

#include "SimModelRegistry.h"
#include "SimScenarioLoader.h"
#include "SimSecureElementModels.h"

#include "QvTrace.h"

#include <algorithm>
#include <cstdlib>
#include <future>

// One device of the scenario. entry refers into the world's own scenario, which is const and
// outlives the devices. element works over memory and is declared after it, so it is destroyed
// first.
struct SimWorld::Device {
    explicit Device(const SimDeviceEntry& entryIn) : entry(entryIn) {}
    const SimDeviceEntry& entry;
    bool plugged = false;  // guarded by the world's mutex
    u32 unplugs = 0;       // guarded by the world's mutex
    u32 location = 0;      // guarded by the world's mutex
    SimFaultSwitches faults;
    std::unique_ptr<SimSecureElementMemory> memory;
    std::unique_ptr<SimSecureElementModel> element;  // over memory
};

// Carries a model's answers to the observers after their delay, while the
// device is plugged.
class SimWorld::UnitLink : public SimModelLink {
public:
    UnitLink(SimWorld& worldIn, Unit& unitIn) : world(worldIn), unit(unitIn) {}
    // Called on the server thread by the model: an answer without delay goes
    // out at once, behind the model's earlier ones.
    void Answer(std::vector<u8> bytes, u32 delayMs) override;

private:
    SimWorld& world;
    Unit& unit;
};

class SimWorld::UnitContext : public SimModelContext {
public:
    UnitContext(SimWorld& worldIn, const std::string& deviceIdIn, UnitLink& linkIn)
        : world(worldIn), deviceId(deviceIdIn), link(linkIn)
    {
    }
    SimModelLink& Output() override { return link; }
    const std::shared_ptr<QvRunLoop>& Loop() override { return world.server->Loop(); }
    void Log(const std::string& line) override { world.LogHost(deviceId + ": " + line); }
    void Unplug() override { static_cast<void>(world.Unplug(deviceId)); }
    void Reboot(u32 downMs) override { static_cast<void>(world.Reboot(deviceId, downMs)); }

private:
    SimWorld& world;
    const std::string& deviceId;
    UnitLink& link;
};

// One MIDI unit of a device. link refers back to the Unit and context refers to link, so a Unit
// must stay at one address; the world holds each by unique_ptr. Without a device id the inserter
// is seeded with 0.
struct SimWorld::Unit {
    Unit(SimWorld& world, Device& deviceIn, const SimMidiEntry& settingsIn)
        : device(deviceIn),
          settings(settingsIn),
          link(world, *this),
          context(world, deviceIn.entry.id, link),
          realtime(settingsIn.deviceId.value_or(0))
    {
    }
    Device& device;
    const SimMidiEntry& settings;
    std::unique_ptr<SimModel> model;  // used on the server thread only
    UnitLink link;
    UnitContext context;
    SimRealtimeInserter realtime;          // server thread only
    std::deque<SimInsertedByte> inserted;  // guarded by the world's mutex
};

void SimWorld::UnitLink::Answer(std::vector<u8> bytes, u32 delayMs)
{
    if (delayMs == 0) {
        world.Deliver(unit, std::move(bytes));
        return;
    }
    // The raw pointers stay valid because the server thread is joined before the units are
    // destroyed. Whether the device is plugged is tested by Deliver when the delay is over, not
    // here.
    SimWorld* owner = &world;
    Unit* from = &unit;
    static_cast<void>(world.server->PostAfter(delayMs, [owner, from, bytes = std::move(bytes)]() mutable {
        owner->Deliver(*from, std::move(bytes));
    }));
}

namespace {

std::mutex runningMutex;
std::shared_ptr<SimWorld> running;

constexpr size_t kHostLogLines = 4096;
constexpr size_t kLoggedBytes = 32;
constexpr size_t kInsertedBytesKept = size_t(1) << 20;

// The first bytes in hexadecimal, and the count when there are more.
std::string Hex(const std::vector<u8>& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < kLoggedBytes; ++i) {
        if (i > 0)
            text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    // For example, 40 bytes give the first 32 pairs and then "... (40 bytes)".
    if (bytes.size() > kLoggedBytes)
        text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

}  // namespace

bool SimWorld::Start(std::string& error)
{
    // Held through loading and building, so a second caller waits and then finds the first one's
    // world instead of making another.
    std::lock_guard<std::mutex> lock(runningMutex);
    if (running)
        return true;
    const char* path = std::getenv(kSimScenarioVariable);
    SimScenario scenario;
    bool started = false;
    if (path == nullptr || *path == 0) {
        error = std::string(kSimScenarioVariable) + " names no scenario file";
    } else if (SimScenarioLoader::LoadFile(path, scenario, error)) {
        std::shared_ptr<SimWorld> world(new SimWorld(std::move(scenario)));
        started = world->MakeDevices(error);
        if (started)
            running = std::move(world);
    }
    if (!started)
        _Trace(("Simulated world not started: " + error + "\n").c_str(), 2);
    return started;
}

void SimWorld::Stop()
{
    std::shared_ptr<SimWorld> ending;
    {
        // The lock covers only the move. Were it held during the join below, work on the server
        // thread that calls Current would wait for it and the join would not end.
        std::lock_guard<std::mutex> lock(runningMutex);
        ending = std::move(running);
    }
    // Work on the server thread may hold the world for a moment; stopping the
    // thread here first keeps the world's end off that thread, which cannot
    // join itself.
    if (!ending)
        return;
    ending->server->Stop();
    for (const std::unique_ptr<Unit>& unit : ending->units) {
        if (unit->model)
            unit->model->WorldStopped();
    }
}

std::shared_ptr<SimWorld> SimWorld::Current()
{
    std::lock_guard<std::mutex> lock(runningMutex);
    return running;
}

SimWorld::SimWorld(SimScenario scenarioIn) : scenario(std::move(scenarioIn)), server(new SimServerThread) {}

SimWorld::~SimWorld() { server.reset(); }

bool SimWorld::MakeDevices(std::string& error)
{
    for (const SimDeviceEntry& entry : scenario.devices) {
        auto device = std::make_unique<Device>(entry);
        device->plugged = entry.present;
        device->location = entry.usb ? entry.usb->location : 0;
        for (const SimFaultEntry& fault : entry.faults)
            device->faults.Set(fault.kind, fault.value);
        if (entry.secureElement) {
            device->memory =
                SimSecureElementMemory::Open(*entry.secureElement, entry.usb ? entry.usb->product : 0, error);
            if (!device->memory) {
                error = scenario.path + ": device \"" + entry.id + "\": " + error;
                return false;
            }
            Device* restarted = device.get();
            device->element = SimSecureElementModel::Make(
                *entry.secureElement, *device->memory, device->faults,
                [this, restarted](u32 downMs) {
                    // Posted rather than done in place: Unplug and Reboot reach PowerLost on this
                    // same element, which may still be in the middle of the call that asked for
                    // the restart. restarted stays valid, since moving the unique_ptr into devices
                    // leaves the Device where it is.
                    static_cast<void>(server->Post([this, restarted, downMs] {
                        if (downMs == kSimStayAway)
                            static_cast<void>(Unplug(restarted->entry.id));
                        else
                            static_cast<void>(Reboot(restarted->entry.id, downMs));
                    }));
                },
                [this, restarted](const std::string& line) { LogHost(restarted->entry.id + ": " + line); });
        }
        // The device's own MIDI unit comes before its guitar's, so it is the first one that
        // InjectOutput and InsertedBytes find. The second pointer is null without a guitar
        // interface.
        for (const std::optional<SimMidiEntry>* midi :
             {&entry.midi, entry.guitarInterface ? &entry.guitarInterface->midi : nullptr}) {
            if (midi == nullptr || !*midi)
                continue;
            const std::optional<SimModelKind> kind = SimModelRegistry::Find((*midi)->model);
            auto unit = std::make_unique<Unit>(*this, *device, **midi);
            // A unit without a model is kept: it ignores what the host sends, but InjectOutput
            // still works from it.
            if (kind && kind->create)
                unit->model = kind->create(**midi, device->faults);
            if (unit->model && !unit->model->Start(unit->context, error)) {
                error = scenario.path + ": device \"" + entry.id + "\": " + error;
                return false;
            }
            units.push_back(std::move(unit));
        }
        devices.push_back(std::move(device));
    }
    return true;
}

// Takes no lock: devices is filled in MakeDevices, before Start publishes the world, and stays as
// it is afterwards. That also lets callers use this with the mutex held.
SimWorld::Device* SimWorld::Find(const std::string& deviceId)
{
    for (const std::unique_ptr<Device>& device : devices) {
        if (device->entry.id == deviceId)
            return device.get();
    }
    return nullptr;
}

const SimWorld::Device* SimWorld::Find(const std::string& deviceId) const
{
    return const_cast<SimWorld*>(this)->Find(deviceId);
}

// Matches by address, so settings must be an entry of this world's own scenario; an equal copy
// finds no unit.
SimWorld::Unit* SimWorld::FindUnit(const SimMidiEntry& settings)
{
    for (const std::unique_ptr<Unit>& unit : units) {
        if (&unit->settings == &settings)
            return unit.get();
    }
    return nullptr;
}

bool SimWorld::IsPlugged(const std::string& deviceId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const Device* device = Find(deviceId);
    return device != nullptr && device->plugged;
}

u32 SimWorld::UnplugCount(const std::string& deviceId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const Device* device = Find(deviceId);
    return device != nullptr ? device->unplugs : 0;
}

u32 SimWorld::Location(const std::string& deviceId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const Device* device = Find(deviceId);
    return device != nullptr ? device->location : 0;
}

bool SimWorld::Plug(const std::string& deviceId)
{
    Device* device = Find(deviceId);
    if (device == nullptr)
        return false;
    SetPlugged(*device, true, Location(deviceId));
    return true;
}

bool SimWorld::Unplug(const std::string& deviceId)
{
    Device* device = Find(deviceId);
    if (device == nullptr)
        return false;
    SetPlugged(*device, false, Location(deviceId));
    return true;
}

bool SimWorld::Replug(const std::string& deviceId, u32 location)
{
    Device* device = Find(deviceId);
    if (device == nullptr)
        return false;
    // Two changes, so observers see the device go and then come back. If it was already unplugged,
    // this first one sends nothing.
    SetPlugged(*device, false, Location(deviceId));
    SetPlugged(*device, true, location);
    return true;
}

bool SimWorld::Reboot(const std::string& deviceId, u32 downMs)
{
    Device* device = Find(deviceId);
    if (device == nullptr)
        return false;
    SetPlugged(*device, false, Location(deviceId));
    // The location is read when the device returns, so one set by Replug in between is kept.
    static_cast<void>(server->PostAfter(downMs,
                                        [this, device] { SetPlugged(*device, true, Location(device->entry.id)); }));
    return true;
}

// Changes the plug state and passes it on: to the element at once on the calling thread, to models
// and observers later on the server thread. Setting the state a device already has stores the
// location but counts, logs and tells nothing. A reboot of a plugged device thus adds 1 to unplugs
// and gives two notices.
void SimWorld::SetPlugged(Device& device, bool plugged, u32 location)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        device.location = location;
        if (device.plugged == plugged)
            return;
        device.plugged = plugged;
        if (!plugged)
            ++device.unplugs;
    }
    // Called with the mutex released, because the element's log callback ends in LogHost, which
    // locks it.
    if (!plugged && device.element)
        device.element->PowerLost();
    if (plugged && device.element)
        device.element->PowerBack();
    LogHost((plugged ? "plug " : "unplug ") + device.entry.id);
    Device* changed = &device;
    // The notice carries the state set by this change, not the one found when it runs, so a quick
    // unplug and plug still reach observers as two notices in order.
    static_cast<void>(server->Post([this, changed, plugged] {
        if (!plugged) {
            for (const std::unique_ptr<Unit>& unit : units) {
                if (&unit->device == changed && unit->model)
                    unit->model->Unplugged();
            }
        }
        for (SimWorldObserver* observer : Observers())
            observer->DevicePlugged(changed->entry, plugged);
    }));
}

bool SimWorld::SetFault(const std::string& deviceId, const std::string& kind, u32 value)
{
    Device* device = Find(deviceId);
    if (device == nullptr)
        return false;
    device->faults.Set(kind, value);
    return true;
}

bool SimWorld::ClearFault(const std::string& deviceId, const std::string& kind)
{
    Device* device = Find(deviceId);
    if (device == nullptr)
        return false;
    device->faults.Clear(kind);
    return true;
}

SimFaultSwitches* SimWorld::Faults(const std::string& deviceId)
{
    Device* device = Find(deviceId);
    return device != nullptr ? &device->faults : nullptr;
}

SimSecureElementMemory* SimWorld::Memory(const std::string& deviceId)
{
    Device* device = Find(deviceId);
    return device != nullptr ? device->memory.get() : nullptr;
}

SimSecureElementModel* SimWorld::SecureElement(const std::string& deviceId)
{
    Device* device = Find(deviceId);
    return device != nullptr ? device->element.get() : nullptr;
}

// Skips the model but not Deliver, so the plug test and the realtime fault still apply. True means
// the work was posted, not that the bytes came out.
bool SimWorld::InjectOutput(const std::string& deviceId, std::vector<u8> bytes)
{
    for (const std::unique_ptr<Unit>& unit : units) {
        if (unit->device.entry.id == deviceId) {
            Unit* from = unit.get();
            return server->Post([this, from, bytes = std::move(bytes)]() mutable { Deliver(*from, std::move(bytes)); });
        }
    }
    return false;
}

void SimWorld::SendToUnit(const SimMidiEntry& settings, std::vector<u8> bytes)
{
    Unit* unit = FindUnit(settings);
    if (unit == nullptr)
        return;
    // Logged before the plug test, so bytes sent to an unplugged device leave a line too.
    LogHost("to " + unit->device.entry.id + ": " + Hex(bytes));
    if (!IsPlugged(unit->device.entry.id))
        return;
    static_cast<void>(server->Post([this, unit, bytes = std::move(bytes)] {
        if (!IsPlugged(unit->device.entry.id) || !unit->model)
            return;
        unit->model->Receive(bytes, unit->link);
    }));
}

std::vector<SimInsertedByte> SimWorld::InsertedBytes(const std::string& deviceId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::unique_ptr<Unit>& unit : units) {
        if (unit->device.entry.id == deviceId)
            return {unit->inserted.begin(), unit->inserted.end()};
    }
    return {};
}

// Runs on the server thread, as the inserter's state has no lock. Output of an unplugged device is
// dropped before Pass, so it does not move the positions on.
void SimWorld::Deliver(Unit& unit, std::vector<u8> bytes)
{
    if (!IsPlugged(unit.device.entry.id))
        return;
    std::vector<SimInsertedByte> inserted;
    bytes = unit.realtime.Pass(std::move(bytes), unit.device.faults.Value(kSimFaultRealtime), inserted);
    if (!inserted.empty()) {
        std::lock_guard<std::mutex> lock(mutex);
        unit.inserted.insert(unit.inserted.end(), inserted.begin(), inserted.end());
        while (unit.inserted.size() > kInsertedBytesKept)
            unit.inserted.pop_front();
    }
    // Observers hands out a copy, so an observer may remove itself inside its notice without
    // upsetting the loop.
    for (SimWorldObserver* observer : Observers())
        observer->MidiOutput(unit.device.entry, unit.settings, bytes);
}

void SimWorld::LogHost(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (hostLog.size() == kHostLogLines)
        hostLog.pop_front();
    hostLog.push_back(line);
}

std::vector<std::string> SimWorld::HostLog() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return {hostLog.begin(), hostLog.end()};
}

void SimWorld::AddObserver(SimWorldObserver* observer)
{
    std::lock_guard<std::mutex> lock(mutex);
    observers.push_back(observer);
}

void SimWorld::RemoveObserver(SimWorldObserver* observer)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    }
    // Waiting here would block the very thread that has to run the posted work.
    if (server->IsServerThread())
        return;
    // A notice to the observer may be running: wait until the server thread has passed it.
    auto passed = std::make_shared<std::promise<void>>();
    std::future<void> done = passed->get_future();
    // Post answers false once the loop has ended; waiting then would never return. The caller must
    // not hold a lock that a running notice needs, or the wait does not end.
    if (server->Post([passed] { passed->set_value(); }))
        done.wait();
}

std::vector<SimWorldObserver*> SimWorld::Observers() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return observers;
}
