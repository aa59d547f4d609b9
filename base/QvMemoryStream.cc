/*
 * Serves reads, seeks and window requests over bytes that a derived stream supplies through Bytes
 * and ByteCount. Open asks PrepareOpen for the start position, and Close resets that position.
 * Read reports through lastResult because its return value is only a count; the other calls answer
 * with their own result.
 */
#include "QvMemoryStream.h"

#include "QvStreamSeek.h"

#include <cstring>

QvResult QvMemoryStream::Open(bool readOnly, i64 start, bool, bool truncate)
{
    if (open)
        return kQvFileErrAlreadyOpen;
    i64 startPosition = 0;
    // The stream is marked open only after this succeeds, so a refused open leaves it closed with
    // its position unchanged.
    if (const QvResult result = PrepareOpen(readOnly, start, truncate, startPosition); QvFailed(result))
        return result;
    open = true;
    position = startPosition;
    return kQvOK;
}

QvResult QvMemoryStream::Close()
{
    open = false;
    position = 0;
    return kQvOK;
}

size_t QvMemoryStream::Read(void* buffer, size_t count)
{
    if (!open) {
        lastResult = kQvFileErrNotOpen;
        return 0;
    }
    if (count == 0) {
        lastResult = kQvOK;
        return 0;
    }
    const i64 size = ByteCount();
    // SetPosition may leave the position past the end, so this test also keeps the subtraction
    // below from going negative.
    if (buffer == nullptr || position >= size) {
        lastResult = buffer == nullptr ? kQvErrInvalidParameter : kQvFileErrEndOfFile;
        return 0;
    }
    const size_t available = static_cast<size_t>(size - position);
    const size_t moved = count < available ? count : available;
    std::memcpy(buffer, Bytes() + position, moved);
    position += static_cast<i64>(moved);
    // With 10 bytes, position 8 and count 5, 2 bytes move, the position becomes 10 and lastResult
    // is shortReadResult.
    lastResult = moved < count ? shortReadResult : kQvOK;
    return moved;
}

QvResult QvMemoryStream::SetPosition(i64 offset, QvFILE_SEEK_TYPE type)
{
    if (!open)
        return kQvFileErrNotOpen;
    i64 target = 0;
    if (const QvResult result = QvSeekTarget(position, ByteCount(), offset, type, target); QvFailed(result))
        return result;
    position = target;
    return kQvOK;
}

QvResult QvMemoryStream::GetPosition(i64& streamPosition)
{
    streamPosition = open ? position : 0;
    return open ? kQvOK : kQvFileErrNotOpen;
}

QvResult QvMemoryStream::GetSize(i64& size)
{
    size = open ? ByteCount() : 0;
    return open ? kQvOK : kQvFileErrNotOpen;
}

std::unique_ptr<IQvFile> QvMemoryStream::AcquireSubStream(i64 offset, i64 length)
{
    const i64 size = ByteCount();
    if (offset < 0 || length < -1 || offset > size)
        return nullptr;
    const i64 rest = size - offset;
    // Lengths 0 and -1 both mean up to the end: with 10 bytes and offset 4, either gives 6, and so
    // does length 8.
    return MakeWindow(offset, length <= 0 || length > rest ? rest : length);
}

bool QvMemoryStream::RequestName(QvStringEx& name)
{
    name = "";
    return false;
}

QvResult QvMemoryStream::GetData(const void*& data, u64& size)
{
    data = open ? Bytes() : nullptr;
    size = open ? static_cast<u64>(ByteCount()) : 0;
    return open ? kQvOK : kQvFileErrNotOpen;
}
