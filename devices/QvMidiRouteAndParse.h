// Assembles MIDI messages one at a time from a byte stream into a 256-byte
// event, for the direct MIDI objects' input and the kernel MIDI client's send.
// The owner feeds bytes from one thread, takes each completed message from the
// event and empties it; nothing here locks or calls back.
#pragma once

#include "QvTypes.h"

// One message being assembled: up to 256 bytes, with an overflow flag and a
// SysEx flag.
class QvMidiRPEvent {
public:
    static constexpr u32 kCapacity = 256;

    QvMidiRPEvent() { Clear(); }

    // Empties the event and zeroes its bytes.
    void Clear();
    // Empties the event; the bytes are left as they are.
    void Reset()
    {
        size = 0;
        overflow = false;
        sysEx = false;
    }

    // Room for the byte: the last place is kept for a closing 0xF7.
    bool IsRoom(u8 byte) const { return !overflow && size < (byte == 0xF7 ? kCapacity : kCapacity - 1); }
    // Appends the byte when there is room; otherwise sets the overflow flag.
    bool Put(u8 byte)
    {
        if (!IsRoom(byte)) {
            overflow = true;
            return false;
        }
        data[size++] = byte;
        return true;
    }
    u32 AvalibleSpace() const { return overflow || size >= kCapacity ? 0 : kCapacity - size; }

    void SetSysEx() { sysEx = true; }
    bool IsSysEx() const { return sysEx; }
    u32 Size() const { return size; }
    const u8* Data() const { return data; }
    // One to three bytes packed first byte highest (bits 24-31); 0 for any
    // other size.
    u32 ShortMessage() const;

private:
    u8 data[kCapacity];
    u32 size = 0;
    bool overflow = false;
    bool sysEx = false;
};

class QvMidiRouteAndParse {
public:
    // Attaches the event (not owned) and clears every state but the SysEx mode.
    void Init(QvMidiRPEvent* event);
    // From now on a SysEx that outgrows the event is dropped instead of being
    // delivered in pieces.
    void DisablePartialSysex() { partialSysEx = false; }

    // Takes the next byte; true when the event holds a complete message (or a
    // full piece of a SysEx), which the caller takes before the next byte.
    [[nodiscard]] bool Process(u8 byte);

    // Outside a SysEx, or when forced: forgets status, held bytes and SysEx
    // state. Empties the event in every case.
    void Reset(bool force);

    // Ends the SysEx with 0xF7; false when that did not fit.
    bool EndSysexMsg();

private:
    QvMidiRPEvent* event = nullptr;
    u8 status = 0;  // high nibble of the last channel status, 0 for none
    u8 channel = 0;
    bool hasFirstData = false;
    u8 firstData = 0;
    bool hasPending = false;
    u8 pending = 0;
    bool inSysEx = false;
    bool partialSysEx = true;
};
