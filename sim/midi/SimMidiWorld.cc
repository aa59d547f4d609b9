/*
 * Serves platform-style MIDI calls from the scenario of the current simulated world. Bind follows
 * that world and has BuildTables turn its port names into numbered objects; callers then list
 * them, open ports and connect sources. Sends go through SendBytes to the units that name the
 * destination, and what units send comes back through MidiOutput and DeliverToSource to the
 * connected read procedures. One mutex guards the tables, and it is released before a read
 * procedure runs or a unit is handed bytes directly. Handles of endpoints whose devices have left
 * are replaced as most calls take the mutex, so a client has to look them up again.
 */
#include "SimMidiWorld.h"

#include "QvClock.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <tuple>

namespace {

// The object a name stands for, made at its first mention.
QvMidiRef Intern(std::map<std::string, QvMidiRef>& byName, const std::string& name, QvMidiRef& nextRef, bool& made)
{
    const auto found = byName.find(name);
    made = found == byName.end();
    if (!made)
        return found->second;
    // A handle is taken from the counter at the first mention; later mentions of the name get the
    // same one, which is how several ports come to share a device or endpoint.
    return byName[name] = nextRef++;
}

}  // namespace

SimMidiWorld::~SimMidiWorld()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Timers posted by MidiOutput hold only a weak reference to this. Once it is gone they
        // return before they touch the object.
        alive.reset();
    }
    if (world)
        world->RemoveObserver(this);
}

// Takes the mutex itself, so it has to be called before a method locks it. Returns the current
// world, or null when there is none and none could be started.
std::shared_ptr<SimWorld> SimMidiWorld::Bind()
{
    std::shared_ptr<SimWorld> current = SimWorld::Current();
    const char* scenario = std::getenv(kSimScenarioVariable);
    std::shared_ptr<SimWorld> old;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Without a running world, the scenario named in the environment is started here. A value
        // that failed is remembered and not tried again until the variable holds another one, so
        // repeated calls don't repeat a failing start.
        if (!current && scenario != nullptr && failedScenario != scenario) {
            std::string error;
            if (SimWorld::Start(error))
                current = SimWorld::Current();
            else
                failedScenario = scenario;
        }
        if (current == world)
            return current;
        // The tables point into the scenario of the world they were built from, so world and
        // tables change together under one lock. Moving the former world to old also keeps it
        // alive until the mutex is released.
        old = std::move(world);
        world = current;
        BuildTables();
        if (world)
            world->AddObserver(this);
    }
    // This waits until the mutex is free because the observer methods, DevicePlugged and
    // MidiOutput, take it too.
    if (old)
        old->RemoveObserver(this);
    return current;
}

