/*
 * Lets the update engine write an image file to the device through its hardware object. DoUpdate
 * takes the image from the flash document and hands it to UpdateFirmware together with a static
 * callback and this engine as context. That callback turns each phase into a stage and reports it
 * while UpdateFirmware is still running.
 */
#include "QvHWUpdateEngineSeaTandrel.h"

#include "IQvFile.h"
#include "QvDeviceCodes.h"
#include "QvSeaTandrelHW.h"

QvHWUpdateEngineSeaTandrel::QvHWUpdateEngineSeaTandrel(QvSeaTandrelHW* hardwareIn)
    : QvHWUsbPartEngine(hardwareIn, {"Lyrant USB Firmware Files", "luf"})
{
}

QvHWUpdateEngineSeaTandrel::~QvHWUpdateEngineSeaTandrel()
{
    // Has to happen in this destructor: once it ends, virtual calls no longer reach this class's
    // DoUpdate.
    StopAndClose();
}

void QvHWUpdateEngineSeaTandrel::DetectThroughPart(u32)
{
    deviceInfo.deviceID = kDeviceID;
    deviceInfo.version = part->GetVersion(QvSeaTandrelHW::kActiveFirmware, false).GetVersion();
}

bool QvHWUpdateEngineSeaTandrel::IsSupportedDevice(u32 deviceID)
{
    return deviceID == kDeviceID;
}

QvResult QvHWUpdateEngineSeaTandrel::DoUpdate()
{
    if (part == nullptr)
        return kQvDevErrNoDevice;
    const QvDocFlash* document = FlashDocument();
    IQvFile* image = document != nullptr ? document->GetImageFile() : nullptr;
    if (image == nullptr)
        return kQvFileErrOpen;
    return part->UpdateFirmware(*image, &PhaseProgress, this);
}

u32 QvHWUpdateEngineSeaTandrel::StageOfPhase(u32 phase)
{
    switch (phase) {
    case QvSeaTandrelHW::kPhaseStarting: return QvHWUPDATESTAGE_INITIALIZING;
    case QvSeaTandrelHW::kPhaseWriting: return QvHWUPDATESTAGE_WRITINGUSB;
    case QvSeaTandrelHW::kPhaseFinishing: return QvHWUPDATESTAGE_DONE;
    default: return 0xFFFFFFFF;
    }
}

void QvHWUpdateEngineSeaTandrel::PhaseProgress(u32 phase, u32 percent, void* engine)
{
    static_cast<QvHWUpdateEngineSeaTandrel*>(engine)->ReportProgress(StageOfPhase(phase), percent);
}
