// The SysEx ring of a MIDI link: bytes from the input port are fed in as they
// arrive and whole F0 ... F7 messages come out as packet handles (the ring
// index of their F0), read back with GetSysExPacket without copying the
// ring. Owned by its link or port-scan listener; fed and read on the input
// thread only. Real-time bytes (F8-FF) inside a message are skipped, so clock
// and active sensing never break a reply; other status bytes drop it.
#pragma once

#include "QvArray.h"
#include "QvTypes.h"

#include <memory>

class QvMIDIPacketizer {
public:
    static constexpr u32 kNoMessage = 0xFFFFFFFF;

    explicit QvMIDIPacketizer(u32 ringSize);
    QvMIDIPacketizer(const QvMIDIPacketizer&) = delete;
    QvMIDIPacketizer& operator=(const QvMIDIPacketizer&) = delete;

    // Empties completed, then appends the handle of every message the bytes
    // complete, in order. False when the ring overflowed: a message filled
    // it, or a later byte of this feed would overwrite a message this feed
    // completed. The caller then resets the ring and dispatches nothing.
    [[nodiscard]] bool FeedSysExBytes(const u8* bytes, u32 length, QvArray<u32>& completed);
    // The full length of the message at handle, copying its first size bytes
    // into buffer (may be null); the length may exceed size. 0 for a handle
    // beyond the ring.
    u32 GetSysExPacket(u32 handle, u8* buffer, u32 size) const;
    // Forgets every byte and the open message.
    void Reset();


private:
    [[nodiscard]] bool Write(u8 byte);
    // A run of data bytes of the open message; false when it overflows.
    [[nodiscard]] bool WriteData(const u8* data, u32 count);
    u32 Next(u32 index) const { return index + 1 == ringSize ? 0 : index + 1; }

    const u32 ringSize;
    std::unique_ptr<u8[]> ring;
    u32 writeIndex = 0;
    u32 openStart = kNoMessage;
    // The first message completed in the running feed: the ring may not come
    // round to it again before that feed is dispatched.
    u32 keepFrom = kNoMessage;
};
