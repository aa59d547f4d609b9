// QvExpandingBuffer: a growable byte buffer holding data bytes at the start of
// a heap block that grows by a chosen strategy. Packet and message builders
// use it on their own; QvMemoryFile stores its bytes in one. Owned by its
// user; one thread at a time. Sizes are checked: a request that cannot be
// represented or allocated answers false and leaves the buffer as it was.
#pragma once

#include "QvTypes.h"

#include <cstddef>

class QvExpandingBuffer {
public:
    enum EXPAND_STRATEGY : int {
        kExpandDouble = 0,  // double from the current size (or the minimum)
        kExpandSteps = 1,   // the size asked, rounded down to 1024, plus 1024
        kExpandExact = 2,   // exactly the size asked (so does any other value)
    };

    // Empty, no block yet; a minimum of 0 is taken as 1.
    QvExpandingBuffer(size_t minSize, EXPAND_STRATEGY strategy);
    // Copies take the other's strategy, minimum, block size and data bytes;
    // when the block cannot be had they throw the integer 0.
    QvExpandingBuffer(const QvExpandingBuffer& other);
    QvExpandingBuffer& operator=(const QvExpandingBuffer& other);
    virtual ~QvExpandingBuffer();

    // The block, allocating the minimum first when there is none; null when
    // that allocation fails.
    u8* GetBufferPtr();
    size_t GetDataSize() const { return dataSize; }
    size_t GetBufferSize() const { return bufferSize; }
    EXPAND_STRATEGY GetExpansionStrategy() const { return strategy; }
    // Answers the previous strategy.
    EXPAND_STRATEGY SetExpansionStrategy(EXPAND_STRATEGY newStrategy);

    // Makes the block at least n bytes large, keeping its content.
    [[nodiscard]] bool ExpandBuffer(size_t n);
    // ExpandBuffer(n); the stored minimum stays.
    [[nodiscard]] bool SetMinSize(size_t n);
    // Expands to n, then holds n data bytes (new bytes are not cleared).
    [[nodiscard]] bool SetDataSize(size_t n);
    // Cuts the data to n bytes when it is longer; never grows. Always true.
    bool TruncateData(size_t n);
    // Appends n bytes (which may lie in this buffer itself).
    [[nodiscard]] bool AddData(const void* data, size_t n);
    // Frees the block, empties the data and allocates a block of the minimum
    // (buffer size 0 when that fails).
    void Reset();

private:
    // The block size the strategy gives for a request of n; 0 when it cannot
    // be represented.
    size_t GrownSize(size_t n) const;

    EXPAND_STRATEGY strategy;
    size_t minSize;
    size_t dataSize = 0;
    size_t bufferSize = 0;
    u8* buffer = nullptr;
};
