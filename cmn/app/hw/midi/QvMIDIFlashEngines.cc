/*
 * Binds each engine to its traits record and, for the TesselValve, matches the id reported in boot
 * code to the model it belongs to. Detect leaves its finding in deviceInfo and matchedBootID;
 * FileCheckDeviceID reads both, so its answer reflects the latest detection.
 */
#include "QvMIDIFlashEngines.h"

#include "QvHWUpdateCodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvMIDIFlashProtocol.h"
#include "QvTrace.h"
#include "QvVersion.h"

QvHWUpdateEngineGS70::QvHWUpdateEngineGS70(QvMIDIDeviceIO* link, u32 expectedDeviceID)
    : QvHWUpdateEngineMIDI(link, expectedDeviceID, kQvGS70Traits)
{
}

QvHWUpdateEngineN7::QvHWUpdateEngineN7(QvMIDIDeviceIO* link, u32 expectedDeviceID)
    : QvHWUpdateEngineMIDI(link, expectedDeviceID, kQvN7Traits)
{
}

QvHWUpdateEngineTessel4::QvHWUpdateEngineTessel4(QvMIDIDeviceIO* link, u32 expectedDeviceID)
    : QvHWUpdateEngineMIDI(link, expectedDeviceID, kQvTessel4Traits)
{
}

QvHWUpdateEngineTesselValve::QvHWUpdateEngineTesselValve(QvMIDIDeviceIO* link, u32 expectedDeviceID)
    : QvHWUpdateEngineMIDI(link, expectedDeviceID, kQvTesselValveTraits)
{
}

u32 QvHWUpdateEngineTesselValve::BootIDOf(u32 id)
{
    if (id >= 0x120003 && id <= 0x120005)
        return 0x120002;
    if (id == 0x120007 || id == 0x120008)
        return 0x120006;
    return kUnknownDevice;
}

u32 QvHWUpdateEngineTesselValve::ExpectedBootID() const
{
    return BootIDOf(GetExpectedDeviceID());
}

void QvHWUpdateEngineTesselValve::Detect(u32 timeoutMs, u32 forcedDeviceID)
{
    QvHWUpdateEngineMIDI::Detect(timeoutMs, forcedDeviceID);
    // Cleared before the early return, so a match from an earlier detection cannot outlive it.
    matchedBootID = false;
    const QvResult result = deviceInfo.detectResult;
    const u32 bootID = ExpectedBootID();
    // An unsupported device still leads to the search, since the common detection may have settled
    // on another device that answered first; other failures stand.
    if ((QvFailed(result) && result != kQvHWErrUnsupportedDevice) || deviceInfo.deviceID == GetExpectedDeviceID() ||
        bootID == kUnknownDevice || Link() == nullptr)
        return;
    for (u32 n = 0; n < Link()->GetNumDetectedDevices(); ++n) {
        const _QvMIDI_DEVICE record = Link()->GetNthDetectedDevice(n);
        if (record.updateMode != 0 && record.deviceId == bootID) {
            SelectDetected(n);
            deviceInfo.detectResult = kQvOK;
            matchedBootID = true;
            return;
        }
    }
}

u32 QvHWUpdateEngineTesselValve::FileCheckDeviceID() const
{
    if (matchedBootID)
        return GetExpectedDeviceID();
    const QvDocFlash* document = FlashDocument();
    const bool inBootCode = (deviceInfo.flags & kDeviceInBootCode) != 0;
    // With 0x120002 found in boot code, a file for 0x120004 yields 0x120004, but one for 0x120007
    // boots under 0x120006, so the detected id is returned.
    if (inBootCode && document != nullptr && BootIDOf(document->GetProductID()) == deviceInfo.deviceID)
        return document->GetProductID();
    return deviceInfo.deviceID;
}
