/*
 * Simulates access to a secure element that stays busy for a number of polls. Start checks a
 * record, settles any earlier write, and notes the new read or write together with its busy time.
 * Poll counts that time down and then commits a waiting write, while Fetch reads the memory only
 * when asked. The state belongs to the service rather than to a session, so one client's access
 * replaces another's, and Call holds the mutex around all the helpers.
 */
#include "SimDriverSecureElementService.h"

#include "SimDriverHost.h"
#include "SimKernelDriver.h"
#include "SimSecureElementModels.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u32 kWrite = 2;
constexpr u32 kRead = 3;
constexpr u32 kFetch = 4;
constexpr u32 kPoll = 5;
constexpr u32 kVersionStatus = 6;
constexpr u32 kIopVersion = 7;
constexpr u32 kIopChecksum = 8;

constexpr size_t kRecord = SimDriverSecureElementService::kRecordSize;
constexpr size_t kCountAt = 2;
constexpr size_t kDataAt = 3;
constexpr size_t kStatusAt = 11;

constexpr SimDriverCallShape kCalls[] = {
    {kWrite, 0, 0, kRecord, kRecord},  {kRead, 0, 0, kRecord, kRecord}, {kFetch, 0, 0, kRecord, kRecord},
    {kPoll, 0, 1},                     {kVersionStatus, 0, 2},          {kIopVersion, 0, 1},
    {kIopChecksum, 0, 1},
};

}  // namespace

SimDriverSecureElementService::SimDriverSecureElementService(SimDriverHost& hostIn)
    : SimDriverSubService(hostIn, kSimDriverSharedZr), settings(hostIn.Device().secureElement)
{
}

std::optional<SimDriverCallShape> SimDriverSecureElementService::Shape(u32 selector) const
{
    return Find(kCalls, selector);
}

QvIOReturn SimDriverSecureElementService::Call(SimDriverSession&, u32 selector, QvIOMethodArgs& args,
                                               const QvIOAsyncWake*)
{
    // A device without a secure element entry in its settings answers every call this way.
    if (!settings)
        return kQvIOReturnNotResponding;
    std::lock_guard<std::mutex> lock(mutex);
    switch (selector) {
    case kWrite:
    case kRead:
        return Start(args.structIn, selector == kWrite, args.structOut);
    case kFetch:
        return Fetch(args.structOut);
    case kPoll:
        args.scalarsOut[0] = Poll();
        return kQvIOReturnSuccess;
    default: break;
    }
    // The version, status and checksum calls need the element plugged but do not look at the busy
    // state.
    std::shared_ptr<SimWorld> live;
    SimSecureElementModel* element = Element(live);
    if (element == nullptr)
        return kQvIOReturnNotResponding;
    switch (selector) {
    case kVersionStatus:
        args.scalarsOut[0] = element->VersionWord();
        args.scalarsOut[1] = element->Status();
        return kQvIOReturnSuccess;
    case kIopVersion: args.scalarsOut[0] = element->IopVersionWord(); return kQvIOReturnSuccess;
    case kIopChecksum: args.scalarsOut[0] = element->IopChecksum(); return kQvIOReturnSuccess;
    default:
        return kQvIOReturnBadArgument;
    }
}

SimSecureElementModel* SimDriverSecureElementService::Element(std::shared_ptr<SimWorld>& live) const
{
    // The caller keeps live for as long as it uses the returned pointer, since the world owns the
    // element.
    live = host.Plug().Live();
    return live ? live->SecureElement(host.Device().id) : nullptr;
}

QvIOReturn SimDriverSecureElementService::Start(std::span<const u8> record, bool write, std::span<u8> reply)
{
    u16 address = 0;
    std::memcpy(&address, record.data(), sizeof address);
    const u8 count = record[kCountAt];
    // The sum is taken in 32 bits, so address 0xFFFE with count 4 gives 0x10002 and does not wrap
    // to 2. A range that ends exactly at the memory's size is accepted.
    if (count == 0 || count > kMostBytes || address + u32(count) > SimSecureElementMemory::kSize)
        return kQvIOReturnBadArgument;
    // The element ends what it was doing before it starts anew.
    if (!FinishWrite())
        return kQvIOReturnNotResponding;
    // A write's bytes are copied because the record is gone by the time they are committed. A read
    // notes only its range, which a later write leaves alone, so Fetch still answers for the
    // latest read.
    if (write) {
        pending = PendingWrite{address, {record.begin() + kDataAt, record.begin() + kDataAt + count}};
    } else {
        readAddress = address;
        readCount = count;
    }
    ready = count;
    const std::optional<u32> fault = host.Fault(kSimFaultBusyPolls);
    stuck = fault == kSimBusyPollsStuck;
    // The fault's value takes the place of the configured busy time. When stuck, the number left
    // no longer matters, since Poll does not count it down.
    busyLeft = fault ? *fault : settings->busyPolls;
    // With no busy time there is no poll to wait for, so a write is committed at once.
    if (!stuck && busyLeft == 0 && !FinishWrite())
        return kQvIOReturnNotResponding;
    std::copy(record.begin(), record.end(), reply.begin());
    reply[kStatusAt] = count;
    return kQvIOReturnSuccess;
}

bool SimDriverSecureElementService::FinishWrite()
{
    if (!pending)
        return true;
    std::shared_ptr<SimWorld> live;
    SimSecureElementModel* element = Element(live);
    const bool written =
        element != nullptr && element->Write(pending->address, pending->bytes.data(), u32(pending->bytes.size()));
    // Dropped even when the write failed, so it is not tried again.
    pending.reset();
    return written;
}

u8 SimDriverSecureElementService::Poll()
{
    // Tested before counting down: with 2 busy polls the first two answer 0xFF, and the third
    // commits the write and answers the count.
    const bool busy = stuck || busyLeft > 0;
    if (busy) {
        if (!stuck)
            --busyLeft;
        return kBusy;
    }
    static_cast<void>(FinishWrite());  // a memory that fails shows in the next read
    std::shared_ptr<SimWorld> live;
    if (SimSecureElementModel* element = Element(live))
        element->Settled();
    return CountOf(ready);
}

u8 SimDriverSecureElementService::CountOf(u8 count) const
{
    if (const std::optional<u32> fault = host.Fault(kSimFaultPollCount))
        return u8(*fault);
    return count;
}

QvIOReturn SimDriverSecureElementService::Fetch(std::span<u8> reply)
{
    // Fetching does not shorten the busy time; only polls do.
    if (stuck || busyLeft > 0)
        return kQvIOReturnNotReady;
    // Cleared first so that data bytes beyond the count read as 0.
    std::fill(reply.begin(), reply.end(), u8{0});
    std::shared_ptr<SimWorld> live;
    SimSecureElementModel* element = Element(live);
    if (element == nullptr || !element->Read(readAddress, reply.data() + kDataAt, readCount))
        return kQvIOReturnNotResponding;
    std::memcpy(reply.data(), &readAddress, sizeof readAddress);
    reply[kCountAt] = readCount;
    reply[kStatusAt] = CountOf(readCount);
    return kQvIOReturnSuccess;
}
