/*
 * Reaches a USB device's secure element through vendor requests whose value field selects the
 * operation. A read takes three steps: start it with the count, poll until the element reports
 * that count, then fetch the bytes. A write is one request with a poll before and after it. The
 * steps of a transfer belong together, so calls must not overlap. Version and status arrive in one
 * combined request, except on the guitar box, where they are read from memory through ReadEEProm.
 */
#include "services/QvStelkoServiceMac.h"

#include "QvDeviceCodes.h"
#include "QvErrorTranslatorMac.h"
#include "QvIOUSB.h"

namespace {

constexpr u16 kVersionAndStatus = 0x11;
constexpr u16 kPoll = 0x12;
constexpr u16 kFetch = 0x13;
// The count sits in the high byte of the value: 8 bytes give 0x21 + 0x800 = 0x821.
constexpr u16 kStartRead = 0x21;  // + 256 × count
constexpr u16 kWrite = 0x22;

}  // namespace

QvStelkoServiceMac::QvStelkoServiceMac(QvIOUSBDevice* deviceIn, const bool* deviceOpenIn)
    : device(deviceIn), deviceOpen(deviceOpenIn)
{
}

bool QvStelkoServiceMac::IsOpen() const
{
    // The flag is read afresh through the pointer, so the control's closing shows at the next
    // call, and the flag must outlive this service's use.
    return device != nullptr && deviceOpen != nullptr && *deviceOpen;
}

// Uses device without a null test, so callers establish IsOpen first.
QvResult QvStelkoServiceMac::Request(bool toHost, u16 value, u16 index, u16 length, void* data, u32* done,
                                     QvResult failure)
{
    QvIOUSBDeviceRequest request;
    request.requestType = toHost ? kQvUSBRequestVendorDeviceIn : kQvUSBRequestVendorDeviceOut;
    request.request = kRequest;
    request.value = value;
    request.index = index;
    request.length = length;
    request.data = length > 0 ? data : nullptr;
    const QvResult result = QvErrorTranslatorMac(device->DeviceRequest(request), failure);
    // Set even when the request failed, so callers test the result before they trust the count.
    if (done != nullptr)
        *done = request.lengthDone;
    return result;
}

u8 QvStelkoServiceMac::Poll()
{
    return PollWhileBusy([this](u8& status) {
        u8 answer = kBusy;
        u32 done = 0;
        // Polling goes on only after busy answers, so a failed or short poll at any point makes
        // Poll answer kBusy.
        if (QvFailed(Request(true, kPoll, 0, 1, &answer, &done, kQvDevErrReadRefused)) || done != 1)
            return false;
        status = answer;
        return true;
    });
}

QvResult QvStelkoServiceMac::ReadEEProm(u32 address, u8* data, u32* count)
{
    if (const QvResult checked = CheckTransferArguments(data, count); QvFailed(checked))
        return checked;
    if (!IsOpen())
        return kQvDevErrNotOpen;
    const QvResult started =
        Request(false, u16(kStartRead + 256 * *count), u16(address), 0, nullptr, nullptr, kQvDevErrReadRefused);
    if (QvFailed(started))
        return started;
    // The status that ends a read's wait is the number of bytes ready. kBusy is 0xFF and a count
    // is at most 8, so a timeout or a failed poll is refused here too.
    if (Poll() != *count)
        return kQvDevErrReadRefused;
    u32 done = 0;
    const QvResult fetched = Request(true, kFetch, 0, u16(*count), data, &done, kQvDevErrReadRefused);
    if (QvFailed(fetched))
        return fetched;
    *count = done;
    return kQvOK;
}

QvResult QvStelkoServiceMac::WriteEEProm(u32 address, const u8* data, u32* count)
{
    if (const QvResult checked = CheckTransferArguments(data, count); QvFailed(checked))
        return checked;
    if (!IsOpen())
        return kQvDevErrNotOpen;
    // Any status other than kBusy lets a write begin; unlike in a read, its value is not compared
    // with the count.
    if (Poll() == kBusy)
        return kQvDevErrWriteRefused;
    u32 done = 0;
    // Request has one data pointer for both directions, hence the cast; toHost is false, so the
    // bytes go out.
    const QvResult written =
        Request(false, kWrite, u16(address), u16(*count), const_cast<u8*>(data), &done, kQvDevErrWriteRefused);
    if (QvFailed(written))
        return written;
    // A short transfer is refused without waiting; otherwise the write counts as done only once
    // the element is no longer busy.
    if (done != *count || Poll() == kBusy)
        return kQvDevErrWriteRefused;
    return kQvOK;
}

QvResult QvStelkoServiceMac::GetVersionAndStatus(u16& version, u8& status)
{
    if (!IsOpen())
        return kQvDevErrNotOpen;
    u8 reply[3] = {};
    u32 done = 0;
    const QvResult result = Request(true, kVersionAndStatus, 0, sizeof reply, reply, &done, kQvDevErrIOFailed);
    if (QvFailed(result))
        return result;
    if (done != sizeof reply)
        return kQvDevErrIOFailed;
    // Low byte first: a reply of 34 12 05 gives version 0x1234 and status 5.
    version = u16(reply[1] << 8 | reply[0]);
    status = reply[2];
    return kQvOK;
}

QvResult QvStelkoServiceMac::IsGuitarBox(bool& guitarBox) const
{
    // Only the pointer is tested here; the open flag is tested later, by whichever request the
    // caller goes on to make.
    if (device == nullptr)
        return kQvDevErrNotOpen;
    u16 product = 0;
    const QvResult result = QvErrorTranslatorMac(device->GetDeviceProduct(product), kQvDevErrIOFailed);
    guitarBox = product == kGuitarBoxProductId;
    return result;
}

QvResult QvStelkoServiceMac::GetVersion(u16& version)
{
    bool guitarBox = false;
    if (const QvResult result = IsGuitarBox(guitarBox); QvFailed(result))
        return result;
    if (!guitarBox) {
        u8 status = 0;
        return GetVersionAndStatus(version, status);
    }
    u8 bytes[2] = {};
    u32 count = sizeof bytes;
    const QvResult result = ReadEEProm(kGuitarBoxVersionAddress, bytes, &count);
    if (QvFailed(result))
        return result;
    // A read can succeed with fewer bytes than asked, so the count is compared before the bytes
    // are used.
    if (count != sizeof bytes)
        return kQvDevErrReadRefused;
    // High byte first, the reverse of the three-byte reply: 12 34 gives 0x1234.
    version = u16(bytes[0] << 8 | bytes[1]);
    return kQvOK;
}

QvResult QvStelkoServiceMac::GetStatus(u8& status)
{
    bool guitarBox = false;
    if (const QvResult result = IsGuitarBox(guitarBox); QvFailed(result))
        return result;
    if (!guitarBox) {
        // The combined request brings the version along; it is dropped here.
        u16 version = 0;
        return GetVersionAndStatus(version, status);
    }
    u8 byte = 0;
    u32 count = 1;
    const QvResult result = ReadEEProm(kGuitarBoxStatusAddress, &byte, &count);
    if (QvFailed(result))
        return result;
    if (count != 1)
        return kQvDevErrReadRefused;
    status = byte;
    return kQvOK;
}
