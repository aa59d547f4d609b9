/*
 * Manages one malloc block whose first dataSize bytes are the data, with dataSize never above
 * bufferSize. Growth passes through ExpandBuffer, which asks GrownSize for the new size and
 * reallocates; SetDataSize and AddData change dataSize only after that succeeds. The block is not
 * allocated until first needed, and it shrinks only through Reset or assignment.
 */
#include "QvExpandingBuffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kMaxSize = std::numeric_limits<size_t>::max();
constexpr size_t kStep = 1024;

}  // namespace

QvExpandingBuffer::QvExpandingBuffer(size_t minSize, EXPAND_STRATEGY strategy)
    : strategy(strategy), minSize(minSize == 0 ? 1 : minSize)
{
}

QvExpandingBuffer::QvExpandingBuffer(const QvExpandingBuffer& other)
    : strategy(other.strategy), minSize(other.minSize)
{
    *this = other;
}

QvExpandingBuffer& QvExpandingBuffer::operator=(const QvExpandingBuffer& other)
{
    if (this == &other)
        return *this;
    u8* copy = nullptr;
    if (other.buffer != nullptr) {
        // Allocated before the old block is freed, so a throw leaves this buffer as it was.
        copy = static_cast<u8*>(std::malloc(other.bufferSize));
        if (copy == nullptr)
            throw 0;
        if (other.dataSize > 0)
            std::memcpy(copy, other.buffer, other.dataSize);
    }
    std::free(buffer);
    strategy = other.strategy;
    minSize = other.minSize;
    buffer = copy;
    bufferSize = copy != nullptr ? other.bufferSize : 0;
    dataSize = copy != nullptr ? other.dataSize : 0;
    return *this;
}

QvExpandingBuffer::~QvExpandingBuffer()
{
    std::free(buffer);
}

u8* QvExpandingBuffer::GetBufferPtr()
{
    if (buffer == nullptr) {
        buffer = static_cast<u8*>(std::malloc(minSize));
        bufferSize = buffer != nullptr ? minSize : 0;
    }
    return buffer;
}

QvExpandingBuffer::EXPAND_STRATEGY QvExpandingBuffer::SetExpansionStrategy(EXPAND_STRATEGY newStrategy)
{
    const EXPAND_STRATEGY previous = strategy;
    strategy = newStrategy;
    return previous;
}

size_t QvExpandingBuffer::GrownSize(size_t n) const
{
    switch (strategy) {
    case kExpandDouble: {
        // With a minimum of 16 and no block, n = 100 goes 16, 32, 64, 128. Once another doubling
        // would overflow, n itself is the answer.
        size_t size = buffer != nullptr && bufferSize > 0 ? bufferSize : minSize;
        while (size < n) {
            if (size > kMaxSize / 2)
                return n;
            size *= 2;
        }
        return size;
    }
    case kExpandSteps:
        // n = 1000 gives 1024 and n = 1024 gives 2048, so the block is always larger than n. The 0
        // marks a sum that would wrap.
        return n > kMaxSize - kStep ? 0 : n / kStep * kStep + kStep;
    default:
        return n;
    }
}

bool QvExpandingBuffer::ExpandBuffer(size_t n)
{
    if (bufferSize >= n)
        return true;
    const size_t size = GrownSize(n);
    if (size == 0)
        return false;
    // realloc leaves the old block valid when it fails, so its answer is kept apart until checked;
    // with no block yet it acts as malloc.
    u8* grown = static_cast<u8*>(std::realloc(buffer, size));
    if (grown == nullptr)
        return false;
    buffer = grown;
    bufferSize = size;
    return true;
}

bool QvExpandingBuffer::SetMinSize(size_t n)
{
    return ExpandBuffer(n);
}

bool QvExpandingBuffer::SetDataSize(size_t n)
{
    if (!ExpandBuffer(n))
        return false;
    dataSize = n;
    return true;
}

bool QvExpandingBuffer::TruncateData(size_t n)
{
    if (n < dataSize)
        dataSize = n;
    return true;
}

bool QvExpandingBuffer::AddData(const void* data, size_t n)
{
    if (n == 0)
        return true;
    // Written as a subtraction because dataSize + n could wrap and pass as a small request.
    if (data == nullptr || n > kMaxSize - dataSize)
        return false;
    const auto* bytes = static_cast<const u8*>(data);
    // The bytes may lie in this buffer, which may move as it grows.
    const bool inside = buffer != nullptr && bytes >= buffer && bytes < buffer + bufferSize;
    // An offset stays valid when the block moves, while the pointer would refer to freed memory.
    const size_t insideOffset = inside ? static_cast<size_t>(bytes - buffer) : 0;
    if (!ExpandBuffer(dataSize + n))
        return false;
    if (inside)
        bytes = buffer + insideOffset;
    std::memmove(buffer + dataSize, bytes, n);
    dataSize += n;
    return true;
}

void QvExpandingBuffer::Reset()
{
    std::free(buffer);
    buffer = nullptr;
    bufferSize = 0;
    dataSize = 0;
    GetBufferPtr();
}
