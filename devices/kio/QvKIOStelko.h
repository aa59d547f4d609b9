// QvKIOStelko: the user client of the secure-element sub-service, which moves
// device memory eight bytes at a time: a read is started (MMRead), polled
// until ready (Poll) and fetched (Fetch); a write goes in one call (MMWrite).
// Owned by the kernel secure-element service, which serialises its calls
// across programs; any one thread at a time.
#pragma once

#include "kio/QvKIO.h"

#include <cstddef>

class QvKIOStelko : public QvKIO {
public:
    enum Selector : u32 {
        kMMWrite = 2,
        kMMRead = 3,
        kFetch = 4,
        kPoll = 5,
        kGetVersionStatus = 6,
        kGetIOPVersion = 7,
        kGetIOPChecksum = 8,
    };
    // The poll's status while the secure element is busy.
    static constexpr u8 kBusy = 0xFF;

    // Calls 2-4 answer false without a call unless opened.

    // Sends the record; on success the reply's status byte becomes rec's.
    [[nodiscard]] bool MMWrite(struct_memAccessStruct* rec);
    // Starts a read of rec's address and count; the reply is not used.
    [[nodiscard]] bool MMRead(struct_memAccessStruct* rec);
    // Fetches what a read made ready: asks for *count bytes and, on success,
    // copies the reply's byte count of data (from its offset 3) to data and
    // sets *count to it. False without a call for null arguments or a count
    // above 8; false with nothing copied when the reply says more bytes than
    // were asked for.
    [[nodiscard]] bool Fetch(u8* data, u16* count);
    // The low byte of the poll: kBusy, or the number of bytes ready. Stored
    // on success only.
    [[nodiscard]] bool Poll(u8* status);
    // Version and status, stored on success only.
    [[nodiscard]] bool GetVersionStatus(u16* version, u8* status);
    // Translated results (default kQvDevErrFailed); the value is stored after
    // a failed call too, when it means nothing.
    [[nodiscard]] QvResult GetIOPVersion(u16& version);
    [[nodiscard]] QvResult GetIOPChecksum(u16& checksum);

private:
    static constexpr std::size_t kRecordSize = sizeof(struct_memAccessStruct);

    // One record out, the 12-byte reply back; true when the call answered 0.
    [[nodiscard]] bool Exchange(u32 selector, const struct_memAccessStruct& request, u8 (&reply)[kRecordSize]);
    [[nodiscard]] QvResult GetWord(u32 selector, u16& value);
};
