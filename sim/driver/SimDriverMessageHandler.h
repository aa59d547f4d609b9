// What the simulated kernel driver does with the driver messages its
// kqvdrvmsg sub-service receives: the seam where the meaning of the messages
// lives. The host hands each message (a block's message at offset 12 of
// calls 2 and 3, or the memory passed by reference to call 6) to its
// device's handler, with the channel it came on; the handler answers the
// call and, for call 3, writes the reply. Device MIDI is offered to the
// handler before the midi sub-service's open input. One handler per plugged
// device, made by the factory SimKernelDriver::SetMessageHandlerFactory
// sets; by default SimDriverMessages. Messages come on the callers'
// threads, MIDI on the world's server thread: a handler guards its state.
// Locks held when the handler is called: Message, ChannelOpened and a
// ChannelClosed by call 5 or the connection's release hold that one
// connection's lock (which orders its calls); a ChannelClosed by the
// unplugging and MidiFromDevice hold none. No lock of the host, its
// sub-services, the bus or the world is ever held, so a handler may look
// the driver up (SimKernelDriver::Of) and notify channels.
#pragma once

#include "QvTypes.h"

#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

struct SimDeviceEntry;

// One connection's message channel, opened by call 8 and closed by call 5,
// the connection's end or the device's unplugging.
class SimDriverMessageChannel {
public:
    virtual ~SimDriverMessageChannel() = default;
    // Call 8's scalars: the buffer address, the application id, the unique id.
    virtual u64 BufferAddress() const = 0;
    virtual u32 AppId() const = 0;
    virtual u32 UniqueId() const = 0;
    virtual bool IsOpen() const = 0;
    // Posts one notification to the channel's client: a non-empty payload is
    // copied and its address replaces args[0]. False (nothing posted) once
    // the channel is closed or the device is gone.
    virtual bool Notify(std::span<const u64> args, std::vector<u8> payload = {}) = 0;
};

// How a message came: the call (2, 3 or 6) and the header of its block
// {u32 unique id, u32 application id, u32 message length}; for call 6, the
// call's unique id, the channel's application id and the length passed.
struct SimDriverMessageHeader {
    u32 call = 0;
    u32 uniqueId = 0;
    u32 appId = 0;
    u32 length = 0;

    friend bool operator==(const SimDriverMessageHeader&, const SimDriverMessageHeader&) = default;
};

// Where a device's MIDI comes from and goes to.
enum class SimDriverMidiUnit { kDevice, kGuitar };

// What the host lends its handler for the handler's whole life. Any thread.
class SimDriverMessageContext {
public:
    virtual ~SimDriverMessageContext() = default;
    virtual const SimDeviceEntry& Device() const = 0;
    // The channels open now, in the order they opened.
    virtual std::vector<std::shared_ptr<SimDriverMessageChannel>> OpenChannels() const = 0;
    // Bytes for the MIDI model of the device or of its guitar interface;
    // false when the device has no such unit or is gone.
    virtual bool SendToMidi(SimDriverMidiUnit unit, std::vector<u8> bytes) = 0;
    // A line in the world's host log.
    virtual void Log(const std::string& line) = 0;
};

class SimDriverMessageHandler {
public:
    // The size of a reply (call 3): a 4096-byte block less its header.
    static constexpr size_t kReplySize = 4084;

    virtual ~SimDriverMessageHandler() = default;
    virtual void ChannelOpened(const std::shared_ptr<SimDriverMessageChannel>& channel) = 0;
    virtual void ChannelClosed(const std::shared_ptr<SimDriverMessageChannel>& channel) = 0;
    // One message from the channel's client. reply is empty except for call
    // 3, where it holds kReplySize zero bytes. The answer is the call's result.
    [[nodiscard]] virtual i32 Message(const std::shared_ptr<SimDriverMessageChannel>& channel,
                                      const SimDriverMessageHeader& header, std::span<const u8> message,
                                      std::span<u8> reply) = 0;
    // One whole MIDI message the device's unit sent. True when the handler
    // took it; otherwise it goes to the midi sub-service's open input.
    virtual bool MidiFromDevice(SimDriverMidiUnit unit, std::span<const u8> message) = 0;
};

// The default handler: keeps the latest messages, at most kMaxMessages of
// them and kMaxBytes of message bytes together (the oldest go first), and
// answers 0 with a zero reply.
class SimDriverMessageRecorder : public SimDriverMessageHandler {
public:
    static constexpr size_t kMaxMessages = 4096;
    static constexpr size_t kMaxBytes = size_t{4} << 20;

    struct Received {
        SimDriverMessageHeader header;
        std::vector<u8> message;
    };

    void ChannelOpened(const std::shared_ptr<SimDriverMessageChannel>&) override {}
    void ChannelClosed(const std::shared_ptr<SimDriverMessageChannel>&) override {}
    i32 Message(const std::shared_ptr<SimDriverMessageChannel>& channel, const SimDriverMessageHeader& header,
                std::span<const u8> message, std::span<u8> reply) override;
    bool MidiFromDevice(SimDriverMidiUnit, std::span<const u8>) override { return false; }

    std::vector<Received> Messages() const;

private:
    mutable std::mutex mutex;
    std::deque<Received> messages;
    size_t bytes = 0;  // of the messages kept
};
