/*
 * Puts optional byte budgets in front of the memory stream's reads and writes. Each call is cut to
 * what is left of its budget, passed to QvMemoryFile, and charged for the bytes that really moved.
 */
#include "support/QvScriptedFile.h"

#include <stdexcept>

QvScriptedFile::QvScriptedFile(const std::vector<u8>& bytes)
{
    if (QvFailed(Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true)) ||
        QvMemoryFile::Write(bytes.data(), bytes.size()) != bytes.size() || QvFailed(Close()))
        throw std::runtime_error("memory stream refused the bytes");
}

std::vector<u8> QvScriptedFile::Contents()
{
    const void* data = nullptr;
    u64 size = 0;
    bool reopened = false;
    // The reopening doesn't truncate, so the written bytes survive. The stream is closed again
    // only if it was opened here, and only after the copy is made.
    if (QvFailed(GetData(data, size))) {
        if (QvFailed(Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false)) || QvFailed(GetData(data, size)))
            return {};
        reopened = true;
    }
    std::vector<u8> bytes(static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
    if (reopened)
        static_cast<void>(Close());
    return bytes;
}

size_t QvScriptedFile::Read(void* buffer, size_t count)
{
    size_t allowed = count;
    if (readBudget && *readBudget < count)
        allowed = *readBudget;
    const size_t moved = QvMemoryFile::Read(buffer, allowed);
    if (readBudget) {
        *readBudget -= moved;
        // True only when the budget did the cutting: with 10 left, a read of 16 moves 10 and sets
        // readError. A read stopped sooner by the end of the data leaves the error to
        // QvMemoryFile.
        if (moved < count && moved == allowed)
            SetLastRWError(readError);
    }
    return moved;
}

size_t QvScriptedFile::Write(const void* data, size_t count)
{
    size_t allowed = count;
    if (writeBudget && *writeBudget < count)
        allowed = *writeBudget;
    const size_t moved = QvMemoryFile::Write(data, allowed);
    if (writeBudget) {
        *writeBudget -= moved;
        if (moved < count && moved == allowed)
            SetLastRWError(kQvFileErrDiskFull);
    }
    return moved;
}

QvResult QvScriptedFile::GetSize(i64& size)
{
    const QvResult result = QvMemoryFile::GetSize(size);
    if (QvSucceeded(result) && pretendedSize)
        size = *pretendedSize;
    return result;
}