// Needs the mutex held. nextRef is not reset, so a handle from an earlier world can't come to mean
// an object of the new one.
void SimMidiWorld::BuildTables()
{
    objects.clear();
    deviceOrder.clear();
    sourceOrder.clear();
    destinationOrder.clear();
    namings.clear();
    paces.clear();
    endpointEpochs.clear();
    retired.clear();
    // Clients and ports outlive a change of world, but their connections are keyed by source
    // handles of the former one. A client has to connect again.
    for (auto& [ref, port] : ports)
        port.connections.clear();
    if (!world)
        return;
    // Source names are kept in a member because MidiOutput looks them up later; device and
    // destination names are needed only while the tables are built.
    sourceRefs.clear();
    std::map<std::string, QvMidiRef> devices;
    std::map<std::string, QvMidiRef> destinations;
    for (const SimDeviceEntry& device : world->Scenario().devices) {
        // A device can bring two units, its own and that of its guitar interface. The pointer is
        // null when there is no interface, and the optional is empty when there is no MIDI unit.
        for (const std::optional<SimMidiEntry>* unit :
             {&device.midi, device.guitarInterface ? &device.guitarInterface->midi : nullptr}) {
            if (unit == nullptr || !*unit)
                continue;
            for (const SimPlatformPort& port : (*unit)->ports) {
                const Naming naming{&device, &**unit, &port, port.stays};
                bool made = false;
                const QvMidiRef deviceRef = Intern(devices, port.device, nextRef, made);
                // An entity has no name of its own to look up, so its handle is always the one
                // after its device's. With nextRef at 10, a new device gets 10, its entity 11, and
                // the next endpoint 12.
                const QvMidiRef entityRef = deviceRef + 1;
                if (made) {
                    // Reserves the entity's handle, since Intern has counted only the device's.
                    // Without this the first endpoint would get the same number as the entity.
                    ++nextRef;
                    deviceOrder.push_back(deviceRef);
                    Object& object = objects[deviceRef];
                    object.ref = deviceRef;
                    // Properties come from the first port that mentions the device; later ports
                    // with the same device name add a naming but change none of these.
                    object.properties[kQvMidiPropertyName] = {true, port.device, 0};
                    object.properties[kQvMidiPropertyOffline] = {false, "", port.offline ? 1 : 0};
                    if (port.driver)
                        object.properties[kQvMidiPropertyDriver] = {true, *port.driver, 0};
                    if (port.uniqueId)
                        object.properties[kQvMidiPropertyUniqueId] = {true, *port.uniqueId, 0};
                    objects[entityRef] = {entityRef, deviceRef, {{kQvMidiPropertyName, {true, port.device, 0}}}};
                }
                namings[deviceRef].push_back(naming);
                namings[entityRef].push_back(naming);
                // Source and destination go through the same steps with their own name map and
                // order list. An empty name means that the port lacks that direction. An endpoint
                // named again keeps the entity of its first mention as parent.
                for (auto [name, byName, order] :
                     {std::tuple{&port.source, &sourceRefs, &sourceOrder},
                      std::tuple{&port.destination, &destinations, &destinationOrder}}) {
                    if (name->empty())
                        continue;
                    const QvMidiRef endpoint = Intern(*byName, *name, nextRef, made);
                    if (made) {
                        order->push_back(endpoint);
                        objects[endpoint] = {endpoint, entityRef, {{kQvMidiPropertyName, {true, *name, 0}}}};
                    }
                    namings[endpoint].push_back(naming);
                }
            }
        }
    }
    // Runs after the loop above because an endpoint's epoch has to cover each device that names
    // it, and a later port may still add one.
    for (const std::vector<QvMidiRef>* order : {&sourceOrder, &destinationOrder}) {
        for (const QvMidiRef endpoint : *order)
            endpointEpochs[endpoint] = UnplugCounts(endpoint);
    }
}

// Needs a world and an endpoint present in namings. Counts are kept per device id, so a device
// that names the endpoint through two ports appears once.
std::map<std::string, std::uint32_t> SimMidiWorld::UnplugCounts(QvMidiRef endpoint) const
{
    std::map<std::string, std::uint32_t> counts;
    for (const Naming& naming : namings.at(endpoint))
        counts[naming.device->id] = world->UnplugCount(naming.device->id);
    return counts;
}

// Tells whether an endpoint's handle has died: each device naming it has been unplugged since its
// epoch, and none of the namings stays. Comparing counts rather than the plugged state also
// catches a device that left and came back between two calls.
bool SimMidiWorld::Vanished(QvMidiRef endpoint) const
{
    const std::vector<Naming>& named = namings.at(endpoint);
    if (std::any_of(named.begin(), named.end(), [](const Naming& naming) { return naming.stays; }))
        return false;
    const std::map<std::string, std::uint32_t>& epoch = endpointEpochs.at(endpoint);
    // With an epoch of A 0 and B 2, counts of A 1 and B 2 leave the endpoint alive, since B still
    // carried it throughout; at B 3 it has vanished.
    return std::all_of(epoch.begin(), epoch.end(),
                       [&](const auto& entry) { return world->UnplugCount(entry.first) > entry.second; });
}

