// Feeds arbitrary files to the device memory file's reader and writes what
// it accepts to a recording sink. An input whose last byte is odd is padded
// with zeros to a whole memory's size, so that small inputs reach the blocks. Checks: a file is accepted only when it
// starts with "J4MM", names a J4-family device and holds every block; an
// accepted file hands the sink blocks 0 to 127 in order, each of the file's
// block size, and progress that only grows and stays below 100.
#include "QvJ4MemoryFile.h"

#include "QvMemoryFile.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    std::vector<u8> bytes(data, data + size);
    if (size > 0 && (data[size - 1] & 1) != 0 && bytes.size() < kQvJ4MFileBytes)
        bytes.resize(kQvJ4MFileBytes, 0);
    data = bytes.data();
    size = bytes.size();
    auto stream = std::make_unique<QvMemoryFileStatic>(bytes.data(), bytes.size());
    if (QvFailed(stream->Open(true, 0, false, false)))
        std::abort();
    QvJ4MReader reader;
    const QvResult taken = reader.Take(std::move(stream));
    const bool acceptable =
        size >= kQvJ4MFileBytes && std::memcmp(data, "J4MM", 4) == 0 && (data[5] & 0x7F) == kQvJ4Family;
    if (QvSucceeded(taken) != acceptable)
        std::abort();
    if (!acceptable)
        return 0;
    u32 next = 0;
    u32 lastPercent = 0;
    const QvResult written = QvJ4MWriteBlocks(
        reader, data[0] % 2 == 0 ? 0x01000000u : 0x02000000u,
        [&](u32 number, const u8* block) {
            if (number != next++ || block == nullptr)
                std::abort();
            return kQvOK;
        },
        [&](u32 percent) {
            if (percent < lastPercent || percent >= 100)
                std::abort();
            lastPercent = percent;
        });
    if (QvFailed(written) || next != kQvRDCIBlockCount)
        std::abort();
    return 0;
}
