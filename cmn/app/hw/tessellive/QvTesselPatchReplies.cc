/*
 * Hands one awaited MIDI answer from the link's thread to the thread that asked for it. The asking
 * side registers, arms an expectation, sends its message, then waits on an event; the callback
 * checks a message against that expectation under the shared lock, stores a matching patch,
 * disarms and fires the event. Arming has to come before sending: it resets the event, so an
 * answer that arrived earlier would be lost.
 */
#include "QvTesselPatchReplies.h"

#include "QvTrace.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr u32 kFamilyKey = 0x14007F;  // any model of family 0x14
// Where a patch message names its bank and number.
constexpr u32 kBankAt = 8;
constexpr u32 kNumberAt = 10;

}  // namespace

QvTesselPatchReplies::QvTesselPatchReplies()
{
    // Initialising a fresh event fails only when the system refuses a
    // condition variable, which Linux never does for a process-private one.
    static_cast<void>(answered.InitManualReset());
}

QvTesselPatchReplies::~QvTesselPatchReplies()
{
    Unregister();
}

void QvTesselPatchReplies::Register(QvMIDIDeviceIO& io)
{
    // Registering again, even on another link, first takes the callbacks off the old one, since
    // only one link is remembered for removal.
    Unregister();
    link = &io;
    link->RegisterSysExCallback(kFamilyKey, kQvTesselCommandPatch, &QvTesselPatchReplies::OnSysEx, this);
    link->RegisterSysExCallback(kFamilyKey, kQvTesselCommandAck, &QvTesselPatchReplies::OnSysEx, this);
}

void QvTesselPatchReplies::Unregister()
{
    if (link == nullptr)
        return;
    link->UnRegisterSysExCallback(&QvTesselPatchReplies::OnSysEx, kFamilyKey, kQvTesselCommandPatch);
    link->UnRegisterSysExCallback(&QvTesselPatchReplies::OnSysEx, kFamilyKey, kQvTesselCommandAck);
    link = nullptr;
}

void QvTesselPatchReplies::ExpectPatch(u8 bankHigh, u8 bankLow, u8 patchNumber)
{
    std::lock_guard hold(lock);
    awaited = Awaited::kPatch;
    // Message bytes carry seven bits, so the expectation is masked likewise: 0xFF is awaited as
    // 0x7F and could not match otherwise.
    bank[0] = bankHigh & 0x7F;
    bank[1] = bankLow & 0x7F;
    number = patchNumber & 0x7F;
    // Reset while the lock is held, so the callback cannot fire for the new expectation and then
    // have that signal wiped.
    static_cast<void>(answered.Reset());
}

void QvTesselPatchReplies::ExpectAck()
{
    std::lock_guard hold(lock);
    awaited = Awaited::kAck;
    static_cast<void>(answered.Reset());
}

bool QvTesselPatchReplies::Wait(u32 ms)
{
    // Called without the lock, because the callback needs it to take the answer and fire.
    return answered.Wait(ms);
}

void QvTesselPatchReplies::CopyPatch(u8* out) const
{
    std::lock_guard hold(lock);
    std::memcpy(out, patch, sizeof patch);
}

bool QvTesselPatchReplies::OnSysEx(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length)
{
    auto& self = *static_cast<QvTesselPatchReplies*>(context);
    if (std::find(std::begin(kQvTesselLiveIds), std::end(kQvTesselLiveIds), key) == std::end(kQvTesselLiveIds))
        return false;
    if (id == kQvTesselCommandAck)
        return self.TakeAck();
    if (id == kQvTesselCommandPatch && length == kQvTesselPatchMessageBytes)
        return self.TakePatch(*io, packet, length);
    return false;
}

bool QvTesselPatchReplies::TakeAck()
{
    _Trace("***** Sorn300/400 ACK\n", 0);
    std::lock_guard hold(lock);
    if (awaited == Awaited::kAck) {
        awaited = Awaited::kNothing;
        static_cast<void>(answered.Fire());
    }
    return true;
}

bool QvTesselPatchReplies::TakePatch(QvMIDIDeviceIO& io, u32 packet, u32 length)
{
    // Decoded from a copy, never from the link's ring.
    u8 message[kQvTesselPatchMessageBytes];
    u8 decoded[kQvTesselPatchBytes];
    if (io.SyxBuf_GetPacket(packet, message, sizeof message) != length ||
        !QvTesselUnpackPatch(message, length, decoded))
        return false;
    std::lock_guard hold(lock);
    // A patch of another bank or number is a late answer to an earlier request.
    if (awaited == Awaited::kPatch && message[kBankAt] == bank[0] && message[kBankAt + 1] == bank[1] &&
        message[kNumberAt] == number) {
        std::memcpy(patch, decoded, sizeof patch);
        // Disarmed on the first match, so a repeated answer cannot overwrite the patch before
        // CopyPatch reads it.
        awaited = Awaited::kNothing;
        static_cast<void>(answered.Fire());
    }
    return true;
}