// Needs the mutex held. Gives each vanished endpoint a new handle at its old place in the order,
// even while its device is away; devices and entities keep theirs.
void SimMidiWorld::RetireVanished()
{
    if (!world)
        return;
    for (std::vector<QvMidiRef>* order : {&sourceOrder, &destinationOrder}) {
        for (QvMidiRef& endpoint : *order) {
            if (!Vanished(endpoint))
                continue;
            const QvMidiRef old = endpoint;
            endpoint = nextRef++;
            // Extracting the node changes its key without rebuilding the object, so parent and
            // properties, including those a client has set, carry over to the new handle.
            auto object = objects.extract(old);
            object.key() = endpoint;
            object.mapped().ref = endpoint;
            objects.insert(std::move(object));
            auto naming = namings.extract(old);
            naming.key() = endpoint;
            namings.insert(std::move(naming));
            // MidiOutput finds the source by name here. Left at the old handle, output after a
            // replug would reach nobody, even clients that had connected to the new one.
            for (auto& [name, ref] : sourceRefs) {
                if (ref == old)
                    ref = endpoint;
            }
            // Connections are dropped, not moved: a client hears the returned device only after
            // connecting to its new handle.
            for (auto& [ref, port] : ports)
                port.connections.erase(old);
            endpointEpochs.erase(old);
            // The new handle starts from the present counts; with the old epoch the same unplug
            // would retire it again at the next call.
            endpointEpochs[endpoint] = UnplugCounts(endpoint);
            // Remembered so that a send to the dead handle fails as a send, and not as a handle
            // that was never known.
            retired.insert(old);
        }
    }
}

// The caller must keep the returned lock for as long as it uses the tables, and must not already
// hold the mutex.
std::unique_lock<std::mutex> SimMidiWorld::LockFollowing()
{
    std::unique_lock<std::mutex> lock(mutex);
    RetireVanished();
    return lock;
}

// An endpoint, entity or device is listed while at least one device naming it is plugged in, or
// when one of its namings stays. Unknown handles are not listed.
bool SimMidiWorld::IsListed(QvMidiRef ref) const
{
    const auto found = namings.find(ref);
    if (found == namings.end() || !world)
        return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const Naming& naming) { return naming.stays || world->IsPlugged(naming.device->id); });
}

std::vector<QvMidiRef> SimMidiWorld::Listed(const std::vector<QvMidiRef>& refs) const
{
    std::vector<QvMidiRef> listed;
    for (const QvMidiRef ref : refs) {
        if (IsListed(ref))
            listed.push_back(ref);
    }
    return listed;
}

SimMidiWorld::Object* SimMidiWorld::FindObject(QvMidiRef ref)
{
    const auto found = objects.find(ref);
    return found != objects.end() ? &found->second : nullptr;
}

QvMidiResult SimMidiWorld::ClientCreate(const std::string&, QvMidiRef& client)
{
    client = 0;
    // Bind comes before the lock because it takes the same mutex, which can't be locked twice by
    // one thread.
    if (!Bind())
        return kQvMidiErrNoBackend;
    std::lock_guard<std::mutex> lock(mutex);
    client = nextRef++;
    clients[client] = client;
    return kQvMidiOK;
}

QvMidiResult SimMidiWorld::ClientDispose(QvMidiRef client)
{
    // The ports are collected first and disposed of after the lock ends, since PortDispose takes
    // the mutex and may wait for the server thread.
    std::vector<QvMidiRef> clientPorts;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (clients.erase(client) == 0)
            return kQvMidiErrInvalidRef;
        for (const auto& [ref, port] : ports) {
            if (port.client == client)
                clientPorts.push_back(ref);
        }
    }
    for (const QvMidiRef port : clientPorts)
        static_cast<void>(PortDispose(port));
    return kQvMidiOK;
}

// Takes a pointer to member so that the list is read only after Bind, which may rebuild it, and
// under the lock.
std::uint32_t SimMidiWorld::ListedCount(const std::vector<QvMidiRef> SimMidiWorld::*order)
{
    Bind();
    const std::unique_lock<std::mutex> lock = LockFollowing();
    return std::uint32_t(Listed(this->*order).size());
}

// The index counts listed entries only, so it shifts when a device leaves: with A, B, C and B
// unplugged, index 1 gives C. Past the end the result is 0.
QvMidiRef SimMidiWorld::ListedAt(const std::vector<QvMidiRef> SimMidiWorld::*order, std::uint32_t index)
{
    Bind();
    const std::unique_lock<std::mutex> lock = LockFollowing();
    const std::vector<QvMidiRef> listed = Listed(this->*order);
    return index < listed.size() ? listed[index] : 0;
}

