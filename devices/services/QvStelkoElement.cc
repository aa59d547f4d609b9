/*
 * Converts the element's words and guards access to it. Versions are taken apart by nibbles, the
 * ESN and the date by bytes, with a few product ids treated apart. OpenInterface hands over an
 * opened interface or none, CheckUsable refuses an absent or closed element, and the shared lock
 * records whether its wait succeeded, so that Give posts only a hold that was taken.
 */
#include "services/QvStelkoElement.h"

#include "QvDeviceCodes.h"
#include "QvTrace.h"
#include "itf/QvStelkoItf.h"
#include "usb/QvUSBDevice.h"

namespace {

// Products whose firmware letters a..f on 1.08 stand for builds 10..15.
bool LettersAreBuilds(u16 productId)
{
    return productId == 0x4650 || productId == 0x5044 || productId == 0x5050;
}

// The floor units.
bool HasNoESN(u16 productId)
{
    return productId == 0x5057 || productId == 0x5058;
}

}  // namespace

QvVersion QvStelkoElement::FirmwareVersion(u16 word, u16 productId)
{
    const u8 major = u8(word >> 12);
    const u8 tens = (word >> 8) & 0xF;
    const u8 units = (word >> 4) & 0xF;
    const u8 low = word & 0xF;
    QvVersion version;
    // For example, 0x123B is 1, 2, 3 with the letter b. 0x108C is build 12 on product 0x4650 but
    // the letter c on a product not listed.
    if (low < 10 || (LettersAreBuilds(productId) && major == 1 && tens == 0 && units == 8))
        version.SetVersionNum(major, tens, units, low, 0);
    else
        version.SetVersionNum(major, tens, units, 0, char('a' + low - 10));
    return version;
}

// For example, 0xA123 gives 1, 2, 3 with the letter a, while 0x9123 gives the same digits and no
// letter.
QvVersion QvStelkoElement::IOPVersion(u16 word)
{
    const u8 letter = u8(word >> 12);
    QvVersion version;
    version.SetVersionNum((word >> 8) & 0xF, (word >> 4) & 0xF, word & 0xF, 0,
                          letter >= 10 ? char('a' + letter - 10) : 0);
    return version;
}

u32 QvStelkoElement::ESN(const u8 (&bytes)[4], u16 productId)
{
    if (HasNoESN(productId))
        return 0;
    return u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
}

void QvStelkoElement::DateWord(u32 seconds, u8 (&bytes)[4])
{
    // Lowest byte first: 0x12345678 becomes 78 56 34 12.
    for (u32 i = 0; i < 4; ++i)
        bytes[i] = u8(seconds >> (8 * i));
}

QvResult QvStelkoElement::OpenInterface(QvUSBDevice* device, QvStelkoItf** opened)
{
    *opened = nullptr;
    QvDeviceItf* queried = nullptr;
    QvResult result =
        device != nullptr ? device->QueryInterface(QvUSBDevice::kItfStelko, &queried) : kQvDevErrUnavailable;
    // A query that succeeds without an interface is turned into a failure, so Open below is not
    // called on null.
    if (QvSucceeded(result) && queried == nullptr)
        result = kQvDevErrUnavailable;
    if (QvFailed(result))
        return result;
    auto* element = static_cast<QvStelkoItf*>(queried);
    result = element->Open();
    if (QvFailed(result)) {
        element->Release();
        return result;
    }
    *opened = element;
    return kQvOK;
}

QvResult QvStelkoElement::CheckUsable(bool present, bool open)
{
    if (!present) {
        _Trace("Failed to acquire stelko service (no device present).\n", 2);
        return kQvDevErrNoDevice;
    }
    if (!open) {
        _Trace("Failed to acquire stelko service (no service).\n", 2);
        return kQvDevErrUnavailable;
    }
    return kQvOK;
}

QvResult QvStelkoSharedLock::Take(u16 productId, i32 ms)
{
    // Give posts the hold without closing the lock, so a later Take can go straight to the wait.
    QvResult result = lock.IsOpen() ? kQvOK : lock.OpenForProduct(productId);
    if (QvSucceeded(result))
        result = lock.Wait(ms, QvDeviceLock::Mode::kShared);
    if (result == kQvDevErrLockTimeout)
        _Trace("Failed to acquire stelko service (tolvex locked).\n", 2);
    // One flag stands for one hold, so each successful Take needs its Give before the next Take. A
    // failed one clears the flag and leaves Give nothing to post.
    held = QvSucceeded(result);
    return result;
}

void QvStelkoSharedLock::Give()
{
    if (held) {
        lock.Post();
        held = false;
    }
}
