/*
 * Both readers loop over a file in pieces of at most 4096 bytes and take a short piece as the end,
 * whether the stream ran dry or failed. Callers must therefore compare how much arrived with how
 * much they wanted.
 */
#include "ZVFileRead.h"

#include <algorithm>

size_t ZVReadPieces(IQvFile& file, void* buffer, size_t count)
{
    auto* into = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t piece = std::min(kZVReadPieceBytes, count - done);
        const size_t got = file.Read(into + done, piece);
        done += got;
        if (got < piece)
            break;
    }
    return done;
}

std::vector<unsigned char> ZVReadRest(IQvFile& file, size_t count)
{
    std::vector<unsigned char> bytes;
    i64 size = 0;
    i64 position = 0;
    // The size only guides the reservation: if a query fails, the loop still reads and the vector
    // grows as it goes.
    if (QvSucceeded(file.GetSize(size)) && QvSucceeded(file.GetPosition(position)) && size > position) {
        const auto available = static_cast<size_t>(size - position);
        bytes.reserve(count == 0 ? available : std::min(available, count));
    }
    unsigned char piece[kZVReadPieceBytes];
    for (;;) {
        // A count of 5000 reads 4096, then 904; want is then 0 and the loop ends.
        const size_t want = count == 0 ? kZVReadPieceBytes : std::min(kZVReadPieceBytes, count - bytes.size());
        if (want == 0)
            break;
        const size_t got = file.Read(piece, want);
        bytes.insert(bytes.end(), piece, piece + got);
        if (got < want)
            break;
    }
    return bytes;
}
