/*
 * Parses the messages clients send, acts on their ids and sends notifications back through their
 * channels. An incoming message goes to the recorder, then through Read to the switch in Message,
 * which changes registrations, fills the reply or hands bytes to a MIDI unit or the packet hook.
 * Outgoing data starts with TargetsOf, which picks registrations by flag, passes through SendBlock
 * or SendGuitarNotification and ends in Post, which assigns the token. One mutex guards all state
 * added here, apart from the recorder's own, and is released before calls to the context, a
 * channel or the hook, so those may call back in.
 */
#include "SimDriverMessages.h"

#include "SimScenario.h"

#include "QvIOReturn.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// Reads the lowest byte first on any machine: 07 00 01 00 gives 0x10007. The caller makes sure
// four bytes are there.
u32 Word(const u8* at)
{
    return u32(at[0]) | u32(at[1]) << 8 | u32(at[2]) << 16 | u32(at[3]) << 24;
}

void PutWord(std::vector<u8>& out, u32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(u8(value >> shift));
}

// The parameters are views into the bytes given to Read, so they must not outlive the call that
// delivered the message.
struct ReadMessage {
    u32 id = 0;
    std::vector<std::span<const u8>> params;
};

// The host's own reading of the wire form: a count larger than the bytes
// could hold, or a parameter past the end, is no message.
std::optional<ReadMessage> Read(std::span<const u8> bytes)
{
    if (bytes.size() < 8)
        return std::nullopt;
    ReadMessage read;
    read.id = Word(bytes.data());
    const u32 count = Word(bytes.data() + 4);
    // Each parameter needs at least its 4-byte size, so a 20-byte message can hold (20 - 8) / 4 =
    // 3 at most. Dividing avoids the overflow that multiplying a hostile count could cause, and
    // bounds the loop.
    if (count > (bytes.size() - 8) / 4)
        return std::nullopt;
    size_t at = 8;
    for (u32 i = 0; i < count; ++i) {
        if (bytes.size() - at < 4)
            return std::nullopt;
        const u32 size = Word(bytes.data() + at);
        at += 4;
        // at never passes the end, so the subtraction cannot wrap; adding size to at first could.
        // A size of 0 is valid and gives an empty parameter.
        if (bytes.size() - at < size)
            return std::nullopt;
        read.params.push_back(bytes.subspan(at, size));
        at += size;
    }
    // Bytes left over after the last parameter are ignored.
    return read;
}

std::string HexId(u32 id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(id));
    return text;
}

// A 0x90000 packet whose header bytes 2-3 are 0x81 0x42 carries guitar MIDI:
// bytes 0-1 the byte count, then one 32-bit word per byte.
bool IsGuitarMidi(std::span<const u8> packet)
{
    return packet.size() >= 4 && packet[2] == 0x81 && packet[3] == 0x42;
}

}  // namespace

// The inverse of Read. One parameter of 2 bytes gives 4 + 4 + 4 + 2 = 14 bytes.
std::vector<u8> SimMarshalDriverMessage(u32 id, const std::vector<std::vector<u8>>& params)
{
    std::vector<u8> out;
    PutWord(out, id);
    PutWord(out, u32(params.size()));
    for (const std::vector<u8>& param : params) {
        PutWord(out, u32(param.size()));
        out.insert(out.end(), param.begin(), param.end());
    }
    return out;
}

SimDriverMessages::SimDriverMessages(SimDriverMessageContext& contextIn) : context(contextIn) {}

void SimDriverMessages::ChannelOpened(const std::shared_ptr<SimDriverMessageChannel>& channel)
{
    std::lock_guard guard(mutex);
    channels.push_back(channel);
}

