// The simulated platform MIDI layer (a SimMidiWorld inside, which does the
// work) with a hand on SysEx transfers: it reads a
// transfer's bytes only when the transfer ends, as a real backend reads them
// while it sends, so that bytes freed too early show under AddressSanitizer;
// and while the test holds transfers, one the world has finished waits for
// ReleaseHeld. The world's completions arrive on its MIDI thread; held ones
// end on the thread that releases them. Owned by the test, declared after
// its QvSimTestWorld.
#pragma once

#include "QvHexBytes.h"
#include "SimMidiWorld.h"

#include <list>
#include <mutex>
#include <string>
#include <vector>

class QvHoldingMidiWorld : public QvMidiPlatform {
public:
    // Ends the held transfers. The world must end no other after this: tests
    // hold transfers rather than delay them.
    ~QvHoldingMidiWorld() override
    {
        Hold(false);
        ReleaseHeld();
    }

    QvMidiResult SendSysEx(QvMidiSysExRequest* request) override
    {
        Relay* relay = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            relay = &relays.emplace_back();
        }
        relay->owner = this;
        relay->outer = request;
        relay->inner = *request;
        relay->inner.completionProc = &Relay::WorldEnded;
        relay->inner.completionContext = relay;
        const QvMidiResult result = world.SendSysEx(&relay->inner);
        if (result != kQvMidiOK)
            Forget(relay);
        return result;
    }

    QvMidiResult ClientCreate(const std::string& name, QvMidiRef& client) override
    {
        return world.ClientCreate(name, client);
    }
    QvMidiResult ClientDispose(QvMidiRef client) override { return world.ClientDispose(client); }
    std::uint32_t GetNumberOfDevices() override { return world.GetNumberOfDevices(); }
    QvMidiRef GetDevice(std::uint32_t index) override { return world.GetDevice(index); }
    std::uint32_t GetNumberOfSources() override { return world.GetNumberOfSources(); }
    QvMidiRef GetSource(std::uint32_t index) override { return world.GetSource(index); }
    std::uint32_t GetNumberOfDestinations() override { return world.GetNumberOfDestinations(); }
    QvMidiRef GetDestination(std::uint32_t index) override { return world.GetDestination(index); }
    QvMidiResult EndpointGetEntity(QvMidiRef endpoint, QvMidiRef& entity) override
    {
        return world.EndpointGetEntity(endpoint, entity);
    }
    QvMidiResult EntityGetDevice(QvMidiRef entity, QvMidiRef& device) override
    {
        return world.EntityGetDevice(entity, device);
    }
    QvMidiResult GetStringProperty(QvMidiRef object, const std::string& property, std::string& value) override
    {
        return world.GetStringProperty(object, property, value);
    }
    QvMidiResult SetStringProperty(QvMidiRef object, const std::string& property, const std::string& value) override
    {
        return world.SetStringProperty(object, property, value);
    }
    QvMidiResult GetIntegerProperty(QvMidiRef object, const std::string& property, std::int32_t& value) override
    {
        return world.GetIntegerProperty(object, property, value);
    }
    QvMidiResult SetIntegerProperty(QvMidiRef object, const std::string& property, std::int32_t value) override
    {
        return world.SetIntegerProperty(object, property, value);
    }
    QvMidiResult InputPortCreate(QvMidiRef client, const std::string& name, QvMidiReadProc readProc, void* readContext,
                                 QvMidiRef& port) override
    {
        return world.InputPortCreate(client, name, readProc, readContext, port);
    }
    QvMidiResult OutputPortCreate(QvMidiRef client, const std::string& name, QvMidiRef& port) override
    {
        return world.OutputPortCreate(client, name, port);
    }
    QvMidiResult PortDispose(QvMidiRef port) override { return world.PortDispose(port); }
    QvMidiResult PortConnectSource(QvMidiRef port, QvMidiRef source, void* connectionContext) override
    {
        return world.PortConnectSource(port, source, connectionContext);
    }
    QvMidiResult PortDisconnectSource(QvMidiRef port, QvMidiRef source) override
    {
        return world.PortDisconnectSource(port, source);
    }
    QvMidiResult Send(QvMidiRef port, QvMidiRef destination, const QvMidiPlatformPacket* packets,
                      std::uint32_t count) override
    {
        return world.Send(port, destination, packets, count);
    }
    QvMidiResult Restart() override { return world.Restart(); }

    // While holding, transfers the world ends wait for ReleaseHeld.
    void Hold(bool holding)
    {
        std::lock_guard<std::mutex> lock(mutex);
        holdTransfers = holding;
    }

    // Ends the transfers held so far, on the calling thread.
    void ReleaseHeld()
    {
        std::vector<Relay*> ending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending.swap(held);
        }
        for (Relay* relay : ending)
            relay->End();
    }

    size_t HeldCount() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }

    // The bytes of each ended transfer, read as it ended.
    std::vector<std::string> ReadAtEnd() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return read;
    }

private:
    struct Relay {
        QvHoldingMidiWorld* owner = nullptr;
        QvMidiSysExRequest* outer = nullptr;
        QvMidiSysExRequest inner;

        static void WorldEnded(QvMidiSysExRequest* request)
        {
            auto* relay = static_cast<Relay*>(request->completionContext);
            {
                std::lock_guard<std::mutex> lock(relay->owner->mutex);
                if (relay->owner->holdTransfers) {
                    relay->owner->held.push_back(relay);
                    return;
                }
            }
            relay->End();
        }

        void End()
        {
            QvHoldingMidiWorld* world = owner;
            QvMidiSysExRequest* request = outer;
            {
                std::lock_guard<std::mutex> lock(world->mutex);
                world->read.push_back(HexBytes(request->data, request->bytesToSend));
            }
            world->Forget(this);
            request->bytesToSend = 0;
            request->complete = true;
            request->completionProc(request);
        }
    };

    void Forget(Relay* relay)
    {
        std::lock_guard<std::mutex> lock(mutex);
        relays.remove_if([relay](const Relay& r) { return &r == relay; });
    }

    SimMidiWorld world;
    mutable std::mutex mutex;
    std::list<Relay> relays;
    std::vector<Relay*> held;
    bool holdTransfers = false;
    std::vector<std::string> read;
};
