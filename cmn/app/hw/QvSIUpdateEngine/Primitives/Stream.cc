/*
 * Moves elements between memory and streams and holds the byte buffer that Message builds on. The
 * conversion helpers handle one element at a time and reach the bytes through the virtual Read and
 * Write, so a derived stream gets them by implementing those two. InStreamGlue turns each element
 * around after reading it from the file, while MemoryInStream copies bytes as they lie.
 * SIDataBuffer tracks whether it owns its block, and that flag decides between freeing and
 * forgetting it, and between growing in place and copying.
 */
#include "Primitives/Stream.h"

#include "IQvFile.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The widest stream element a conversion goes through.
constexpr u32 kMaxConvertedSize = 16;

}  // namespace

void SIReverseElements(void* data, u32 elementSize, u32 count)
{
    if (elementSize <= 1)
        return;
    // With elementSize 4 the bytes 12 34 56 78 become 78 56 34 12; the order of the elements
    // themselves stays.
    u8* element = static_cast<u8*>(data);
    for (u32 i = 0; i < count; ++i, element += elementSize)
        std::reverse(element, element + elementSize);
}

int InStream::ReadAs(void* destination, u32 memoryElementSize, u32 streamElementSize, u32 count)
{
    if (memoryElementSize == streamElementSize)
        return Read(destination, streamElementSize, count);
    assert(streamElementSize < kMaxConvertedSize);
    u8* out = static_cast<u8*>(destination);
    int total = 0;
    for (u32 i = 0; i < count; ++i, out += memoryElementSize) {
        int read;
        // Narrowing needs a scratch element, since the wider stream element would overrun its slot
        // in memory. Stream bytes 78 56 34 12 read into 2-byte elements keep 78 56, the value
        // 0x5678.
        if (memoryElementSize < streamElementSize) {
            u8 element[kMaxConvertedSize] = {};
            read = Read(element, streamElementSize, 1);
            if (read > 0)
                std::memcpy(out, element, memoryElementSize);
        } else {
            read = Read(out, streamElementSize, 1);
            // Widening clears the high bytes, whatever the destination held: stream bytes 34 12 in
            // a 4-byte element become 34 12 00 00, or 0x1234.
            if (read > 0)
                std::memset(out + streamElementSize, 0, memoryElementSize - streamElementSize);
        }
        // A failure discards the count, though elements before it are already stored in the
        // destination.
        if (read < 0)
            return read;
        total += read;
    }
    return total;
}

int OutStream::WriteAs(const void* source, u32 memoryElementSize, u32 streamElementSize, u32 count)
{
    if (memoryElementSize == streamElementSize)
        return Write(source, streamElementSize, count);
    assert(streamElementSize < kMaxConvertedSize);
    const u8* in = static_cast<const u8*>(source);
    int total = 0;
    for (u32 i = 0; i < count; ++i, in += memoryElementSize) {
        u8 element[kMaxConvertedSize] = {};
        // The scratch element starts as zeros, so a narrower source is zero-extended and a wider
        // one loses its high bytes.
        std::memcpy(element, in, std::min(memoryElementSize, streamElementSize));
        const int written = Write(element, streamElementSize, 1);
        if (written < 0)
            return written;
        total += written;
    }
    return total;
}

int IO_Stream::Transfer(bool writing, void* data, u32 elementSize, u32 count)
{
    return writing ? Write(data, elementSize, count) : Read(data, elementSize, count);
}

int IO_Stream::TransferAs(bool writing, void* data, u32 memoryElementSize, u32 streamElementSize, u32 count)
{
    return writing ? WriteAs(data, memoryElementSize, streamElementSize, count)
                   : ReadAs(data, memoryElementSize, streamElementSize, count);
}

SIDataBuffer::SIDataBuffer(const SIDataBuffer& other)
{
    *this = other;
}

SIDataBuffer& SIDataBuffer::operator=(const SIDataBuffer& other)
{
    // Release would free the very bytes about to be copied.
    if (this == &other)
        return *this;
    Release();
    // The copy owns its block even when other only borrows. If this throws, the buffer is left
    // empty, because the old block is already gone.
    Resize(other.size);
    if (other.size != 0)
        std::memcpy(data, other.data, other.size);
    return *this;
}

void SIDataBuffer::Resize(size_t newSize)
{
    // One byte at least, so an empty buffer still has a block.
    const size_t blockSize = std::max<size_t>(newSize, 1);
    u8* block;
    // Only an owned block may go to realloc; a borrowed one is copied and left to its owner. Bytes
    // past the old size are not initialised.
    if (owned) {
        block = static_cast<u8*>(std::realloc(data, blockSize));
    } else {
        block = static_cast<u8*>(std::malloc(blockSize));
        if (block != nullptr && data != nullptr)
            std::memcpy(block, data, std::min(size, newSize));
    }
    // Nothing has been changed yet, so a failed resize leaves the old block and size in place.
    if (block == nullptr)
        throw std::bad_alloc();
    data = block;
    size = newSize;
    owned = true;
}

void SIDataBuffer::Borrow(u8* block, size_t blockSize)
{
    Release();
    data = block;
    size = blockSize;
}

void SIDataBuffer::Release()
{
    if (owned)
        std::free(data);
    data = nullptr;
    size = 0;
    owned = false;
}

int InStreamGlue::Read(void* destination, u32 elementSize, u32 count)
{
    if (elementSize == 0)
        return 0;
    const size_t wanted = size_t(elementSize) * count;
    const size_t got = file.Read(destination, wanted);
    // Reaching the end is a short read, not a failure.
    const QvResult error = got < wanted ? file.GetLastRWError() : kQvOK;
    if (QvFailed(error) && error != kQvFileErrEndOfFile)
        return -1;
    // Only whole elements count: 10 bytes read for three 4-byte elements give 2.
    const u32 elements = u32(got / elementSize);
    SIReverseElements(destination, elementSize, elements);
    return int(elements);
}

u64 InStreamGlue::BytesLeft() const
{
    i64 size = 0;
    i64 position = 0;
    if (QvFailed(file.GetSize(size)) || QvFailed(file.GetPosition(position)) || position > size)
        return kUnknownSize;
    return u64(size - position);
}

namespace QvUUE {

int MemoryInStream::Read(void* destination, u32 elementSize, u32 count)
{
    const u32 available = end - position;
    // Tested first, so a request for nothing succeeds even at the end of the block.
    if (count == 0)
        return 0;
    if (elementSize == 0 || elementSize > available)
        return -1;
    // With 10 bytes left, three 4-byte elements asked for yield 2; the next such read finds 2
    // bytes and returns -1.
    const u32 taken = std::min(count, available / elementSize);
    std::memcpy(destination, data + position, size_t(taken) * elementSize);
    position += taken * elementSize;
    return int(taken);
}

}  // namespace QvUUE
