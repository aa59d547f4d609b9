// The floor unit's answers during the patch carry-over: a patch message
// (command 0x7B) answering a patch request, and the acknowledgement (command
// 0x7E) of a patch sent to it. A callback registered on the MIDI link for
// both commands of family 0x14 takes them from ids 0x140000 and 0x140001
// only; a patch message is used only when it has 197 bytes, its checksum
// holds and it names the bank and number asked for, so a damaged or late
// answer never stands in for the patch awaited. Owned by the TesselLive
// engine. Register, Unregister, Expect and Wait run on the engine's threads;
// the callback runs on the link's MIDI thread. The patch is copied out under
// the lock only after a Wait that took it.
#pragma once

#include "QvMIDIDeviceIO.h"
#include "QvSyncEvent.h"
#include "QvTesselLivePatch.h"
#include "QvTypes.h"

#include <mutex>

class QvTesselPatchReplies {
public:
    QvTesselPatchReplies();
    // Unregisters when still registered.
    ~QvTesselPatchReplies();
    QvTesselPatchReplies(const QvTesselPatchReplies&) = delete;
    QvTesselPatchReplies& operator=(const QvTesselPatchReplies&) = delete;

    // Unregister returns only when no call of the callback runs any more.
    void Register(QvMIDIDeviceIO& link);
    void Unregister();

    // Before a patch request (or its resend): forgets any answer taken so
    // far and awaits the patch of bank (high, low) and number.
    void ExpectPatch(u8 bankHigh, u8 bankLow, u8 number);
    // Before a patch is sent: awaits an acknowledgement.
    void ExpectAck();
    // True when the awaited answer came within ms clock milliseconds of the
    // last Expect.
    [[nodiscard]] bool Wait(u32 ms);
    // The patch taken, after a Wait for one answered true.
    void CopyPatch(u8* patch) const;

private:
    static bool OnSysEx(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);
    bool TakePatch(QvMIDIDeviceIO& io, u32 packet, u32 length);
    bool TakeAck();

    enum class Awaited { kNothing, kPatch, kAck };

    QvMIDIDeviceIO* link = nullptr;
    QvSyncEvent answered;  // manual reset
    mutable std::mutex lock;
    Awaited awaited = Awaited::kNothing;  // under lock
    u8 bank[2] = {0, 0};                  // under lock: the patch awaited
    u8 number = 0;
    u8 patch[kQvTesselPatchBytes] = {};  // under lock: the last patch taken
};
