// The element streams of the SI update library: every value the library
// moves (archive fields, message fields, image data) goes through Read or
// Write of n elements of s bytes, and the stream decides byte order and
// alignment. ReadAs and WriteAs convert between an element's width in memory
// and on the stream, keeping the low-order bytes. Also the growable data
// buffer, the byte reversal, the reading glue over a byte stream and the
// reader over a block of memory. Each object is used by one thread at a time.
#pragma once

#include "QvTypes.h"

#include <bit>
#include <cstddef>
#include <limits>

class IQvFile;

// Width conversion keeps the first bytes of a value as its low-order bytes.
static_assert(std::endian::native == std::endian::little, "the SI streams need a little-endian host");

// Element sizes the library can send, sum and convert: 1, 2 or 4 bytes.
constexpr bool SIIsElementSize(u64 size)
{
    return size == 1 || size == 2 || size == 4;
}

// Reverses the bytes of each of count elements of elementSize bytes in place.
void SIReverseElements(void* data, u32 elementSize, u32 count);

class InStream {
public:
    // Bytes the stream can still give when it knows; kUnknownSize otherwise.
    static constexpr u64 kUnknownSize = std::numeric_limits<u64>::max();

    virtual ~InStream() = default;
    // Elements read into destination, or a negative number on failure.
    virtual int Read(void* destination, u32 elementSize, u32 count) = 0;
    // Elements of streamElementSize bytes read into elements of
    // memoryElementSize bytes, narrowed or zero-extended.
    int ReadAs(void* destination, u32 memoryElementSize, u32 streamElementSize, u32 count);
    virtual u64 BytesLeft() const { return kUnknownSize; }
};

class OutStream {
public:
    virtual ~OutStream() = default;
    // Elements written from source (zeros when source is null), or a negative number.
    virtual int Write(const void* source, u32 elementSize, u32 count) = 0;
    int WriteAs(const void* source, u32 memoryElementSize, u32 streamElementSize, u32 count);
};

class IO_Stream : public InStream, public OutStream {
public:
    // Write when writing, else Read.
    int Transfer(bool writing, void* data, u32 elementSize, u32 count);
    int TransferAs(bool writing, void* data, u32 memoryElementSize, u32 streamElementSize, u32 count);
};

// A block of bytes that is either owned or borrowed from someone else. Resize
// always leaves it owning its block, with the old bytes kept up to the
// shorter length.
class SIDataBuffer {
public:
    SIDataBuffer() = default;
    ~SIDataBuffer() { Release(); }
    SIDataBuffer(const SIDataBuffer& other);
    SIDataBuffer& operator=(const SIDataBuffer& other);

    // Throws std::bad_alloc when the block cannot be had.
    void Resize(size_t size);
    // Points at a block the caller keeps alive.
    void Borrow(u8* block, size_t size);
    // Frees an owned block; empties either way.
    void Release();

    u8* Data() { return data; }
    const u8* Data() const { return data; }
    size_t Size() const { return size; }
    bool Owned() const { return owned; }

private:
    u8* data = nullptr;
    size_t size = 0;
    bool owned = false;
};

// Reads elements from a byte stream (not owned) and reverses the bytes of each,
// so big-endian elements arrive in host order. A short read without an error
// answers the whole elements read.
class InStreamGlue : public InStream {
public:
    explicit InStreamGlue(IQvFile& file) : file(file) {}
    int Read(void* destination, u32 elementSize, u32 count) override;
    u64 BytesLeft() const override;

private:
    IQvFile& file;
};

namespace QvUUE {

// Reads host-order elements from a block owned by someone else.
class MemoryInStream : public InStream {
public:
    MemoryInStream(const void* data, u32 size) : data(static_cast<const u8*>(data)), end(size) {}
    // -1 when count > 0 and not one element is left.
    int Read(void* destination, u32 elementSize, u32 count) override;
    u64 BytesLeft() const override { return end - position; }

private:
    u32 position = 0;
    const u8* data;
    u32 end;
};

}  // namespace QvUUE
