/*
 * Joins outgoing frames into driver messages and hands incoming packets to the filter that claims
 * them. The driver's thread enters through DriverCallback and DevicePacket, finds a taker under
 * the lock, then delivers under that registration's own mutex and fires its event, which ends Wait
 * on the update thread. Shared pointers keep a registration alive for whichever thread still uses
 * it after it leaves the map.
 */
#include "QvSISvcGlue.h"

#include "QvDriverMessageService.h"
#include "QvLockHold.h"
#include "itf/QvDriverMsgItf.h"

#include <vector>

using namespace QvUUE;

QvSISvcGlue::Registration::Registration(IMsgFilter& filterIn) : filter(&filterIn)
{
    if (!replied.InitManualReset())
        throw UpdateException(kUUEOutOfMemory, "Reply event could not be made");
}

QvSISvcGlue::QvSISvcGlue(QvDriverMsgItf& messagesIn) : messages(messagesIn)
{
    // Done in the constructor's body, when the lock and the map already exist, since packets may
    // arrive from here on.
    callbackId = messages.RegisterCallback(&QvSISvcGlue::DriverCallback, this);
}

QvSISvcGlue::~QvSISvcGlue()
{
    // Waits for a delivery under way on the interface's thread.
    messages.UnregisterCallback(callbackId);
}

UUEResult QvSISvcGlue::Send(const u8* header, const u8* payload, u32 size)
{
    // The driver takes the frame as one parameter, so header and payload are joined in one block.
    std::vector<u8> frame(header, header + kSIFrameHeaderSize);
    frame.insert(frame.end(), payload, payload + size);
    const void* params[] = {frame.data()};
    const u32 sizes[] = {u32(frame.size())};
    if (QvFailed(messages.SendMsg(kQvDrvMsgDevicePacketOut, 1, params, sizes)))
        return {kUUESendRefused, 0};
    return {kUUEOK, 0};
}

u32 QvSISvcGlue::RegisterFilter(IMsgFilter& filter)
{
    auto registration = std::make_shared<Registration>(filter);
    QvLockHold hold(lock);
    // Ids start at 1, which leaves 0 for Transaction to mean not registered.
    const u32 id = nextRegistration++;
    registrations.emplace(id, std::move(registration));
    return id;
}

i32 QvSISvcGlue::Wait(u32 registration, u32 ms)
{
    // Find drops the lock before the wait starts; holding it would keep DevicePacket from matching
    // the awaited reply.
    const std::shared_ptr<Registration> found = Find(registration);
    if (found == nullptr || !found->replied.Wait(ms))
        return kUUETimeout;
    return kUUEOK;
}

void QvSISvcGlue::Unregister(u32 registration)
{
    std::shared_ptr<Registration> found;
    {
        QvLockHold hold(lock);
        const auto at = registrations.find(registration);
        if (at == registrations.end())
            return;
        found = at->second;
        registrations.erase(at);
    }
    // Erasing stops new matches, and taking this mutex waits out a running delivery. Clearing live
    // turns away a packet that was matched before the erase but has not begun delivering. A filter
    // must not unregister itself from within Deliver, which runs with this mutex held.
    std::lock_guard ending(found->delivering);
    found->live = false;
}

std::shared_ptr<QvSISvcGlue::Registration> QvSISvcGlue::Find(u32 registration)
{
    QvLockHold hold(lock);
    const auto at = registrations.find(registration);
    return at != registrations.end() ? at->second : nullptr;
}

void QvSISvcGlue::DriverCallback(u32 id, void* context, u32 count, const void* const* params, const u32* sizes) noexcept
{
    if (id != kQvDrvMsgDevicePacket || count < 1)
        return;
    // Nothing may leave the interface's thread; a packet that cannot be
    // matched (a lock that fails) is dropped and its request times out.
    try {
        static_cast<QvSISvcGlue*>(context)->DevicePacket(static_cast<const u8*>(params[0]), sizes[0]);
    } catch (...) {
    }
}

void QvSISvcGlue::DevicePacket(const u8* packet, u32 size)
{
    if (size < kSIFrameHeaderSize)
        return;
    const u32 words = u32(packet[0]) | u32(packet[1]) << 8;
    // Header bytes 3 and 0 mean 12 payload bytes, so the packet needs at least 16. Bytes beyond
    // the stated count are ignored.
    if (size - kSIFrameHeaderSize < 4 * words)
        return;
    std::shared_ptr<Registration> taker;
    const u8* payload = nullptr;
    u32 payloadSize = 0;
    {
        QvLockHold hold(lock);
        for (const auto& [registrationId, registration] : registrations) {
            // Each filter gets fresh copies, because a match moves them past the transaction
            // header.
            const u8* body = packet + kSIFrameHeaderSize;
            u32 bodySize = 4 * words;
            if (registration->filter->Match(packet, body, bodySize) == IMsgFilter::kMine) {
                taker = registration;
                payload = body;
                payloadSize = bodySize;
                break;
            }
        }
    }
    if (taker == nullptr)
        return;
    std::lock_guard delivering(taker->delivering);
    if (!taker->live)
        return;
    // A reply that cannot be kept (out of memory) still wakes the waiter,
    // which then finds no reply and fails the run at once.
    try {
        taker->filter->Deliver(packet, payload, payloadSize);
    } catch (...) {
    }
    // Fired after Deliver, so that the woken waiter finds the reply in place.
    static_cast<void>(taker->replied.Fire());  // an event that was made cannot fail to fire
}
