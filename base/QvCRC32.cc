/*
 * Runs a CRC over bytes fed in pieces, keeping the register uninverted until Stop. The fold
 * function is chosen at the first FeedData and shared by all objects.
 */
#include "QvCRC32.h"

#include "QvCRC32Paths.h"

u32 QvCRC32Paths::FoldByTable(u32 crcRegister, const u8* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        crcRegister = (crcRegister >> 8) ^ QvCRC32::LookupTable[(crcRegister ^ data[i]) & 0xFF];
    return crcRegister;
}

namespace {

using FoldFunction = u32 (*)(u32, const u8*, size_t);

FoldFunction ChooseFold()
{
    return QvCRC32Paths::CarrylessAvailable() ? QvCRC32Paths::FoldCarryless : QvCRC32Paths::FoldByTable;
}

}  // namespace

void QvCRC32::Start()
{
    crcRegister = 0xFFFFFFFF;
    running = true;
}

void QvCRC32::FeedData(const void* data, size_t length)
{
    static const FoldFunction fold = ChooseFold();
    if (!running)
        Start();
    if (data != nullptr)
        crcRegister = fold(crcRegister, static_cast<const u8*>(data), length);
}

void QvCRC32::Stop()
{
    crcRegister = ~crcRegister;
    running = false;
}

u32 QvCRC32::GetCRC()
{
    // Stop clears running, so a second call gives the same value instead of inverting it back.
    if (running)
        Stop();
    return crcRegister;
}