void SimDriverMessages::ChannelClosed(const std::shared_ptr<SimDriverMessageChannel>& channel)
{
    std::lock_guard guard(mutex);
    std::erase(channels, channel);
    // Registrations end with their channel, so the client need not unregister first. Entries whose
    // channel no longer exists are swept out on the way.
    std::erase_if(registrations, [&](const Registration& registration) {
        const std::shared_ptr<SimDriverMessageChannel> owner = registration.channel.lock();
        return owner == nullptr || owner == channel;
    });
}

i32 SimDriverMessages::Message(const std::shared_ptr<SimDriverMessageChannel>& channel,
                               const SimDriverMessageHeader& header, std::span<const u8> message, std::span<u8> reply)
{
    // Recording comes before parsing, so bytes that Read rejects are kept as well. The recorder
    // locks a mutex of its own, separate from this class's.
    static_cast<void>(SimDriverMessageRecorder::Message(channel, header, message, reply));  // it answers 0
    const std::optional<ReadMessage> read = Read(message);
    if (!read) {
        context.Log("driver message unread: " + std::to_string(message.size()) + " bytes that are no message");
        return kQvIOReturnSuccess;
    }
    context.Log("driver message " + HexId(read->id) + " with " + std::to_string(read->params.size()) + " parameters");
    // Writes the value into the first four reply bytes, lowest first. Calls 2 and 6 come with an
    // empty reply; the value is then dropped and the call still succeeds.
    auto answerWord = [&](u32 value) {
        if (reply.size() >= 4) {
            for (int i = 0; i < 4; ++i)
                reply[i] = u8(value >> (8 * i));
        }
        return kQvIOReturnSuccess;
    };
    switch (read->id) {
    case kSimDrvMsgRegister: return Register(channel, read->params, true);
    case kSimDrvMsgUnregister: return Register(channel, read->params, false);
    // A device entry without a driver part answers 0 here and for the DSP version.
    case kSimDrvMsgUniqueId: return answerWord(context.Device().driver ? context.Device().driver->driverId : 0);
    case kSimDrvMsgDspVersion: return answerWord(context.Device().driver ? context.Device().driver->dspVersion : 0);
    case kSimDrvMsgAcknowledge: Acknowledge(read->params); return kQvIOReturnSuccess;
    case kSimDrvMsgVersionCheck:
        if (read->params.size() == 1 && read->params[0].size() == 4)
            context.Log("version check " + std::to_string(Word(read->params[0].data())));
        return kQvIOReturnSuccess;
    case kSimDrvMsgDeviceMidi:
        if (read->params.empty())
            return kQvIOReturnBadArgument;
        // Only the first parameter is sent; further ones are ignored.
        return context.SendToMidi(SimDriverMidiUnit::kDevice, {read->params[0].begin(), read->params[0].end()})
                   ? kQvIOReturnSuccess
                   : kQvIOReturnNoDevice;
    case kSimDrvMsgPacketOut: return PacketOut(read->params);
    default: return kQvIOReturnSuccess;
    }
}

i32 SimDriverMessages::Register(const std::shared_ptr<SimDriverMessageChannel>& channel,
                                const std::vector<std::span<const u8>>& params, bool add)
{
    // The sizes must match exactly, because the Word calls and the flag read below do no checking
    // of their own.
    if (params.size() != 3 || params[0].size() != 4 || params[1].size() != 4 || params[2].size() != 1)
        return kQvIOReturnBadArgument;
    const Registration pair{channel, Word(params[0].data()), Word(params[1].data()), params[2][0]};
    std::lock_guard guard(mutex);
    if (add) {
        // Duplicates are kept: a pair registered twice is notified twice and has to be
        // unregistered twice, as removal takes only the first match.
        registrations.push_back(pair);
        return kQvIOReturnSuccess;
    }
    const auto found = std::find_if(registrations.begin(), registrations.end(), [&](const Registration& known) {
        // The channel is part of the match, so one connection cannot remove another's
        // registration.
        return known.channel.lock() == channel && known.callback == pair.callback && known.context == pair.context &&
               known.flag == pair.flag;
    });
    if (found == registrations.end())
        return kQvIOReturnBadArgument;
    registrations.erase(found);
    return kQvIOReturnSuccess;
}

