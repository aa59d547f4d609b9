/*
 * Turns a USB product id into the capability record of a driver device by looking it up in small
 * product tables; Init starts from a cleared record, so a second call leaves nothing of the first.
 */
#include "QvDeviceFactory.h"

#include "QvDeviceControlChoice.h"
#include "QvDeviceIds.h"
#include "QvProductSet.h"

namespace {

constexpr u16 kRecordingConfigProducts[] = {0x4141, 0x4142, 0x4143, 0x4148, 0x4149, 0x414A, 0x414B, 0x414C, 0x414D,
                                            0x4150, 0x4151, 0x4152, 0x4155, 0x4156, 0x4157, 0x4159, 0x415A};
constexpr u16 kHighRateProducts[] = {0x4149, 0x4155};

}  // namespace

void QvDeviceFactory::Init(u16 productIdIn)
{
    *this = QvDeviceFactory{};
    productId = productIdIn;
    known = QvIsDriverProduct(productId);
    if (!known)
        return;
    const u32 deviceId = USBID_To_MIDIID(productId);
    // For 0x4141 the device id 0x00080002 becomes 0x00020008.
    swappedDeviceId = deviceId << 16 | deviceId >> 16;
    sampleRate = QvProductSetHas(kHighRateProducts, productId) ? 96000 : 48000;
    recordingConfig = QvProductSetHas(kRecordingConfigProducts, productId);
}