std::uint32_t SimMidiWorld::GetNumberOfDevices() { return ListedCount(&SimMidiWorld::deviceOrder); }

QvMidiRef SimMidiWorld::GetDevice(std::uint32_t index) { return ListedAt(&SimMidiWorld::deviceOrder, index); }

std::uint32_t SimMidiWorld::GetNumberOfSources() { return ListedCount(&SimMidiWorld::sourceOrder); }

QvMidiRef SimMidiWorld::GetSource(std::uint32_t index) { return ListedAt(&SimMidiWorld::sourceOrder, index); }

std::uint32_t SimMidiWorld::GetNumberOfDestinations() { return ListedCount(&SimMidiWorld::destinationOrder); }

QvMidiRef SimMidiWorld::GetDestination(std::uint32_t index)
{
    return ListedAt(&SimMidiWorld::destinationOrder, index);
}

QvMidiResult SimMidiWorld::EndpointGetEntity(QvMidiRef endpoint, QvMidiRef& entity)
{
    const std::unique_lock<std::mutex> lock = LockFollowing();
    const bool isEndpoint = std::count(sourceOrder.begin(), sourceOrder.end(), endpoint) > 0 ||
                            std::count(destinationOrder.begin(), destinationOrder.end(), endpoint) > 0;
    if (!isEndpoint)
        return kQvMidiErrInvalidRef;
    entity = objects[endpoint].parent;
    return kQvMidiOK;
}

// Looks at the parent, so an endpoint is refused: its parent is an entity, which is not in
// deviceOrder. No handles need retiring first, as entities and devices keep theirs.
QvMidiResult SimMidiWorld::EntityGetDevice(QvMidiRef entity, QvMidiRef& device)
{
    std::lock_guard<std::mutex> lock(mutex);
    const Object* object = FindObject(entity);
    if (object == nullptr || std::count(deviceOrder.begin(), deviceOrder.end(), object->parent) == 0)
        return kQvMidiErrInvalidRef;
    device = object->parent;
    return kQvMidiOK;
}

// Needs the mutex held, and found points into the table, so it is good only while the lock lasts.
// On an error found is left as it was.
QvMidiResult SimMidiWorld::FindProperty(QvMidiRef ref, const std::string& name, bool text, const Property*& found)
{
    const Object* object = FindObject(ref);
    if (object == nullptr)
        return kQvMidiErrInvalidRef;
    const auto entry = object->properties.find(name);
    if (entry == object->properties.end())
        return kQvMidiErrNoProperty;
    if (entry->second.isText != text)
        return kQvMidiErrWrongType;
    found = &entry->second;
    return kQvMidiOK;
}

QvMidiResult SimMidiWorld::GetStringProperty(QvMidiRef ref, const std::string& property, std::string& value)
{
    const std::unique_lock<std::mutex> lock = LockFollowing();
    const Property* found = nullptr;
    const QvMidiResult result = FindProperty(ref, property, true, found);
    if (result == kQvMidiOK)
        value = found->text;
    return result;
}

QvMidiResult SimMidiWorld::SetStringProperty(QvMidiRef ref, const std::string& property, const std::string& value)
{
    const std::unique_lock<std::mutex> lock = LockFollowing();
    Object* object = FindObject(ref);
    if (object == nullptr)
        return kQvMidiErrInvalidRef;
    // Replaces the whole entry, its type included: after a text is set over a number,
    // GetIntegerProperty answers with the wrong-type error.
    object->properties[property] = {true, value, 0};
    return kQvMidiOK;
}

QvMidiResult SimMidiWorld::GetIntegerProperty(QvMidiRef ref, const std::string& property, std::int32_t& value)
{
    const std::unique_lock<std::mutex> lock = LockFollowing();
    const Property* found = nullptr;
    const QvMidiResult result = FindProperty(ref, property, false, found);
    if (result == kQvMidiOK)
        value = found->number;
    return result;
}

