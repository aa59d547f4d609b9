// The meaning of the driver messages for one simulated device: the message
// handler of its kqvdrvmsg sub-service, written from the device side with
// marshalling code of its own. It keeps the pairs {callback, context, flag}
// that channels register (messages 0 and 4), answers the unique id and the
// DSP version, takes acknowledgements, and hands MIDI and packets on to the
// device's models. It sends the driver's notifications:
// - callback blocks {token, callback, context, marshalled message}, device
//   packets (message 3) among them, to pairs of flag 0 or 3;
// - device MIDI as message 1, one whole message each, to pairs of flag 1
//   (else the midi sub-service's open input has it);
// - guitar MIDI to pairs of flag 5 as [token, 0, bytes..., five zeros], at
//   most 256 bytes each.
// Every notification has a fresh token, pending until acknowledged. Like the
// recorder it extends, it keeps every message it received; bytes that are no
// message are logged and answered 0, as the recorder answers them.
// Made by the device's SimKernelDriver; messages come on the callers'
// threads, MIDI on the world's server thread, tests call from any thread.
#pragma once

#include "SimDriverMessageHandler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <vector>

// Message ids the host gives meaning to.
inline constexpr u32 kSimDrvMsgRegister = 0;
inline constexpr u32 kSimDrvMsgMidiIn = 1;
inline constexpr u32 kSimDrvMsgDevicePacket = 3;
inline constexpr u32 kSimDrvMsgUnregister = 4;
inline constexpr u32 kSimDrvMsgDspVersion = 0x10007;
inline constexpr u32 kSimDrvMsgDeviceMidi = 0x70002;
inline constexpr u32 kSimDrvMsgPacketOut = 0x90000;
inline constexpr u32 kSimDrvMsgUniqueId = 0xA0001;
inline constexpr u32 kSimDrvMsgAcknowledge = 0xA0003;
inline constexpr u32 kSimDrvMsgVersionCheck = 0xA0004;

// The registration flags the host acts on.
inline constexpr u8 kSimDrvFlagMessages = 0;
inline constexpr u8 kSimDrvFlagMidi = 1;
inline constexpr u8 kSimDrvFlagMessagesToo = 3;
inline constexpr u8 kSimDrvFlagGuitarMidi = 5;

// A message in the wire form: u32 id, u32 count, per parameter u32 size and
// its bytes.
std::vector<u8> SimMarshalDriverMessage(u32 id, const std::vector<std::vector<u8>>& params);

class SimDriverMessages : public SimDriverMessageRecorder {
public:
    static constexpr u32 kMaxGuitarBytes = 256;
    // The padding words after the guitar's bytes.
    static constexpr u32 kGuitarPadding = 5;

    struct Registration {
        std::weak_ptr<SimDriverMessageChannel> channel;
        u32 callback = 0;
        u32 context = 0;
        u8 flag = 0;
    };

    // Receives each 0x90000 packet that is not guitar MIDI. It may answer
    // with SendDevicePacket, on any thread.
    using PacketHook = std::function<void(std::span<const u8> packet)>;

    explicit SimDriverMessages(SimDriverMessageContext& context);

    void ChannelOpened(const std::shared_ptr<SimDriverMessageChannel>& channel) override;
    void ChannelClosed(const std::shared_ptr<SimDriverMessageChannel>& channel) override;
    [[nodiscard]] i32 Message(const std::shared_ptr<SimDriverMessageChannel>& channel,
                              const SimDriverMessageHeader& header, std::span<const u8> message,
                              std::span<u8> reply) override;
    bool MidiFromDevice(SimDriverMidiUnit unit, std::span<const u8> message) override;

    // For device models. Null removes the hook; packets then go to the log only.
    void SetPacketHook(PacketHook hook);
    // The packet as message 3 to every pair of flag 0 or 3; how many
    // notifications went out.
    u32 SendDevicePacket(std::span<const u8> packet);

    // For tests: notifications of any content on one channel, each with a
    // fresh token; the token, or 0 when the channel took nothing.
    u32 SendBlock(const std::shared_ptr<SimDriverMessageChannel>& channel, u32 callback, u32 context,
                  std::span<const u8> message);
    u32 SendGuitarNotification(const std::shared_ptr<SimDriverMessageChannel>& channel, std::span<const u8> bytes);

    // The channels open now, in the order they opened.
    std::vector<std::shared_ptr<SimDriverMessageChannel>> Channels() const;
    std::vector<Registration> Registrations() const;
    // Tokens sent and not yet acknowledged.
    std::set<u32> PendingTokens() const;
    // Acknowledgements of tokens never sent or already acknowledged.
    u32 UnknownAcknowledgements() const;

private:
    struct Target {
        std::shared_ptr<SimDriverMessageChannel> channel;
        u32 callback;
        u32 context;
    };

    [[nodiscard]] i32 Register(const std::shared_ptr<SimDriverMessageChannel>& channel,
                               const std::vector<std::span<const u8>>& params, bool add);
    void Acknowledge(const std::vector<std::span<const u8>>& params);
    [[nodiscard]] i32 PacketOut(const std::vector<std::span<const u8>>& params);
    std::vector<Target> TargetsOf(std::initializer_list<u8> flags) const;
    u32 SendMessageTo(const std::vector<Target>& targets, u32 id, std::span<const u8> param);
    // Takes a token, posts, and keeps the token pending when the post went out.
    u32 Post(const std::shared_ptr<SimDriverMessageChannel>& channel, std::vector<u64> args, std::vector<u8> payload);

    SimDriverMessageContext& context;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<SimDriverMessageChannel>> channels;
    std::vector<Registration> registrations;
    std::set<u32> pending;
    u32 nextToken = 1;
    u32 unknownAcknowledgements = 0;
    PacketHook packetHook;
};
