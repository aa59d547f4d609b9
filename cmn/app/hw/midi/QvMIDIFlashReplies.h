// The status replies of one engine's device: a callback registered on the
// MIDI link takes the replies its filter lets through, copies each out of
// the link, keeps its status and fires the reply event; the update thread
// arms the event before each send and waits for it. Owned by its engine
// (never shared by a class, so two devices updated at once keep their
// replies apart). Register, Unregister, Arm and Wait run on the engine's
// threads; the callback runs on the link's MIDI thread. The first reply
// after Arm is copied out of the link and its status kept, before the event
// fires; the status is read only after a Wait that took it.
#pragma once

#include "QvMIDIDeviceIO.h"
#include "QvMIDIFlashTraits.h"
#include "QvSyncEvent.h"
#include "QvTypes.h"

#include <array>
#include <atomic>
#include <mutex>

class QvMIDIFlashReplies {
public:
    explicit QvMIDIFlashReplies(const QvFlashReplyFilter& filter);
    // Unregisters when still registered.
    ~QvMIDIFlashReplies();
    QvMIDIFlashReplies(const QvMIDIFlashReplies&) = delete;
    QvMIDIFlashReplies& operator=(const QvMIDIFlashReplies&) = delete;

    // Registers the callback on link (under the filter's key and command);
    // Unregister returns only when no call of it runs any more.
    void Register(QvMIDIDeviceIO& link);
    void Unregister();
    bool Registered() const { return link != nullptr; }

    // The device id replies must come from when the filter takes only the
    // detected device. Any thread.
    void SetDetectedDevice(u32 deviceID) { detectedDevice = deviceID; }

    // Before each send: forgets any reply taken so far.
    void Arm();
    // True, with the reply's status, when a reply came within ms clock
    // milliseconds of the last Arm.
    [[nodiscard]] bool Wait(u32 ms, u8& status);

private:
    // Whether the filter takes a message of the device id key with this
    // command and length.
    bool Takes(u32 key, u32 command, u32 length) const;
    static bool OnSysEx(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);

    static constexpr u32 kLongestReply = 16;

    const QvFlashReplyFilter filter;
    QvMIDIDeviceIO* link = nullptr;
    std::atomic<u32> detectedDevice{0xFFFFFFFF};
    QvSyncEvent replied;  // manual reset
    std::mutex lock;
    bool taken = false;  // under lock: a reply answered since Arm
    u8 lastStatus = 0;   // under lock: of the reply taken
};