void SimDriverMessages::Acknowledge(const std::vector<std::span<const u8>>& params)
{
    std::lock_guard guard(mutex);
    // A malformed acknowledgement counts as unknown too; the size tests come first so that Word is
    // reached only with four bytes present.
    if (params.size() != 1 || params[0].size() != 4 || pending.erase(Word(params[0].data())) == 0)
        ++unknownAcknowledgements;
}

i32 SimDriverMessages::PacketOut(const std::vector<std::span<const u8>>& params)
{
    if (params.size() != 1)
        return kQvIOReturnBadArgument;
    const std::span<const u8> packet = params[0];
    if (IsGuitarMidi(packet)) {
        const u32 count = u32(packet[0]) | u32(packet[1]) << 8;
        // The header takes one word and each MIDI byte another, so a count of 3 needs 4 * (3 + 1)
        // = 16 bytes, with the data at offsets 4, 8 and 12. The other three bytes of each word are
        // not looked at.
        if (packet.size() != 4 * (size_t(count) + 1))
            return kQvIOReturnBadArgument;
        std::vector<u8> bytes;
        for (u32 i = 0; i < count; ++i)
            bytes.push_back(packet[4 * (i + 1)]);
        return context.SendToMidi(SimDriverMidiUnit::kGuitar, std::move(bytes)) ? kQvIOReturnSuccess
                                                                                : kQvIOReturnNoDevice;
    }
    // The hook is copied and run without the mutex, since it may call SendDevicePacket, which
    // locks it. A call already under way can therefore still finish after SetPacketHook has
    // replaced the hook.
    PacketHook hook;
    {
        std::lock_guard guard(mutex);
        hook = packetHook;
    }
    if (hook)
        hook(packet);
    else
        context.Log("device packet of " + std::to_string(packet.size()) + " bytes: no model takes it");
    return kQvIOReturnSuccess;
}

bool SimDriverMessages::MidiFromDevice(SimDriverMidiUnit unit, std::span<const u8> message)
{
    if (unit == SimDriverMidiUnit::kDevice) {
        const std::vector<Target> targets = TargetsOf({kSimDrvFlagMidi});
        // False, whether nobody registered or every post failed, leaves the message to the host's
        // open input.
        return !targets.empty() && SendMessageTo(targets, kSimDrvMsgMidiIn, message) > 0;
    }
    std::vector<std::shared_ptr<SimDriverMessageChannel>> guitarChannels;
    for (const Target& target : TargetsOf({kSimDrvFlagGuitarMidi}))
        guitarChannels.push_back(target.channel);
    u32 sent = 0;
    // Long messages are split: 600 bytes go out as 256, 256 and 88, each piece to every target
    // before the next. An empty message sends nothing and returns false.
    for (size_t at = 0; at < message.size(); at += kMaxGuitarBytes) {
        const std::span<const u8> piece = message.subspan(at, std::min<size_t>(kMaxGuitarBytes, message.size() - at));
        for (const auto& channel : guitarChannels)
            sent += SendGuitarNotification(channel, piece) != 0 ? 1 : 0;
    }
    return sent > 0;
}

void SimDriverMessages::SetPacketHook(PacketHook hook)
{
    std::lock_guard guard(mutex);
    packetHook = std::move(hook);
}

u32 SimDriverMessages::SendDevicePacket(std::span<const u8> packet)
{
    return SendMessageTo(TargetsOf({kSimDrvFlagMessages, kSimDrvFlagMessagesToo}), kSimDrvMsgDevicePacket, packet);
}