QvMidiResult SimMidiWorld::SetIntegerProperty(QvMidiRef ref, const std::string& property, std::int32_t value)
{
    const std::unique_lock<std::mutex> lock = LockFollowing();
    Object* object = FindObject(ref);
    if (object == nullptr)
        return kQvMidiErrInvalidRef;
    object->properties[property] = {false, "", value};
    return kQvMidiOK;
}

QvMidiResult SimMidiWorld::InputPortCreate(QvMidiRef client, const std::string& name, QvMidiReadProc readProc,
                                           void* readContext, QvMidiRef& port)
{
    port = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (clients.count(client) == 0)
        return kQvMidiErrInvalidRef;
    // A read procedure is required here, so DeliverToSource can call the one it finds without
    // testing it.
    if (name.empty() || readProc == nullptr)
        return kQvMidiErrBadArgument;
    port = nextRef++;
    ports[port] = {client, true, readProc, readContext, {}};
    return kQvMidiOK;
}

QvMidiResult SimMidiWorld::OutputPortCreate(QvMidiRef client, const std::string& name, QvMidiRef& port)
{
    port = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (clients.count(client) == 0)
        return kQvMidiErrInvalidRef;
    if (name.empty())
        return kQvMidiErrBadArgument;
    port = nextRef++;
    ports[port] = {client, false, nullptr, nullptr, {}};
    return kQvMidiOK;
}

// Once this returns on another thread, the port's read procedure is no longer running, so the
// caller may free its context. On the server thread it doesn't wait, because the task it would
// wait for could run only after the present one returns.
QvMidiResult SimMidiWorld::PortDispose(QvMidiRef port)
{
    std::shared_ptr<SimWorld> current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The port is erased before the wait, so a delivery that checks after this point skips it.
        // The mutex must be free during the wait, since deliveries take it.
        if (ports.erase(port) == 0)
            return kQvMidiErrInvalidRef;
        current = world;
    }
    // A delivery to the port may be running: wait until the server thread has passed it.
    if (current && !current->Server().IsServerThread()) {
        auto passed = std::make_shared<std::promise<void>>();
        std::future<void> done = passed->get_future();
        // If the server refuses the task, nothing would ever fulfil the promise, so there is no
        // wait.
        if (current->Server().Post([passed] { passed->set_value(); }))
            done.wait();
    }
    return kQvMidiOK;
}

QvMidiResult SimMidiWorld::PortConnectSource(QvMidiRef port, QvMidiRef source, void* connectionContext)
{
    const std::unique_lock<std::mutex> lock = LockFollowing();
    const auto found = ports.find(port);
    if (found == ports.end() || !found->second.input ||
        std::count(sourceOrder.begin(), sourceOrder.end(), source) == 0)
        return kQvMidiErrInvalidRef;
    // Connecting the same source again replaces its context and doesn't add a second delivery.
    found->second.connections[source] = connectionContext;
    return kQvMidiOK;
}

QvMidiResult SimMidiWorld::PortDisconnectSource(QvMidiRef port, QvMidiRef source)
{
    const std::unique_lock<std::mutex> lock = LockFollowing();
    const auto found = ports.find(port);
    if (found == ports.end() || found->second.connections.erase(source) == 0)
        return kQvMidiErrInvalidRef;
    return kQvMidiOK;
}

QvMidiResult SimMidiWorld::Send(QvMidiRef port, QvMidiRef destination, const QvMidiPlatformPacket* packets,
                                std::uint32_t count)
{
    if (packets == nullptr && count > 0)
        return kQvMidiErrBadArgument;
    std::vector<std::uint8_t> bytes;
    {
        const std::unique_lock<std::mutex> lock = LockFollowing();
        const auto found = ports.find(port);
        if (found == ports.end() || found->second.input)
            return kQvMidiErrInvalidRef;
        // Tested before the lookup below, because a retired handle is no longer in
        // destinationOrder and would be reported as invalid.
        if (retired.count(destination) > 0)
            return kQvMidiErrSendFailed;
        if (std::count(destinationOrder.begin(), destinationOrder.end(), destination) == 0)
            return kQvMidiErrInvalidRef;
        if (!IsListed(destination))
            return kQvMidiErrSendFailed;
        // Packets are joined into one run of bytes, and nothing goes out until all their lengths
        // have passed. A bad length in the third packet therefore means that the first two aren't
        // sent either.
        for (std::uint32_t i = 0; i < count; ++i) {
            if (packets[i].length > QvMidiPlatformPacket::kMaxBytes)
                return kQvMidiErrBadArgument;
            bytes.insert(bytes.end(), packets[i].data, packets[i].data + packets[i].length);
        }
    }
    SendBytes(destination, std::move(bytes));
    return kQvMidiOK;
}

