#include "support/QvScriptedFile.h"

#include <stdexcept>

QvScriptedFile::QvScriptedFile(const std::vector<u8>& bytes)
{
    if (QvFailed(memory.Open(false, 0, true, true)) || memory.Write(bytes.data(), bytes.size()) != bytes.size() ||
        QvFailed(memory.Close()))
        throw std::runtime_error("memory stream refused the bytes");
}

std::vector<u8> QvScriptedFile::Contents()
{
    const void* data = nullptr;
    u64 size = 0;
    bool reopened = false;
    if (QvFailed(memory.GetData(data, size))) {
        if (QvFailed(memory.Open(true, 0, false, false)) || QvFailed(memory.GetData(data, size)))
            return {};
        reopened = true;
    }
    std::vector<u8> bytes(static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
    if (reopened)
        static_cast<void>(memory.Close());
    return bytes;
}

QvResult QvScriptedFile::Open(bool readOnly, i64 start, bool create, bool truncate)
{
    return memory.Open(readOnly, start, create, truncate);
}

QvResult QvScriptedFile::Close()
{
    return memory.Close();
}

size_t QvScriptedFile::Read(void* buffer, size_t count)
{
    size_t allowed = count;
    if (readBudget && *readBudget < count)
        allowed = *readBudget;
    const size_t moved = memory.Read(buffer, allowed);
    lastResult = memory.GetLastRWError();
    if (readBudget) {
        *readBudget -= moved;
        if (moved < count && moved == allowed)
            lastResult = readError;
    }
    return moved;
}

size_t QvScriptedFile::Write(const void* data, size_t count)
{
    size_t allowed = count;
    if (writeBudget && *writeBudget < count)
        allowed = *writeBudget;
    const size_t moved = memory.Write(data, allowed);
    lastResult = memory.GetLastRWError();
    if (writeBudget) {
        *writeBudget -= moved;
        if (moved < count && moved == allowed)
            lastResult = kQvFileErrDiskFull;
    }
    return moved;
}

QvResult QvScriptedFile::SetPosition(i64 offset, QvFILE_SEEK_TYPE type)
{
    return memory.SetPosition(offset, type);
}

QvResult QvScriptedFile::GetPosition(i64& position)
{
    return memory.GetPosition(position);
}

QvResult QvScriptedFile::GetSize(i64& size)
{
    const QvResult result = memory.GetSize(size);
    if (QvSucceeded(result) && pretendedSize)
        size = *pretendedSize;
    return result;
}

QvResult QvScriptedFile::SetEOF()
{
    return memory.SetEOF();
}

std::unique_ptr<IQvFile> QvScriptedFile::AcquireSubStream(i64 offset, i64 length)
{
    return memory.AcquireSubStream(offset, length);
}

bool QvScriptedFile::RequestName(QvStringEx& name)
{
    return memory.RequestName(name);
}
