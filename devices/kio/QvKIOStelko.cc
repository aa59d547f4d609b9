/*
 * Moves secure-element data through the driver in two ways. MMWrite, MMRead and Fetch swap
 * fixed-size records through Exchange, while the poll, version and checksum calls read scalar
 * answers. The record calls, Poll and GetVersionStatus report plain success, whereas the IOP
 * getters go through GetWord for a translated result.
 */
#include "kio/QvKIOStelko.h"

#include "QvDeviceCodes.h"
#include "QvErrorTranslatorMac.h"

#include <cstddef>
#include <cstring>

namespace {

// With a two-byte address and a one-byte count in front, data starts at 3 and status at 11.
constexpr std::size_t kDataOffset = offsetof(struct_memAccessStruct, data);
constexpr std::size_t kStatusOffset = offsetof(struct_memAccessStruct, status);

}  // namespace

bool QvKIOStelko::MMWrite(struct_memAccessStruct* rec)
{
    if (rec == nullptr || !IsOpened())
        return false;
    u8 reply[kRecordSize] = {};
    if (!Exchange(kMMWrite, *rec, reply))
        return false;
    rec->status = reply[kStatusOffset];
    return true;
}

bool QvKIOStelko::MMRead(struct_memAccessStruct* rec)
{
    if (rec == nullptr || !IsOpened())
        return false;
    // Exchange always takes a reply buffer, so one is supplied although only success matters here.
    u8 reply[kRecordSize] = {};
    return Exchange(kMMRead, *rec, reply);
}

bool QvKIOStelko::Fetch(u8* data, u16* count)
{
    // The limit is checked before count is narrowed to a byte below; otherwise 256 would be sent
    // as 0.
    if (data == nullptr || count == nullptr || *count > struct_memAccessStruct::kMaxCount || !IsOpened())
        return false;
    struct_memAccessStruct request;
    request.count = u8(*count);
    u8 reply[kRecordSize] = {};
    if (!Exchange(kFetch, request, reply))
        return false;
    // The driver's count byte is outside input: more than was asked for
    // would run past the caller's buffer.
    const u8 ready = reply[kStatusOffset];
    if (ready > *count)
        return false;
    // With 8 asked for and 5 ready, reply bytes 3 to 7 are copied and count becomes 5.
    std::memcpy(data, reply + kDataOffset, ready);
    *count = ready;
    return true;
}

bool QvKIOStelko::Poll(u8* status)
{
    if (status == nullptr)
        return false;
    u64 answer[1] = {};
    if (CallScalar(kPoll, {}, answer) != kQvIOReturnSuccess)
        return false;
    *status = u8(answer[0]);
    return true;
}

bool QvKIOStelko::GetVersionStatus(u16* version, u8* status)
{
    if (version == nullptr || status == nullptr)
        return false;
    // Two scalars come back: the version first, then the status.
    u64 answer[2] = {};
    if (CallScalar(kGetVersionStatus, {}, answer) != kQvIOReturnSuccess)
        return false;
    *version = u16(answer[0]);
    *status = u8(answer[1]);
    return true;
}

QvResult QvKIOStelko::GetIOPVersion(u16& version)
{
    return GetWord(kGetIOPVersion, version);
}

QvResult QvKIOStelko::GetIOPChecksum(u16& checksum)
{
    return GetWord(kGetIOPChecksum, checksum);
}

bool QvKIOStelko::Exchange(u32 selector, const struct_memAccessStruct& request, u8 (&reply)[kRecordSize])
{
    return CallMethod(selector, {.blockIn = &request,
                                 .blockInSize = kRecordSize,
                                 .blockOut = reply,
                                 .blockOutSize = kRecordSize}) == kQvIOReturnSuccess;
}

QvResult QvKIOStelko::GetWord(u32 selector, u16& value)
{
    // Zeroed first, so value is never set from uninitialised memory, even after a failed call.
    u64 answer[1] = {};
    const QvIOReturn result = CallScalar(selector, {}, answer);
    value = u16(answer[0]);
    return QvErrorTranslatorMac(result, kQvDevErrFailed);
}
