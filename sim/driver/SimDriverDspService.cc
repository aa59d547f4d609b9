/*
 * Answers the calls, traps and memory maps of both DSP sub-services, with the factory flag
 * enabling the prepare, meter and buffer parts. Shape states the argument sizes from kCalls, and
 * Call indexes its arguments relying on them, so a call must match its shape first. Preparation,
 * buffers and meters belong to one Session. The latest block, prepare record and trap data are
 * shared by all sessions of the service and are therefore guarded by the mutex or atomic.
 */
#include "SimDriverDspService.h"

#include "SimDriverHost.h"
#include "SimDriverMeterService.h"
#include "SimDriverStateServices.h"
#include "SimKernelDriver.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr u32 kVersion = 2;
constexpr u32 kShortMessage = 3;
constexpr u32 kBlock = 4;
constexpr u32 kMessage = 5;

// Byte offsets in the message record: the code is at 0, and the data runs from 60 to the end,
// which leaves 572 - 60 = 512 bytes.
constexpr size_t kRecord = SimDriverDspService::kMessageSize;
constexpr size_t kFirstArgumentAt = 4;
constexpr size_t kSecondArgumentAt = 8;
constexpr size_t kStatusAt = 48;
constexpr size_t kDataAt = 60;
constexpr size_t kBufferSize = 4096;

// Each row is the selector, scalars in, scalars out, then struct bytes in and out where the call
// has them.
constexpr SimDriverCallShape kCalls[] = {
    {kVersion, 0, 1},
    {kShortMessage, 0, 0, 8, 4},
    {kBlock, 1, 1},
    {kMessage, 0, 0, kRecord, kRecord},
};

}  // namespace

class SimDriverDspService::Session : public SimDriverSharedSession {
public:
    Session() : meters(SimDriverMeterService::Meters(kMeters)) {}

    bool prepared = false;
    std::vector<std::vector<u8>> buffers;  // made at the first preparation
    // kMeters records of kMeterSize bytes each, so meter n starts at n * kMeterSize.
    std::vector<u8> meters;
};

SimDriverDspService::SimDriverDspService(SimDriverHost& hostIn, u32 numberIn)
    : SimDriverSubService(hostIn, numberIn), factory(numberIn == kSimDriverDspFactory)
{
}

std::optional<SimDriverCallShape> SimDriverDspService::Shape(u32 selector) const
{
    return Find(kCalls, selector);
}

std::unique_ptr<SimDriverSession> SimDriverDspService::NewSession()
{
    return std::make_unique<Session>();
}

QvIOReturn SimDriverDspService::Call(SimDriverSession& base, u32 selector, QvIOMethodArgs& args,
                                     const QvIOAsyncWake*)
{
    // The cast holds only for sessions made by this class's NewSession.
    auto& session = static_cast<Session&>(base);
    switch (selector) {
    case kVersion:
        args.scalarsOut[0] = host.Device().driver ? host.Device().driver->dspVersion : 0;
        return kQvIOReturnSuccess;
    case kShortMessage:
        std::fill(args.structOut.begin(), args.structOut.end(), u8{0});
        return kQvIOReturnSuccess;
    case kBlock: {
        const u64 length = args.scalarsIn[0];
        // Checked as u64 before the conversion to ptrdiff_t below, so a huge length cannot turn
        // negative or run past the buffer. The full buffer size is still accepted.
        if (length > session.shared.size())
            return kQvIOReturnBadArgument;
        std::lock_guard<std::mutex> lock(mutex);
        lastBlock.assign(session.shared.begin(), session.shared.begin() + std::ptrdiff_t(length));
        args.scalarsOut[0] = 0;
        return kQvIOReturnSuccess;
    }
    case kMessage:
        return Message(session, args.structIn, args.structOut);
    default:
        return kQvIOReturnBadArgument;
    }
}

