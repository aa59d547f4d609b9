#include "QvMemoryFile.h"

#include "QvFile.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr i64 kMaxPosition32 = 0xFFFFFFFF;

// The target of a seek in a stream of size bytes, or why there is none.
QvResult SeekTarget(i64 position, i64 size, i64 offset, IQvFile::QvFILE_SEEK_TYPE type, i64& target)
{
    i64 from = 0;
    switch (type) {
    case IQvFile::QvFILE_SEEK_CURRENT:
        from = position;
        break;
    case IQvFile::QvFILE_SEEK_START:
        break;
    case IQvFile::QvFILE_SEEK_END:
        from = size;
        break;
    default:
        return kQvErrInvalidParameter;
    }
    if (__builtin_add_overflow(from, offset, &target) || target < 0)
        return kQvFileErrSeek;
    return kQvOK;
}

// Bytes of a window [offset, offset + length) of a stream of size bytes that
// exist (length 0 or -1: to the end); -1 when the window is refused.
i64 WindowBytes(i64 size, i64 offset, i64 length)
{
    if (offset < 0 || length < -1 || offset > size)
        return -1;
    const i64 rest = size - offset;
    return length <= 0 || length > rest ? rest : length;
}

}  // namespace

// --- QvMemoryFile -----------------------------------------------------------

QvMemoryFile::QvMemoryFile() : bytes(1024, QvExpandingBuffer::kExpandSteps) {}

QvResult QvMemoryFile::Open(bool readOnlyMode, i64, bool, bool truncate)
{
    if (open)
        return kQvFileErrAlreadyOpen;
    if (truncate)
        bytes.TruncateData(0);
    readOnly = readOnlyMode;
    open = true;
    position = 0;
    return kQvOK;
}

QvResult QvMemoryFile::Close()
{
    open = false;
    position = 0;
    return kQvOK;
}

size_t QvMemoryFile::Read(void* buffer, size_t count)
{
    if (!open) {
        lastResult = kQvFileErrNotOpen;
        return 0;
    }
    if (count == 0) {
        lastResult = kQvOK;
        return 0;
    }
    const auto size = static_cast<i64>(bytes.GetDataSize());
    if (buffer == nullptr || position >= size) {
        lastResult = buffer == nullptr ? kQvErrInvalidParameter : kQvFileErrEndOfFile;
        return 0;
    }
    const size_t available = static_cast<size_t>(size - position);
    const size_t moved = count < available ? count : available;
    std::memcpy(buffer, bytes.GetBufferPtr() + position, moved);
    position += static_cast<i64>(moved);
    lastResult = moved < count ? kQvFileErrEndOfFile : kQvOK;
    return moved;
}

size_t QvMemoryFile::Write(const void* data, size_t count)
{
    lastResult = kQvOK;
    if (!open)
        lastResult = kQvFileErrNotOpen;
    else if (readOnly)
        lastResult = kQvFileErrAccessDenied;
    else if (data == nullptr && count > 0)
        lastResult = kQvErrInvalidParameter;
    else if (position > static_cast<i64>(bytes.GetDataSize()))
        lastResult = kQvFileErrEndOfFile;
    if (QvFailed(lastResult) || count == 0)
        return 0;

    const auto at = static_cast<size_t>(position);
    size_t end = 0;
    // Grow first, so that a failure leaves the bytes as they were.
    if (__builtin_add_overflow(at, count, &end) || !bytes.ExpandBuffer(end)) {
        lastResult = kQvErrOutOfMemory;
        return 0;
    }
    const size_t inPlace = bytes.GetDataSize() - at < count ? bytes.GetDataSize() - at : count;
    std::memcpy(bytes.GetBufferPtr() + at, data, inPlace);
    if (!bytes.AddData(static_cast<const u8*>(data) + inPlace, count - inPlace)) {
        lastResult = kQvErrOutOfMemory;
        return 0;
    }
    position += static_cast<i64>(count);
    return count;
}

QvResult QvMemoryFile::SetPosition(i64 offset, QvFILE_SEEK_TYPE type)
{
    if (!open)
        return kQvFileErrNotOpen;
    i64 target = 0;
    const QvResult result = SeekTarget(position, static_cast<i64>(bytes.GetDataSize()), offset, type, target);
    if (QvSucceeded(result))
        position = target;
    return result;
}

QvResult QvMemoryFile::GetPosition(i64& streamPosition)
{
    streamPosition = open ? position : 0;
    return open ? kQvOK : kQvFileErrNotOpen;
}

QvResult QvMemoryFile::GetSize(i64& size)
{
    size = open ? static_cast<i64>(bytes.GetDataSize()) : 0;
    return open ? kQvOK : kQvFileErrNotOpen;
}

QvResult QvMemoryFile::SetEOF()
{
    if (!open)
        return kQvFileErrNotOpen;
    if (readOnly)
        return kQvFileErrAccessDenied;
    if (position > kMaxPosition32)
        return kQvFileErrOverflow;
    const size_t oldSize = bytes.GetDataSize();
    const auto newSize = static_cast<size_t>(position);
    if (newSize <= oldSize) {
        bytes.TruncateData(newSize);
        return kQvOK;
    }
    if (!bytes.SetDataSize(newSize))
        return kQvErrOutOfMemory;
    std::memset(bytes.GetBufferPtr() + oldSize, 0, newSize - oldSize);
    return kQvOK;
}

