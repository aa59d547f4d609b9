// The simulated backend of QvMidiPlatform: the platform devices, entities and
// endpoints that the running SimWorld's <platform-port> entries name, in
// order of first mention, listed while a plugged device names them or any
// device names them with stays="true". Sends reach the models of every device
// on a destination (a chain); a send to a destination no longer listed fails,
// as a write to a vanished port does. An endpoint whose devices have all left
// since its handle was made comes back under a fresh handle, as on a real
// MIDI system: the old one stays dead (sends fail, its connections are
// dropped, nothing arrives on it). Answers come back on the source in
// packets of at most packet-split bytes. A port with link-bytes-per-second
// delivers both ways no faster than that on the clock, and a SysEx send
// completes when its last byte has arrived. Made by QvSim::Register's factory;
// it follows the running world, starting one on first use as programs do.
// Any thread; read procedures and SysEx completions run on the world's MIDI
// server thread.
#pragma once

#include "QvMidiPlatform.h"
#include "SimLinkRate.h"
#include "SimPendingQueue.h"
#include "SimWorld.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class SimMidiWorld : public QvMidiPlatform, private SimWorldObserver {
public:
    SimMidiWorld() = default;
    ~SimMidiWorld() override;

    QvMidiResult ClientCreate(const std::string& name, QvMidiRef& client) override;
    QvMidiResult ClientDispose(QvMidiRef client) override;
    std::uint32_t GetNumberOfDevices() override;
    QvMidiRef GetDevice(std::uint32_t index) override;
    std::uint32_t GetNumberOfSources() override;
    QvMidiRef GetSource(std::uint32_t index) override;
    std::uint32_t GetNumberOfDestinations() override;
    QvMidiRef GetDestination(std::uint32_t index) override;
    QvMidiResult EndpointGetEntity(QvMidiRef endpoint, QvMidiRef& entity) override;
    QvMidiResult EntityGetDevice(QvMidiRef entity, QvMidiRef& device) override;
    QvMidiResult GetStringProperty(QvMidiRef object, const std::string& property, std::string& value) override;
    QvMidiResult SetStringProperty(QvMidiRef object, const std::string& property, const std::string& value) override;
    QvMidiResult GetIntegerProperty(QvMidiRef object, const std::string& property, std::int32_t& value) override;
    QvMidiResult SetIntegerProperty(QvMidiRef object, const std::string& property, std::int32_t value) override;
    QvMidiResult InputPortCreate(QvMidiRef client, const std::string& name, QvMidiReadProc readProc,
                                 void* readContext, QvMidiRef& port) override;
    QvMidiResult OutputPortCreate(QvMidiRef client, const std::string& name, QvMidiRef& port) override;
    QvMidiResult PortDispose(QvMidiRef port) override;
    QvMidiResult PortConnectSource(QvMidiRef port, QvMidiRef source, void* connectionContext) override;
    QvMidiResult PortDisconnectSource(QvMidiRef port, QvMidiRef source) override;
    QvMidiResult Send(QvMidiRef port, QvMidiRef destination, const QvMidiPlatformPacket* packets,
                      std::uint32_t count) override;
    QvMidiResult SendSysEx(QvMidiSysExRequest* request) override;
    QvMidiResult Restart() override;

    std::uint32_t RestartCount() const;

private:
    struct Property {
        bool isText = false;
        std::string text;
        std::int32_t number = 0;
    };
    // A platform device, entity or endpoint of the world's scenario.
    struct Object {
        QvMidiRef ref = 0;
        QvMidiRef parent = 0;  // endpoint → entity → device
        std::map<std::string, Property> properties;
    };
    // Which units name an endpoint, and whether one keeps it listed.
    struct Naming {
        const SimDeviceEntry* device;
        const SimMidiEntry* unit;
        const SimPlatformPort* port;
        bool stays;
    };
    using Packets = std::vector<QvMidiPlatformPacket>;
    // The two directions of a port whose link has a byte rate, with what is
    // still on the wire each way.
    struct LinkPace {
        SimLinkRate toDevice;
        SimLinkRate toHost;
        std::shared_ptr<SimPendingQueue<std::vector<std::uint8_t>>> pendingToDevice =
            std::make_shared<SimPendingQueue<std::vector<std::uint8_t>>>();
        std::shared_ptr<SimPendingQueue<std::shared_ptr<const Packets>>> pendingToHost =
            std::make_shared<SimPendingQueue<std::shared_ptr<const Packets>>>();
    };
    struct Port {
        QvMidiRef client = 0;
        bool input = false;
        QvMidiReadProc readProc = nullptr;
        void* readContext = nullptr;
        std::map<QvMidiRef, void*> connections;  // source → connection context
    };

    // Follows the running world, starting one when none runs; false without.
    std::shared_ptr<SimWorld> Bind();
    void BuildTables();
    bool IsListed(QvMidiRef ref) const;
    // The unplug counts of the endpoint's devices now.
    std::map<std::string, std::uint32_t> UnplugCounts(QvMidiRef endpoint) const;
    // True when every device naming the endpoint (none with stays) left since
    // its handle was made.
    bool Vanished(QvMidiRef endpoint) const;
    // Gives each vanished endpoint a fresh handle and drops the old one's
    // connections; under the mutex.
    void RetireVanished();
    std::unique_lock<std::mutex> LockFollowing();
    std::vector<QvMidiRef> Listed(const std::vector<QvMidiRef>& refs) const;
    // The count, or the index-th, of the listed objects of one order.
    std::uint32_t ListedCount(const std::vector<QvMidiRef> SimMidiWorld::*order);
    QvMidiRef ListedAt(const std::vector<QvMidiRef> SimMidiWorld::*order, std::uint32_t index);
    Object* FindObject(QvMidiRef ref);
    // The property of that kind, or why there is none; under the mutex.
    QvMidiResult FindProperty(QvMidiRef ref, const std::string& name, bool text, const Property*& found);
    // Answers the clock milliseconds until the bytes have arrived everywhere.
    std::uint32_t SendBytes(QvMidiRef destination, std::vector<std::uint8_t> bytes);
    // Hands packets to every input port connected to the source.
    void DeliverToSource(QvMidiRef source, const std::vector<QvMidiPlatformPacket>& packets);

    void DevicePlugged(const SimDeviceEntry& device, bool plugged) override;
    void MidiOutput(const SimDeviceEntry& device, const SimMidiEntry& unit,
                    const std::vector<std::uint8_t>& bytes) override;

    mutable std::mutex mutex;
    std::shared_ptr<SimWorld> world;
    std::string failedScenario;  // the QUORVEL_SIM value that failed to start, said once
    std::map<QvMidiRef, Object> objects;
    std::vector<QvMidiRef> deviceOrder;
    std::vector<QvMidiRef> sourceOrder;
    std::map<std::string, QvMidiRef> sourceRefs;
    std::vector<QvMidiRef> destinationOrder;
    std::map<QvMidiRef, std::vector<Naming>> namings;  // device, entity or endpoint → who names it
    std::map<QvMidiRef, std::map<std::string, std::uint32_t>> endpointEpochs;  // unplug counts at its making
    std::set<QvMidiRef> retired;                                               // handles of endpoints that vanished
    std::map<QvMidiRef, QvMidiRef> clients;
    std::map<QvMidiRef, Port> ports;
    std::map<const SimPlatformPort*, LinkPace> paces;
    // Delayed deliveries to the host hold a weak copy: gone, they drop.
    std::shared_ptr<char> alive = std::make_shared<char>();
    QvMidiRef nextRef = 0x10000;
    std::uint32_t restarts = 0;
};
