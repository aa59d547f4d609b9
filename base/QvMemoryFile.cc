/*
 * Keeps a stream's bytes in memory, either in a growable buffer of its own or in a caller's fixed
 * block. The shared base class does the opening, reading and seeking, and each variant supplies
 * the bytes, their count, the open rules and the windows. A write on the growable variant starts
 * at the base's position and moves it on, while SetEOF takes that position as the new length.
 */
#include "QvMemoryFile.h"

#include "QvFile.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr i64 kMaxPosition32 = 0xFFFFFFFF;

}  // namespace

// --- QvMemoryFile -----------------------------------------------------------

QvMemoryFile::QvMemoryFile() : QvMemoryStream(kQvFileErrEndOfFile), bytes(1024, QvExpandingBuffer::kExpandSteps) {}

QvResult QvMemoryFile::PrepareOpen(bool readOnlyMode, i64, bool truncate, i64& startPosition)
{
    if (truncate)
        bytes.TruncateData(0);
    readOnly = readOnlyMode;
    startPosition = 0;
    return kQvOK;
}

size_t QvMemoryFile::Write(const void* data, size_t count)
{
    QvResult result = kQvOK;
    if (!IsOpen())
        result = kQvFileErrNotOpen;
    else if (readOnly)
        result = kQvFileErrAccessDenied;
    else if (data == nullptr && count > 0)
        result = kQvErrInvalidParameter;
    else if (Position() > ByteCount())
        result = kQvFileErrEndOfFile;
    // Recorded before the early return, so a write of zero bytes still reports a closed or
    // read-only stream and otherwise sets the last result to 0.
    SetLastRWError(result);
    if (QvFailed(result) || count == 0)
        return 0;

    const auto at = static_cast<size_t>(Position());
    size_t end = 0;
    // Grow first, so that a failure leaves the bytes as they were.
    if (__builtin_add_overflow(at, count, &end) || !bytes.ExpandBuffer(end)) {
        SetLastRWError(kQvErrOutOfMemory);
        return 0;
    }
    // Splits the write at the current end. With 10 bytes held, position 8 and count 5, 2 bytes are
    // overwritten and 3 appended. The subtraction cannot wrap, because a position past the end was
    // refused above.
    const size_t inPlace = bytes.GetDataSize() - at < count ? bytes.GetDataSize() - at : count;
    std::memcpy(bytes.GetBufferPtr() + at, data, inPlace);
    if (!bytes.AddData(static_cast<const u8*>(data) + inPlace, count - inPlace)) {
        SetLastRWError(kQvErrOutOfMemory);
        return 0;
    }
    MoveBy(count);
    return count;
}

QvResult QvMemoryFile::SetEOF()
{
    if (!IsOpen())
        return kQvFileErrNotOpen;
    if (readOnly)
        return kQvFileErrAccessDenied;
    // Position 0xFFFFFFFF itself still passes.
    if (Position() > kMaxPosition32)
        return kQvFileErrOverflow;
    const size_t oldSize = bytes.GetDataSize();
    const auto newSize = static_cast<size_t>(Position());
    if (newSize <= oldSize) {
        bytes.TruncateData(newSize);
        return kQvOK;
    }
    if (!bytes.SetDataSize(newSize))
        return kQvErrOutOfMemory;
    // Growing from 4 bytes to position 10 zeroes bytes 4 to 9.
    std::memset(bytes.GetBufferPtr() + oldSize, 0, newSize - oldSize);
    return kQvOK;
}

// Later writes to this stream do not show in the window. The range is not checked here, so offset
// and count must lie within the data.
std::unique_ptr<IQvFile> QvMemoryFile::MakeWindow(i64 offset, i64 count)
{
    auto copy = std::make_unique<QvMemoryFile>();
    if (count > 0 && !copy->bytes.AddData(bytes.GetBufferPtr() + offset, static_cast<size_t>(count)))
        return nullptr;
    return copy;
}

QvResult QvMemoryFile::OpenFromFile(const char* path, bool readOnlyMode)
{
    if (IsOpen())
        return kQvFileErrAlreadyOpen;
    bytes.TruncateData(0);
    QvFile file(path);
    if (const QvResult result = file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false); QvFailed(result))
        return result;
    i64 size = 0;
    if (const QvResult result = file.GetSize(size); QvFailed(result))
        return result;
    if (static_cast<u64>(size) > SIZE_MAX || !bytes.SetDataSize(static_cast<size_t>(size)))
        return kQvErrOutOfMemory;
    // A short read drops the partial content, so the stream is left empty.
    if (size > 0 && file.Read(bytes.GetBufferPtr(), static_cast<size_t>(size)) < static_cast<size_t>(size)) {
        bytes.TruncateData(0);
        return kQvFileErrRead;
    }
    // Truncate must stay false here, or opening would empty the bytes just loaded.
    return Open(readOnlyMode, 0, /*create=*/false, /*truncate=*/false);
}

// --- QvMemoryFileStatic -----------------------------------------------------

QvMemoryFileStatic::QvMemoryFileStatic(const void* data, size_t size)
    : QvMemoryStream(kQvOK), size(data != nullptr ? static_cast<i64>(size) : 0), data(static_cast<const u8*>(data))
{
}

QvResult QvMemoryFileStatic::PrepareOpen(bool readOnly, i64 start, bool truncate, i64& startPosition)
{
    if (!readOnly || truncate)
        return kQvFileErrAccessDenied;
    // Only a negative start is refused; one past the end is accepted.
    if (start < 0)
        return kQvErrInvalidParameter;
    startPosition = start;
    return kQvOK;
}

size_t QvMemoryFileStatic::Write(const void*, size_t)
{
    SetLastRWError(IsOpen() ? kQvErrNotImplemented : kQvFileErrNotOpen);
    return 0;
}

QvResult QvMemoryFileStatic::SetEOF()
{
    return IsOpen() ? kQvFileErrAccessDenied : kQvFileErrNotOpen;
}

// Nothing is copied, so the caller's block must outlive the window too. Null data stays null
// instead of having the offset added.
std::unique_ptr<IQvFile> QvMemoryFileStatic::MakeWindow(i64 offset, i64 count)
{
    return std::make_unique<QvMemoryFileStatic>(data != nullptr ? data + offset : nullptr, static_cast<size_t>(count));
}

QvResult QvMemoryFileStatic::GetData(const void*& bytes, u64& byteCount)
{
    const QvResult result = QvMemoryStream::GetData(bytes, byteCount);
    SetLastRWError(result);
    return result;
}