// Returns at once and reports completion later from the server thread. The request must stay alive
// until then; its data is copied before the return.
QvMidiResult SimMidiWorld::SendSysEx(QvMidiSysExRequest* request)
{
    if (request == nullptr || (request->data == nullptr && request->bytesToSend > 0))
        return kQvMidiErrBadArgument;
    std::shared_ptr<SimWorld> current;
    bool completes = true;
    std::uint32_t delayMs = 0;
    {
        const std::unique_lock<std::mutex> lock = LockFollowing();
        if (world && retired.count(request->destination) > 0)
            return kQvMidiErrSendFailed;
        if (!world || std::count(destinationOrder.begin(), destinationOrder.end(), request->destination) == 0)
            return kQvMidiErrInvalidRef;
        if (!IsListed(request->destination))
            return kQvMidiErrSendFailed;
        current = world;
        // Several devices may share the destination. One with the never-completes fault is enough
        // to hold back completion, and the longest set delay counts. The bytes are sent in either
        // case.
        for (const Naming& naming : namings[request->destination]) {
            SimFaultSwitches* faults = world->Faults(naming.device->id);
            if (faults->Value(kSimFaultSysExNeverCompletes))
                completes = false;
            delayMs = std::max(delayMs, faults->Value(kSimFaultSysExCompleteMs).value_or(0));
        }
    }
    const std::uint32_t arrivalMs =
        SendBytes(request->destination, std::vector<std::uint8_t>(request->data, request->data + request->bytesToSend));
    // Completion doesn't come before the paced bytes are due: with a fault delay of 200 ms and an
    // arrival at 320 ms, it is posted for 320 ms.
    delayMs = std::max(delayMs, arrivalMs);
    if (completes) {
        static_cast<void>(current->Server().PostAfter(delayMs, [request] {
            request->bytesToSend = 0;
            request->complete = true;
            if (request->completionProc != nullptr)
                request->completionProc(request);
        }));
    }
    return kQvMidiOK;
}

// Takes the mutex itself, so callers release theirs first. Returns the longest delay among the
// paced links, or 0 when none is paced.
std::uint32_t SimMidiWorld::SendBytes(QvMidiRef destination, std::vector<std::uint8_t> bytes)
{
    std::shared_ptr<SimWorld> current;
    std::vector<const SimMidiEntry*> unpaced;
    std::uint32_t lastMs = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = world;
        const std::uint64_t nowMs = QvClock::NowMs();
        std::vector<const SimMidiEntry*> reached;
        for (const Naming& naming : namings[destination]) {
            // A unit that names the destination through two ports gets the bytes once, at the pace
            // of the first of them.
            if (std::find(reached.begin(), reached.end(), naming.unit) != reached.end())
                continue;
            reached.push_back(naming.unit);
            const std::uint32_t rate = naming.port->bytesPerSecond;
            if (rate == 0) {
                unpaced.push_back(naming.unit);
                continue;
            }
            LinkPace& pace = paces[naming.port];
            const std::uint32_t delayMs = pace.toDevice.Send(rate, bytes.size(), nowMs);
            lastMs = std::max(lastMs, delayMs);
            // Queued and posted under the mutex, so timers match sends one for one.
            // The server thread is the world's own: it runs only while the world exists.
            pace.pendingToDevice->Push(bytes);
            // The timer takes the oldest queued bytes, not a batch of its own, so two timers that
            // fire in the wrong order still hand over the bytes in the order they were sent.
            const auto deliver = [to = current.get(), unit = naming.unit, pending = pace.pendingToDevice] {
                if (std::optional<std::vector<std::uint8_t>> oldest = pending->PopOldest())
                    to->SendToUnit(*unit, *oldest);
            };
            if (!current->Server().PostAfter(delayMs, deliver))
                pace.pendingToDevice->DropNewest();
        }
    }
    // Done after the mutex is released: should a unit's output come back through MidiOutput on
    // this thread, that would lock it again.
    for (const SimMidiEntry* unit : unpaced)
        current->SendToUnit(*unit, bytes);
    return lastMs;
}