QvIOReturn SimDriverDspService::Message(Session& session, std::span<const u8> in, std::span<u8> out)
{
    // The answer starts as an echo of the request, so fields not written below come back
    // unchanged; out must be at least as long as in. The plain service stops after clearing the
    // status word.
    std::copy(in.begin(), in.end(), out.begin());
    std::fill(out.begin() + kStatusAt, out.begin() + kStatusAt + 4, u8{0});
    if (!factory)
        return kQvIOReturnSuccess;
    switch (SimDriverWord(in, 0)) {
    case kPrepare:
        KeepPrepare(in);
        session.prepared = true;
        // Made once and kept through unprepare and later prepares, so addresses Map has given out
        // stay valid for the life of the session.
        if (session.buffers.empty())
            session.buffers.assign(kBuffers, std::vector<u8>(kBufferSize));
        break;
    case kUnprepare:
        session.prepared = false;
        break;
    case kClearMeters:
        for (u32 meter = 0; meter < kMeters; ++meter) {
            // Only the first two words of a meter change: zero, then the float -300; any bytes
            // after them keep their values.
            u8* at = session.meters.data() + meter * SimDriverMeterService::kMeterSize;
            std::fill(at, at + 4, u8{0});
            std::memcpy(at + 4, &kClearedLevel, sizeof kClearedLevel);
        }
        break;
    case kPollMeter: {
        const u32 meter = SimDriverWord(in, kFirstArgumentAt);
        // Meters 0 to 29 exist; 30 is refused before the copy can read past the array.
        if (meter >= kMeters)
            return kQvIOReturnBadArgument;
        std::memcpy(out.data() + kDataAt, session.meters.data() + meter * SimDriverMeterService::kMeterSize,
                    SimDriverMeterService::kMeterSize);
        break;
    }
    // Unknown codes succeed with just the echoed record and status 0.
    default:
        break;
    }
    return kQvIOReturnSuccess;
}

void SimDriverDspService::KeepPrepare(std::span<const u8> in)
{
    SimDspPrepare prepare;
    prepare.code = SimDriverWord(in, 0);
    prepare.firstArgument = SimDriverWord(in, kFirstArgumentAt);
    prepare.secondArgument = SimDriverWord(in, kSecondArgumentAt);
    // The first format takes bytes 60 to 87 of the record, the second 88 to 115.
    const auto formats = in.begin() + kDataAt;
    std::copy_n(formats, SimDspPrepare::kFormatSize, prepare.firstFormat.begin());
    std::copy_n(formats + SimDspPrepare::kFormatSize, SimDspPrepare::kFormatSize, prepare.secondFormat.begin());
    // Only the finished record is stored under the lock, so LastPrepare cannot return a
    // half-filled one.
    std::lock_guard<std::mutex> lock(mutex);
    lastPrepare = prepare;
}

QvIOReturn SimDriverDspService::Trap(SimDriverSession&, u32 index, std::span<const std::uintptr_t> args)
{
    if (factory && index == 1) {
        // Stored before the count rises, so a reader that sees the new step count also sees this
        // argument or a later one.
        processArgument = args.empty() ? 0 : args[0];
        ++steps;
    }
    return kQvIOReturnSuccess;
}

QvIOReturn SimDriverDspService::Map(SimDriverSession& base, u32 type, void*& address, size_t& size)
{
    auto& session = static_cast<Session&>(base);
    if (type == 0) {
        session.MapShared(address, size);
        return kQvIOReturnSuccess;
    }
    // Accepts 0x10000 to 0x1000C. The lower bound also keeps the subtraction below from wrapping.
    if (!factory || type < kFirstBuffer || type >= kFirstBuffer + kBuffers)
        return kQvIOReturnBadArgument;
    // prepared is set together with the buffers, so past this check the index is in range. After
    // unprepare new maps are refused although the buffers still exist.
    if (!session.prepared)
        return kQvIOReturnNotReady;
    std::vector<u8>& buffer = session.buffers[type - kFirstBuffer];
    address = buffer.data();
    size = buffer.size();
    return kQvIOReturnSuccess;
}

std::vector<u8> SimDriverDspService::LastBlock() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastBlock;
}

SimDspPrepare SimDriverDspService::LastPrepare() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastPrepare;
}