std::unique_ptr<IQvFile> QvMemoryFile::AcquireSubStream(i64 offset, i64 length)
{
    const i64 count = WindowBytes(static_cast<i64>(bytes.GetDataSize()), offset, length);
    if (count < 0)
        return nullptr;
    auto copy = std::make_unique<QvMemoryFile>();
    if (count > 0 && !copy->bytes.AddData(bytes.GetBufferPtr() + offset, static_cast<size_t>(count)))
        return nullptr;
    return copy;
}

bool QvMemoryFile::RequestName(QvStringEx& name)
{
    name = "";
    return false;
}

QvResult QvMemoryFile::GetData(const void*& data, u64& size)
{
    data = open ? bytes.GetBufferPtr() : nullptr;
    size = open ? bytes.GetDataSize() : 0;
    return open ? kQvOK : kQvFileErrNotOpen;
}

QvResult QvMemoryFile::OpenFromFile(const char* path, bool readOnlyMode)
{
    if (open)
        return kQvFileErrAlreadyOpen;
    bytes.TruncateData(0);
    QvFile file(path);
    if (const QvResult result = file.Open(true, 0, false, false); QvFailed(result))
        return result;
    i64 size = 0;
    if (const QvResult result = file.GetSize(size); QvFailed(result))
        return result;
    if (static_cast<u64>(size) > SIZE_MAX || !bytes.SetDataSize(static_cast<size_t>(size)))
        return kQvErrOutOfMemory;
    if (size > 0 && file.Read(bytes.GetBufferPtr(), static_cast<size_t>(size)) < static_cast<size_t>(size)) {
        bytes.TruncateData(0);
        return kQvFileErrRead;
    }
    readOnly = readOnlyMode;
    open = true;
    position = 0;
    return kQvOK;
}

// --- QvMemoryFileStatic -----------------------------------------------------

QvMemoryFileStatic::QvMemoryFileStatic(const void* data, size_t size)
    : size(data != nullptr ? static_cast<i64>(size) : 0), data(static_cast<const u8*>(data))
{
}

QvResult QvMemoryFileStatic::Open(bool readOnly, i64 start, bool, bool truncate)
{
    if (open)
        return kQvFileErrAlreadyOpen;
    if (!readOnly || truncate)
        return kQvFileErrAccessDenied;
    if (start < 0)
        return kQvErrInvalidParameter;
    open = true;
    position = start;
    return kQvOK;
}

QvResult QvMemoryFileStatic::Close()
{
    open = false;
    position = 0;
    return kQvOK;
}

size_t QvMemoryFileStatic::Read(void* buffer, size_t count)
{
    if (!open) {
        lastResult = kQvFileErrNotOpen;
        return 0;
    }
    if (count == 0) {
        lastResult = kQvOK;
        return 0;
    }
    if (buffer == nullptr || position >= size) {
        lastResult = buffer == nullptr ? kQvErrInvalidParameter : kQvFileErrEndOfFile;
        return 0;
    }
    const size_t available = static_cast<size_t>(size - position);
    const size_t moved = count < available ? count : available;
    std::memcpy(buffer, data + position, moved);
    position += static_cast<i64>(moved);
    lastResult = kQvOK;
    return moved;
}

size_t QvMemoryFileStatic::Write(const void*, size_t)
{
    lastResult = open ? kQvErrNotImplemented : kQvFileErrNotOpen;
    return 0;
}

QvResult QvMemoryFileStatic::SetPosition(i64 offset, QvFILE_SEEK_TYPE type)
{
    if (!open)
        return kQvFileErrNotOpen;
    i64 target = 0;
    const QvResult result = SeekTarget(position, size, offset, type, target);
    if (QvSucceeded(result))
        position = target;
    return result;
}

QvResult QvMemoryFileStatic::GetPosition(i64& streamPosition)
{
    streamPosition = open ? position : 0;
    return open ? kQvOK : kQvFileErrNotOpen;
}

QvResult QvMemoryFileStatic::GetSize(i64& streamSize)
{
    streamSize = open ? size : 0;
    return open ? kQvOK : kQvFileErrNotOpen;
}

QvResult QvMemoryFileStatic::SetEOF()
{
    return open ? kQvFileErrAccessDenied : kQvFileErrNotOpen;
}

std::unique_ptr<IQvFile> QvMemoryFileStatic::AcquireSubStream(i64 offset, i64 length)
{
    const i64 count = WindowBytes(size, offset, length);
    if (count < 0)
        return nullptr;
    return std::make_unique<QvMemoryFileStatic>(data != nullptr ? data + offset : nullptr, static_cast<size_t>(count));
}

bool QvMemoryFileStatic::RequestName(QvStringEx& name)
{
    name = "";
    return false;
}

QvResult QvMemoryFileStatic::GetData(const void*& bytes, u64& byteCount)
{
    bytes = open ? data : nullptr;
    byteCount = open ? static_cast<u64>(size) : 0;
    lastResult = open ? kQvOK : kQvFileErrNotOpen;
    return lastResult;
}
