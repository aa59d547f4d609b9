/*
 * Builds the concrete engines on the shared ZR flash base by giving it each family's device ids
 * and file filter, and changes only Open, Detect and the device check. The flashing sequence
 * itself stays in the base. The ZR engine lets the base open first and then judges the device
 * information, while the three amplifier engines share one Detect that substitutes an assumed
 * identity when the inquiry fails.
 */
#include "QvZRFlashEngines.h"

#include "QvMIDICodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvZRProtocol.h"

namespace {

constexpr u32 kZR = 0x30002;
constexpr u32 kTwinarc = 0x30001;
constexpr u32 kBendraIII = 0x30003;
constexpr u32 kRX482 = 0x30004;
constexpr u32 kUsbOwnPortFlag = 0x2;

constexpr QvMIDIFlashTraits kZRTraits = QvMIDILinkOnlyTraits({0x30002, 0x3000B}, {"ZR Flash Files", "zrf"});
constexpr QvMIDIFlashTraits kTwinarcTraits = QvMIDILinkOnlyTraits({kTwinarc, kTwinarc}, {"Twinarc Flash Files", "twf"});
constexpr QvMIDIFlashTraits kRX482Traits = QvMIDILinkOnlyTraits({kRX482, kRX482}, {"RX482 Flash Files", "rxf"});
constexpr QvMIDIFlashTraits kBendraIIITraits =
    QvMIDILinkOnlyTraits({kBendraIII, kBendraIII}, {"Bendra III Flash Files", "bdf"});

}  // namespace

QvHWUpdateEngineZRFlash::QvHWUpdateEngineZRFlash(QvMIDIDeviceIO* link, u32)
    : QvHWUpdateEngineZRFlashBase(link, kZRTraits)
{
}

QvResult QvHWUpdateEngineZRFlash::Open(u32 forcedDeviceID)
{
    // The base must open first, since the id and version tested below are read from deviceInfo
    // afterwards.
    const QvResult opened = QvHWUpdateEngineZRFlashBase::Open(forcedDeviceID);
    if (QvFailed(opened) || deviceInfo.deviceID != kZR)
        return opened;
    IQvMIDIOutPort* out = Link()->GetOutputPort();
    const bool ownUsbPort = out != nullptr && (out->GetDescriptorFlags() & kUsbOwnPortFlag) != 0;
    // The lower bound is inclusive at 0x10000 above kVersion100, so kVersion100 itself passes, as
    // does kVersion102.
    if (ownUsbPort && deviceInfo.version >= qvzr::kVersion100 + 0x10000 && deviceInfo.version < qvzr::kVersion102) {
        // The base Open has succeeded by now, so returning an error without closing would leave
        // the link open.
        static_cast<void>(Close());  // the refusal is the answer; closing cannot add to it
        return kQvMIDIErrUSBUnsupported;
    }
    return opened;
}

bool QvHWUpdateEngineZRFlash::IsSupportedDevice(u32 deviceID)
{
    // Listed singly because 0x30003 and 0x30004, which fall between these ids, belong to the
    // Bendra III and RX482 engines.
    switch (deviceID) {
    case 0x30002:
    case 0x30005:
    case 0x30006:
    case 0x30007:
    case 0x3000A:
    case 0x3000B: return true;
    default: return false;
    }
}

QvHWUpdateEngineZRFallbackFlash::QvHWUpdateEngineZRFallbackFlash(QvMIDIDeviceIO* link, const QvMIDIFlashTraits& traits,
                                                                 u32 ownIDIn)
    : QvHWUpdateEngineZRFlashBase(link, traits), ownID(ownIDIn)
{
}

void QvHWUpdateEngineZRFallbackFlash::Detect(u32 timeoutMs, u32 forcedDeviceID)
{
    QvHWUpdateEngineZRFlashBase::Detect(timeoutMs, forcedDeviceID);
    // A real answer is kept whole; any failure, not just a timeout, leads to the assumed identity.
    if (QvSucceeded(deviceInfo.detectResult))
        return;
    deviceInfo.deviceID = ownID;
    deviceInfo.version = 0;
    // Or-ed in so that flags already set survive; with version 0 it marks the identity as assumed.
    deviceInfo.flags |= kDeviceForcedNoAnswer;
    deviceInfo.detectResult = kQvOK;
}

QvHWUpdateEngineTwinarcFlash::QvHWUpdateEngineTwinarcFlash(QvMIDIDeviceIO* link, u32)
    : QvHWUpdateEngineZRFallbackFlash(link, kTwinarcTraits, kTwinarc)
{
}

QvHWUpdateEngineRX482Flash::QvHWUpdateEngineRX482Flash(QvMIDIDeviceIO* link, u32)
    : QvHWUpdateEngineZRFallbackFlash(link, kRX482Traits, kRX482)
{
}

QvHWUpdateEngineBendraIIIFlash::QvHWUpdateEngineBendraIIIFlash(QvMIDIDeviceIO* link, u32)
    : QvHWUpdateEngineZRFallbackFlash(link, kBendraIIITraits, kBendraIII)
{
}
