// The "bridge" model: hands a device's MIDI bytes to an outside process, a
// peer that connects to a Unix socket, and the peer's bytes back as the
// device's output: raw MIDI bytes both ways, no framing, one peer at a time.
// A peer of another user, or a second peer while one is connected, is
// refused; one that disconnects may connect again. Bytes the host sends
// while no peer is connected are dropped and counted in the world's log. The
// world starts it, then it works on the world's MIDI server thread, watching
// its sockets on that thread's run loop.
#pragma once

#include "SimModel.h"
#include "SimScenario.h"

#include "QvRunLoop.h"
#include "ipc/QvIpcSocket.h"

#include <memory>
#include <string>

class SimElementReader;

struct SimBridgeOptions : SimModelOptions {
    std::string socketPath;  // absolute
    std::string Describe() const override;

    // Reads socket, required: an absolute path, or a name in the runtime
    // folder; it must fit a Unix socket address.
    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element);
};

class SimBridgeModel : public SimModel {
public:
    // Read from the peer a block at a time and handed on at once, so no more
    // waits for the host; the socket's buffer holds a fast peer back.
    static constexpr size_t kReadBlockBytes = 64 * 1024;
    // Host bytes a slow peer may leave unread before more are dropped.
    static constexpr size_t kMaxUnsentBytes = 1024 * 1024;

    explicit SimBridgeModel(const SimMidiEntry& settings);

    // Listens on the socket, replacing a stale socket file.
    [[nodiscard]] bool Start(SimModelContext& context, std::string& error) override;
    void Receive(std::span<const u8> bytes, SimModelLink& link) override;

private:
    void AcceptPeers();
    void AdoptOrRefuse(std::unique_ptr<qvipc::Connection> connection);
    void ServePeer(short readyEvents);
    void ReadFromPeer();
    void SendToPeer();
    void WatchPeer(bool forWriting);
    void DropPeer(const char* why);
    void Drop(size_t count, const char* why);

    const std::string socketPath;
    SimModelContext* context = nullptr;
    std::shared_ptr<QvRunLoop> loop;
    std::unique_ptr<qvipc::Listener> listener;
    QvRunLoop::WatchId listenerWatch = 0;
    std::unique_ptr<qvipc::Connection> peer;
    QvRunLoop::WatchId peerWatch = 0;
    bool peerWatchWrites = false;
    std::vector<u8> unsent;  // host bytes not yet taken by the peer
    u64 dropped = 0;
};
