/*
 * Packs driver messages into flat blocks and unpacks them; the pipe, send and callback methods
 * here just answer kQvErrNotImplemented. A block holds the id word and the count word, then for
 * each parameter a size word followed directly by its bytes. Words are in the machine's own byte
 * order and there is no padding. Marshal and UnMarshal both return the block's length on success.
 */
#include "QvDriverMessageService.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// Copied with memcpy because a word after an odd-sized parameter is not aligned.
u32 ReadWord(const u8* at)
{
    u32 value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

void WriteWord(u8* at, u32 value)
{
    std::memcpy(at, &value, sizeof(value));
}

}  // namespace

QvResult QvDriverMessageService::OpenPipe(QvDrvMsgCallback)
{
    return kQvErrNotImplemented;
}

QvResult QvDriverMessageService::ClosePipe()
{
    return kQvErrNotImplemented;
}

QvResult QvDriverMessageService::SendMessage(eQvDrvMsg, u32, const void* const*, const u32*)
{
    return kQvErrNotImplemented;
}

QvResult QvDriverMessageService::SendGetMessage(eQvDrvMsg, u32, const void* const*, const u32*, void*, u32)
{
    return kQvErrNotImplemented;
}

QvResult QvDriverMessageService::RegisterCallback(QvDrvMsgCallback, void*, u8)
{
    return kQvErrNotImplemented;
}

QvResult QvDriverMessageService::UnRegisterCallback(QvDrvMsgCallback, void*, u8)
{
    return kQvErrNotImplemented;
}

QvResult QvDriverMessageService::SendMessageMarshaled(const u8*, u32)
{
    return kQvErrNotImplemented;
}

u64 QvDriverMessageService::GetMarshalLength(u32 count, const u32* sizes)
{
    u64 length = kHeaderLength;
    for (u32 i = 0; i < count; ++i) {
        const u64 part = 4 + u64(sizes[i]);
        // Stops at UINT64_MAX instead of wrapping to a small length that Marshal would accept.
        if (length > UINT64_MAX - part)
            return UINT64_MAX;
        length += part;
    }
    return length;
}

QvResult QvDriverMessageService::Marshal(void* out, size_t capacity, eQvDrvMsg id, u32 count, const void* const* params,
                                         const u32* sizes)
{
    if (out == nullptr || (count > 0 && (params == nullptr || sizes == nullptr)))
        return kQvErrInvalidParameter;
    // Parameters of 4 and 3 bytes need kHeaderLength + 8 + 7 bytes. The length is also the return
    // value, hence the limit of INT32_MAX.
    const u64 length = GetMarshalLength(count, sizes);
    if (length > capacity || length > u64(INT32_MAX))
        return kQvErrInvalidParameter;
    // Checked before the first write, so a refused call leaves out untouched. A null parameter is
    // allowed when its size is 0.
    for (u32 i = 0; i < count; ++i) {
        if (params[i] == nullptr && sizes[i] > 0)
            return kQvErrInvalidParameter;
    }

    u8* at = static_cast<u8*>(out);
    WriteWord(at, id);
    WriteWord(at + 4, count);
    at += kHeaderLength;
    for (u32 i = 0; i < count; ++i) {
        WriteWord(at, sizes[i]);
        if (sizes[i] > 0)
            std::memcpy(at + 4, params[i], sizes[i]);
        at += 4 + size_t(sizes[i]);
    }
    return QvResult(length);
}

QvResult QvDriverMessageService::UnMarshal(const void* data, size_t length, QvDrvMsgParts& parts)
{
    if (data == nullptr || length < kHeaderLength)
        return kQvErrInvalidParameter;
    const u8* block = static_cast<const u8*>(data);
    const u32 count = ReadWord(block + 4);
    // A parameter takes at least its 4-byte size word, so a larger count cannot fit. This bounds
    // the loop and the allocations below.
    if (count > (length - kHeaderLength) / 4)
        return kQvErrInvalidParameter;

    // Every parameter is checked before anything is allocated.
    u64 end = kHeaderLength;
    for (u32 i = 0; i < count; ++i) {
        if (end + 4 > length)
            return kQvErrInvalidParameter;
        // The sum is 64-bit, so a size word near 0xFFFFFFFF cannot wrap past the check that
        // follows.
        end += 4 + u64(ReadWord(block + end));
        if (end > length)
            return kQvErrInvalidParameter;
    }
    if (end > u64(INT32_MAX))
        return kQvErrInvalidParameter;

    std::unique_ptr<const void*[]> params;
    std::unique_ptr<u32[]> sizes;
    if (count > 0) {
        params.reset(new (std::nothrow) const void*[count]);
        sizes.reset(new (std::nothrow) u32[count]);
        if (params == nullptr || sizes == nullptr)
            return kQvErrOutOfMemory;
        size_t at = kHeaderLength;
        for (u32 i = 0; i < count; ++i) {
            sizes[i] = ReadWord(block + at);
            // Points into the caller's block without copying, so data must outlive parts.
            params[i] = block + at + 4;
            at += 4 + size_t(sizes[i]);
        }
    }
    // parts is written just here, after the last possible failure, so an error leaves it as it
    // was.
    parts.id = eQvDrvMsg(ReadWord(block));
    parts.count = count;
    parts.params = std::move(params);
    parts.sizes = std::move(sizes);
    // Can be less than length: bytes after the last parameter are not an error, and the caller can
    // tell where the message ended.
    return QvResult(end);
}