// Only counts the call; tables, ports and connections stay as they are.
QvMidiResult SimMidiWorld::Restart()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++restarts;
    return kQvMidiOK;
}

std::uint32_t SimMidiWorld::RestartCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return restarts;
}

// The listing follows the world's plugged state when asked; a device that
// left retires its endpoints' handles now, so nothing reaches them meanwhile.
void SimMidiWorld::DevicePlugged(const SimDeviceEntry&, bool)
{
    std::lock_guard<std::mutex> lock(mutex);
    RetireVanished();
}

void SimMidiWorld::MidiOutput(const SimDeviceEntry&, const SimMidiEntry& unit, const std::vector<std::uint8_t>& bytes)
{
    auto packets = std::make_shared<Packets>();
    // Cuts the output into packets: with a split of 100, 250 bytes become packets of 100, 100 and
    // 50. The split must be above 0, or the loop would not advance, and no larger than a packet's
    // data.
    for (size_t at = 0; at < bytes.size(); at += unit.packetSplit) {
        QvMidiPlatformPacket& packet = packets->emplace_back();
        packet.length = std::uint16_t(std::min<size_t>(unit.packetSplit, bytes.size() - at));
        std::copy_n(bytes.begin() + std::ptrdiff_t(at), packet.length, packet.data);
    }
    for (const SimPlatformPort& named : unit.ports) {
        if (named.source.empty())
            continue;
        QvMidiRef source = 0;
        {
            const std::unique_lock<std::mutex> lock = LockFollowing();
            // Looked up after LockFollowing has retired old handles. A timer keeps the handle
            // found here, so if the device leaves before it fires, the handle has no connections
            // left and the late bytes reach nobody.
            source = sourceRefs[named.source];
            if (named.bytesPerSecond > 0 && world) {
                LinkPace& pace = paces[&named];
                const std::uint32_t delayMs = pace.toHost.Send(named.bytesPerSecond, bytes.size(), QvClock::NowMs());
                // Queued and posted under the mutex, so timers match sends one for one.
                pace.pendingToHost->Push(packets);
                // The queue is shared with the timer, but this object is reached only if the guard
                // still locks, as the timer can outlast it.
                const auto deliver = [this, guard = std::weak_ptr<char>(alive), source, pending = pace.pendingToHost] {
                    const std::shared_ptr<char> held = guard.lock();
                    if (!held)
                        return;
                    if (std::optional<std::shared_ptr<const Packets>> oldest = pending->PopOldest())
                        DeliverToSource(source, **oldest);
                };
                if (!world->Server().PostAfter(delayMs, deliver))
                    pace.pendingToHost->DropNewest();
                continue;
            }
        }
        DeliverToSource(source, *packets);
    }
}

void SimMidiWorld::DeliverToSource(QvMidiRef source, const std::vector<QvMidiPlatformPacket>& packets)
{
    struct Reader {
        QvMidiRef port;
        QvMidiReadProc readProc;
        void* readContext;
        void* connectionContext;
    };
    // Readers are copied under the lock and called without it, so a read procedure may itself
    // send, connect or dispose of a port.
    std::vector<Reader> readers;
    {
        const std::unique_lock<std::mutex> lock = LockFollowing();
        for (const auto& [ref, port] : ports) {
            const auto connected = port.connections.find(source);
            if (connected != port.connections.end())
                readers.push_back({ref, port.readProc, port.readContext, connected->second});
        }
    }
    for (const Reader& reader : readers) {
        {
            // Checked again before each call, because an earlier reader in this round, or another
            // thread, may have disposed of the port since the copy was made.
            std::lock_guard<std::mutex> lock(mutex);
            if (ports.count(reader.port) == 0)
                continue;
        }
        reader.readProc(packets.data(), std::uint32_t(packets.size()), reader.readContext, reader.connectionContext);
    }
}
