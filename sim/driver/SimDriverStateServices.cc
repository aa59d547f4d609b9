/*
 * Keeps the settings of three sub-services in memory and answers their getters from it. Each
 * service guards its own state with a mutex and shares it among all connections; the exception is
 * the audio service's mapped buffer, which belongs to a session. The calls index their arguments
 * without checking them, because the connection has already matched the counts and sizes to the
 * tables here. A table row and its case must therefore change together.
 */
#include "SimDriverStateServices.h"

#include "SimDriverHost.h"
#include "SimKernelDriver.h"

#include <algorithm>
#include <cstring>

namespace {

// cwaudio_stub
constexpr u32 kStartStreaming = 2;
constexpr u32 kStopStreaming = 3;
constexpr u32 kGetAudioFormat = 4;
constexpr u32 kGetPpu = 5;
constexpr u32 kSetPpu = 6;
constexpr u32 kCalculateLatency = 7;
constexpr u32 kCpuUsage = 8;
constexpr u32 kMuteMonitor = 9;
constexpr u32 kMonitorGain = 10;
constexpr u32 kSetMonitorBoost = 11;
constexpr u32 kGetMonitorBoost = 12;
constexpr u32 kRecordGain = 13;
constexpr u32 kRecordBoost = 14;
constexpr u32 kAuxData = 15;
constexpr u32 kStreamState = 16;
constexpr u32 kSrcState = 17;

constexpr size_t kFormat = SimDriverAudioService::kFormatSize;
constexpr size_t kGainPair = 8;

constexpr SimDriverCallShape kAudioCalls[] = {
    {kStartStreaming, 2},
    {kStopStreaming},
    {kGetAudioFormat, 0, 0, kFormat, kFormat},
    {kGetPpu, 0, 1},
    {kSetPpu, 1},
    {kCalculateLatency, 1, 1},
    {kCpuUsage, 0, 1},
    {kMuteMonitor, 2},
    {kMonitorGain, 1, 0, kGainPair, 0},
    {kSetMonitorBoost, 2},
    {kGetMonitorBoost, 1, 1},
    {kRecordGain, 1, 0, kGainPair, 0},
    {kRecordBoost, 2},
    {kAuxData, 1, 1},
    {kStreamState, 0, 1},
    {kSrcState, 0, 1},
};

// khbconfig
constexpr u32 kSelectInput = 2;
constexpr u32 kMuteLineOuts = 3;
constexpr u32 kSelectMeters = 4;
constexpr u32 kGetInput = 5;
constexpr u32 kMuteDigitalOuts = 6;
constexpr u32 kGetMeters = 7;

constexpr SimDriverCallShape kConfigCalls[] = {
    {kSelectInput, 1}, {kMuteLineOuts, 1},   {kSelectMeters, 2},
    {kGetInput, 0, 1}, {kMuteDigitalOuts, 1}, {kGetMeters, 0, 0, 0, 2},
};

// kev: 2 and 4 set, 3 and 5 get, in tables 0 and 1.
constexpr size_t kAction = SimDriverKeyEventService::kActionSize;

constexpr SimDriverCallShape kKeyEventCalls[] = {
    {2, 1, 0, kAction, 0},
    {3, 1, 0, 0, kAction},
    {4, 1, 0, kAction, 0},
    {5, 1, 0, 0, kAction},
};

}  // namespace

SimDriverSharedSession::SimDriverSharedSession()
{
    // Word 5, for example, lies at byte 20, and the last word, 1023, at byte 4092. A client can
    // thus tell from a value which offset it read.
    for (u32 word = 0; word < kSize / 4; ++word)
        std::memcpy(shared.data() + word * 4, &word, 4);
}

void SimDriverSharedSession::MapShared(void*& address, size_t& size)
{
    // Hands out the session's own array, not a copy, so the address is good only as long as the
    // session lives.
    address = shared.data();
    size = shared.size();
}

// ---- cwaudio_stub

std::array<u8, SimDriverAudioService::kFormatSize> SimDriverAudioService::StoredFormat()
{
    std::array<u8, kFormatSize> format{};
    const u32 words[] = {48000, 2, 24};
    // Fills the first 12 bytes, three words in the host's byte order; the other 16 keep the zeros
    // of the initialiser.
    std::memcpy(format.data(), words, sizeof words);
    return format;
}

SimDriverAudioService::SimDriverAudioService(SimDriverHost& hostIn) : SimDriverSubService(hostIn, kSimDriverAudio) {}

std::optional<SimDriverCallShape> SimDriverAudioService::Shape(u32 selector) const
{
    return Find(kAudioCalls, selector);
}

std::unique_ptr<SimDriverSession> SimDriverAudioService::NewSession()
{
    // Map casts the session to this type, so the two must stay in step.
    return std::make_unique<SimDriverSharedSession>();
}

