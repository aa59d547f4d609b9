/*
 * Writes the USB firmware image through the unit's secure element, starting at address 0. DoUpdate
 * first checks the file's size, then has the base class read the image into memory, and then
 * writes and verifies it piece by piece, reporting after each. The first failure ends the update
 * with that result.
 */
#include "QvHWUpdateEngineTesselLiveUSB.h"

#include "IQvFile.h"
#include "QvDeviceCodes.h"
#include "QvDeviceIds.h"
#include "QvHWUpdateCodes.h"
#include "QvStelkoHW.h"

#include <algorithm>

QvHWUpdateEngineTesselLiveUSB::QvHWUpdateEngineTesselLiveUSB(QvStelkoHW* element)
    : QvHWUsbPartEngine(element, {"KEL Sorn300/400 USB Firmware Files", "usb"})
{
}

QvHWUpdateEngineTesselLiveUSB::~QvHWUpdateEngineTesselLiveUSB()
{
    // Stopped in this destructor, while the object whose DoUpdate the thread may be running is
    // still whole.
    StopAndClose();
}

void QvHWUpdateEngineTesselLiveUSB::DetectThroughPart(u32)
{
    deviceInfo.deviceID = USBID_To_MIDIID(part->ProductId());
    deviceInfo.version = part->GetVersion(false).GetVersion();
}

bool QvHWUpdateEngineTesselLiveUSB::IsSupportedDevice(u32 deviceID)
{
    return deviceID == 0x140000 || deviceID == 0x140001;
}

QvResult QvHWUpdateEngineTesselLiveUSB::DoUpdate()
{
    if (part == nullptr)
        return kQvDevErrNoDevice;
    const QvDocFlash* document = FlashDocument();
    IQvFile* image = document != nullptr ? document->GetImageFile() : nullptr;
    if (image == nullptr)
        return kQvFileErrOpen;
    // The size first: a firmware past the 16-bit addresses would wrap onto
    // its own start, so it is refused before a byte is read or written.
    QvResult result = image->Open(true, 0, false, false);
    if (QvFailed(result))
        return result;
    i64 size = 0;
    result = image->GetSize(size);
    // Closed before the size result is judged, so a failed GetSize does not leave the file open.
    static_cast<void>(image->Close());  // read only: nothing to flush
    if (QvFailed(result))
        return result;
    // Exactly 0x10000 bytes still fit, the last one at address 0xFFFF.
    if (size > i64(kMostFirmwareBytes))
        return kQvHWErrCorruptFile;

    std::vector<u8> payload;
    result = ReadFlashImage(payload);
    if (QvFailed(result))
        return result;
    const u32 total = u32(payload.size());
    u32 written = 0;
    while (written < total) {
        // The last piece may be shorter: 20 bytes go as 8, 8 and 4, reported as 40, 80 and 100
        // percent.
        const u32 piece = std::min(kPieceBytes, total - written);
        u32 count = 0;
        result = part->WriteFirmwareAndVerify(written, payload.data() + written, piece, count, nullptr, nullptr, false);
        if (QvFailed(result))
            return result;
        written += piece;
        ReportProgress(QvHWUPDATESTAGE_WRITINGUSB, u32(u64(written) * 100 / total));
    }
    return kQvOK;
}