u32 SimDriverMessages::SendBlock(const std::shared_ptr<SimDriverMessageChannel>& channel, u32 callback,
                                 u32 contextHandle, std::span<const u8> message)
{
    std::vector<u8> block;
    PutWord(block, 0);  // the token, filled in by Post
    PutWord(block, callback);
    PutWord(block, contextHandle);
    block.insert(block.end(), message.begin(), message.end());
    // The size counts the 12 bytes of token, callback and context as well as the message. args[0]
    // is a placeholder that Notify replaces with the payload's address.
    const u64 size = block.size();
    return Post(channel, {0, size}, std::move(block));
}

u32 SimDriverMessages::SendGuitarNotification(const std::shared_ptr<SimDriverMessageChannel>& channel,
                                              std::span<const u8> bytes)
{
    std::vector<u64> args = {0, 0};  // the token, filled in by Post
    // Each byte takes a whole 64-bit argument, so a full piece of 256 makes 2 + 256 + 5 = 263
    // arguments.
    args.insert(args.end(), bytes.begin(), bytes.end());
    args.insert(args.end(), kGuitarPadding, 0);
    return Post(channel, std::move(args), {});
}

// Needs at least one argument, and a payload that is either empty or at least four bytes long,
// because the token is written over the start of one or the other.
u32 SimDriverMessages::Post(const std::shared_ptr<SimDriverMessageChannel>& channel, std::vector<u64> args,
                            std::vector<u8> payload)
{
    u32 token;
    {
        std::lock_guard guard(mutex);
        token = nextToken++;
        // 0 is the failure result, so the counter skips it when it wraps.
        if (nextToken == 0)
            nextToken = 1;
        // The token must be pending before Notify, as the client may acknowledge it on another
        // thread before Notify returns; that would otherwise count as unknown.
        pending.insert(token);
    }
    if (payload.empty()) {
        args[0] = token;
    } else {
        for (int i = 0; i < 4; ++i)
            payload[i] = u8(token >> (8 * i));
    }
    if (channel->Notify(args, std::move(payload)))
        return token;
    std::lock_guard guard(mutex);
    // Nobody will acknowledge a notification that was not posted, so its token is withdrawn. The
    // number is not handed out again until the counter wraps.
    pending.erase(token);
    return 0;
}

std::vector<SimDriverMessages::Target> SimDriverMessages::TargetsOf(std::initializer_list<u8> flags) const
{
    std::vector<Target> targets;
    std::lock_guard guard(mutex);
    for (const Registration& registration : registrations) {
        if (std::find(flags.begin(), flags.end(), registration.flag) == flags.end())
            continue;
        // Locking the weak pointer keeps the channel alive while the caller sends without the
        // mutex. If it closes meanwhile, Notify returns false and the target is not counted.
        if (std::shared_ptr<SimDriverMessageChannel> channel = registration.channel.lock())
            targets.push_back({std::move(channel), registration.callback, registration.context});
    }
    return targets;
}

u32 SimDriverMessages::SendMessageTo(const std::vector<Target>& targets, u32 id, std::span<const u8> param)
{
    // The bytes become the message's single parameter. It is marshalled once for all targets,
    // while SendBlock gives each its own block and token.
    const std::vector<u8> message = SimMarshalDriverMessage(id, {{param.begin(), param.end()}});
    u32 sent = 0;
    for (const Target& target : targets)
        sent += SendBlock(target.channel, target.callback, target.context, message) != 0 ? 1 : 0;
    return sent;
}

std::vector<std::shared_ptr<SimDriverMessageChannel>> SimDriverMessages::Channels() const
{
    std::lock_guard guard(mutex);
    return channels;
}

std::vector<SimDriverMessages::Registration> SimDriverMessages::Registrations() const
{
    // The copy holds weak pointers, so keeping it does not keep any channel alive.
    std::lock_guard guard(mutex);
    return registrations;
}

std::set<u32> SimDriverMessages::PendingTokens() const
{
    std::lock_guard guard(mutex);
    return pending;
}

u32 SimDriverMessages::UnknownAcknowledgements() const
{
    std::lock_guard guard(mutex);
    return unknownAcknowledgements;
}