QvIOReturn SimDriverAudioService::Call(SimDriverSession&, u32 selector, QvIOMethodArgs& args, const QvIOAsyncWake*)
{
    std::lock_guard<std::mutex> lock(mutex);
    const std::span<const u64> in = args.scalarsIn;
    const std::span<u64> out = args.scalarsOut;
    switch (selector) {
    case kStartStreaming:
    case kStopStreaming:
        // Stopping without a start is accepted, and the two scalars of a start are not used.
        streaming = selector == kStartStreaming;
        break;
    case kGetAudioFormat: {
        // The caller must pass 28 bytes in, as the shape demands, but their content does not
        // affect the answer.
        const std::array<u8, kFormatSize> format = StoredFormat();
        std::copy(format.begin(), format.end(), args.structOut.begin());
        break;
    }
    case kGetPpu:
        out[0] = ppu;
        break;
    case kSetPpu:
        // Kept as 32 bits without a range check; call 7 adds it to its result from then on.
        ppu = u32(in[0]);
        break;
    case kCalculateLatency:
        // With the initial ppu of 256, an argument of 100 answers 356.
        out[0] = in[0] + ppu;
        break;
    case kCpuUsage:
    case kSrcState:
        out[0] = 0;
        break;
    case kSetMonitorBoost:
        // The value comes first and the stream second, while the getter takes the stream as its
        // only argument. Just bit 0 of the value counts, so 1 and 3 switch the boost on and 2
        // switches it off.
        monitorBoost[u32(in[1])] = (in[0] & 1) != 0;
        break;
    case kGetMonitorBoost: {
        // Looked up with find so that asking about a stream never set adds no entry; it answers 0.
        const auto found = monitorBoost.find(u32(in[0]));
        out[0] = found != monitorBoost.end() && found->second ? 1 : 0;
        break;
    }
    case kAuxData:
        // Whole words only: 4096 bytes answer 1024, and 10 bytes answer 2.
        out[0] = in[0] / 4;
        break;
    case kStreamState:
        out[0] = streaming ? 1 : 0;
        break;
    default:  // settings nothing reads back: the log keeps them
        break;
    }
    return kQvIOReturnSuccess;
}

QvIOReturn SimDriverAudioService::Map(SimDriverSession& session, u32 type, void*& address, size_t& size)
{
    // The mutex is not needed here, since the buffer is the session's and not part of the shared
    // state.
    if (type != 0)
        return kQvIOReturnBadArgument;
    static_cast<SimDriverSharedSession&>(session).MapShared(address, size);
    return kQvIOReturnSuccess;
}

// ---- khbconfig

SimDriverConfigService::SimDriverConfigService(SimDriverHost& hostIn) : SimDriverSubService(hostIn, kSimDriverHBConfig)
{
}

std::optional<SimDriverCallShape> SimDriverConfigService::Shape(u32 selector) const
{
    return Find(kConfigCalls, selector);
}

QvIOReturn SimDriverConfigService::Call(SimDriverSession&, u32 selector, QvIOMethodArgs& args, const QvIOAsyncWake*)
{
    std::lock_guard<std::mutex> lock(mutex);
    switch (selector) {
    case kSelectInput:
        // Only the low byte is kept: 0x101 reads back as 1. The meter selection below is cut the
        // same way.
        input = u8(args.scalarsIn[0]);
        break;
    case kSelectMeters:
        meters = {u8(args.scalarsIn[0]), u8(args.scalarsIn[1])};
        break;
    case kGetInput:
        args.scalarsOut[0] = input;
        break;
    case kGetMeters:
        // Two bytes, the size the table demands of the caller's block.
        std::copy(meters.begin(), meters.end(), args.structOut.begin());
        break;
    default:  // the mutes: nothing reads them back
        break;
    }
    return kQvIOReturnSuccess;
}

// ---- kev

SimDriverKeyEventService::SimDriverKeyEventService(SimDriverHost& hostIn)
    : SimDriverSubService(hostIn, kSimDriverKeyEvents)
{
}

std::optional<SimDriverCallShape> SimDriverKeyEventService::Shape(u32 selector) const
{
    return Find(kKeyEventCalls, selector);
}

QvIOReturn SimDriverKeyEventService::Call(SimDriverSession&, u32 selector, QvIOMethodArgs& args,
                                          const QvIOAsyncWake*)
{
    // Calls 2 and 3 use table 0, calls 4 and 5 table 1. Key 7 set by call 4 is stored at (1, 7),
    // where call 5 finds it and call 3 does not.
    const std::pair<u32, u32> where{selector >= 4 ? 1u : 0u, u32(args.scalarsIn[0])};
    std::lock_guard<std::mutex> lock(mutex);
    if (selector == 2 || selector == 4) {
        // Creates the entry or overwrites it whole; the shape has fixed the input at 264 bytes, so
        // the copy fills it exactly.
        std::copy(args.structIn.begin(), args.structIn.end(), actions[where].begin());
        return kQvIOReturnSuccess;
    }
    // A key never set answers success with a block of zeros, and the lookup leaves the map as it
    // was.
    const auto found = actions.find(where);
    if (found == actions.end())
        std::fill(args.structOut.begin(), args.structOut.end(), u8{0});
    else
        std::copy(found->second.begin(), found->second.end(), args.structOut.begin());
    return kQvIOReturnSuccess;
}
