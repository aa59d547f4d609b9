// One SI message body as an element stream: writes append, reads consume,
// and each element is aligned to its own size counted from the message's
// origin (the start of the body, after any transaction header written
// before it). All values are little-endian on the wire, as in memory. Used
// by one thread at a time.
#pragma once

#include "Primitives/Stream.h"

namespace QvSIObjs {

class Message : public IO_Stream {
public:
    static constexpr u32 kFirstCapacity = 32;

    Message() = default;
    // A copy of a received body, read from its start.
    Message(const u8* body, u32 size);

    // Elements read within the length; 0 at the end.
    int Read(void* destination, u32 elementSize, u32 count) override;
    int Write(const void* source, u32 elementSize, u32 count) override;
    u64 BytesLeft() const override { return length - readPosition; }

    // Alignment counts from here on (the bytes before it are a header).
    void SetOrigin() { origin = writePosition; }
    // Zeros up to a whole number of 32-bit words.
    void PadToWord();

    const u8* Data() const { return buffer.Data(); }
    u32 Length() const { return length; }

private:
    // Appends count bytes (zeros for a null source).
    void Append(const void* source, u32 count);

    SIDataBuffer buffer;
    u32 length = 0;
    u32 readPosition = 0;
    u32 writePosition = 0;
    u32 origin = 0;
};

}  // namespace QvSIObjs
