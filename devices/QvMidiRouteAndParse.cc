/*
 * Builds one message at a time in the attached event, each call of Process adding a byte. A
 * channel message is put into the event only when its last data byte arrives, while a SysEx is
 * written as it comes. A byte that belongs after a completed message waits in pending until the
 * next call, so the caller must take and empty the event in between.
 */
#include "QvMidiRouteAndParse.h"

#include <cstring>

void QvMidiRPEvent::Clear()
{
    Reset();
    std::memset(data, 0, sizeof data);
}

u32 QvMidiRPEvent::ShortMessage() const
{
    // The bytes 90 3C 40 give 0x903C4000, and C0 05 gives 0xC0050000.
    switch (size) {
    case 1:
        return u32(data[0]) << 24;
    case 2:
        return u32(data[0]) << 24 | u32(data[1]) << 16;
    case 3:
        return u32(data[0]) << 24 | u32(data[1]) << 16 | u32(data[2]) << 8;
    default:
        return 0;
    }
}

void QvMidiRouteAndParse::Init(QvMidiRPEvent* attached)
{
    event = attached;
    status = 0;
    channel = 0;
    hasFirstData = false;
    firstData = 0;
    hasPending = false;
    pending = 0;
    inSysEx = false;
}

bool QvMidiRouteAndParse::Process(u8 byte)
{
    if (event == nullptr)
        return false;
    // The byte held back by the previous call goes in first, before the new byte is judged, even
    // if that one is real time.
    if (hasPending) {
        if (inSysEx)
            event->SetSysEx();
        static_cast<void>(event->Put(pending));
        hasPending = false;
    }
    if (byte >= 0xF8)
        return false;  // real time: passes without touching the message

    if (byte >= 0xF0) {
        hasFirstData = false;
        bool complete = false;
        if (inSysEx) {
            static_cast<void>(EndSysexMsg());
            complete = true;
        }
        if (byte != 0xF7) {
            // 0xF1-0xF6 are collected like a SysEx, up to the next status byte.
            status = 0;
            inSysEx = true;
            pending = byte;
            hasPending = true;
        }
        return complete;
    }

    if (byte >= 0x80) {
        hasFirstData = false;
        status = byte & 0xF0;
        channel = byte & 0x0F;
        // A channel status also ends a running SysEx. Its status and channel are already stored,
        // so the data bytes that follow belong to it.
        return inSysEx && EndSysexMsg();
    }

    if (inSysEx) {
        if (event->Put(byte))
            return false;
        // 0xF0 and 254 data bytes fill the 255 places open to data. The next data byte is refused,
        // the piece goes out, and that byte leads the following piece.
        if (partialSysEx) {
            // The full piece goes out; this byte opens the next one.
            pending = byte;
            hasPending = true;
            return true;
        }
        // Drops the whole message: with inSysEx and status cleared, its remaining data bytes and
        // its 0xF7 are ignored.
        Reset(true);
        return false;
    }

    if (hasFirstData) {
        // status is kept, so a further pair of data bytes forms another message under running
        // status.
        hasFirstData = false;
        const bool twoDataBytes = status == 0x80 || status == 0x90 || status == 0xA0 || status == 0xB0 || status == 0xE0;
        if (!twoDataBytes || event->AvalibleSpace() < 3)
            return false;
        static_cast<void>(event->Put(u8(status | channel)));
        static_cast<void>(event->Put(firstData));
        static_cast<void>(event->Put(byte));
        return true;
    }

    if (status == 0)
        return false;
    if (status == 0xC0 || status == 0xD0) {
        // Channel pressure (0xD0) is not passed on.
        if (status != 0xC0 || event->AvalibleSpace() < 2)
            return false;
        static_cast<void>(event->Put(u8(status | channel)));
        static_cast<void>(event->Put(byte));
        return true;
    }
    hasFirstData = true;
    firstData = byte;
    return false;
}

void QvMidiRouteAndParse::Reset(bool force)
{
    // Unforced inside a SysEx, only the event is emptied: the mode and the pending byte survive,
    // and the next piece can follow. Outside one, the running status is lost too.
    if (!inSysEx || force) {
        status = 0;
        channel = 0;
        hasFirstData = false;
        hasPending = false;
        inSysEx = false;
    }
    if (event != nullptr)
        event->Reset();
}

bool QvMidiRouteAndParse::EndSysexMsg()
{
    inSysEx = false;
    return event != nullptr && event->Put(0xF7);
}
