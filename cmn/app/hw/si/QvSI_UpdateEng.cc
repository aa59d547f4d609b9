#include "QvSI_UpdateEng.h"

#include "ImageArchive.h"
#include "QvSIProgressGlue.h"
#include "QvSISvcGlue.h"
#include "UpdateEngine.h"

#include "QvDeviceCodes.h"
#include "QvDeviceIds.h"
#include "QvHWUpdateCodes.h"
#include "QvScopeExit.h"
#include "QvTrace.h"
#include "itf/QvDriverMsgItf.h"
#include "usb/QvUSBDevice.h"

#include <cstdio>

namespace {

// A result code thrown as it stands (ValidateArchive's).
struct ThrownResult {
    QvResult code;
};

struct FileFilterRow {
    u32 first;
    u32 last;
    const char* description;
    const char* extension;
};

constexpr FileFilterRow kFileFilters[] = {
    {0x80009, 0x80009, "Hushbox QB6 Flash Files", "b6f"},
    {0x8000E, 0x8000E, "QB6 Flash Files", "b6f"},
    {0xC0000, 0xC0002, "KEL J4 Flash Files", "j4f"},
    {0x140002, 0x140002, "KEL Sorn500 Flash Files", "kzf"},
    {0x140003, 0x140003, "KEL Sorn Flash Files", "kzf"},
    {0x140004, 0x140004, "KEL Sorn Pro Flash Files", "kzf"},
    {0x140005, 0x140005, "KEL Sorn500 Second Edition Flash Files", "kzf"},
    {0x140006, 0x140006, "KEL Sorn Pro Second Edition Flash Files", "kzf"},
};

// The engine's result for a library code carried by an exception.
QvResult ResultOfLibraryCode(i32 code)
{
    switch (u32(code)) {
    case 0x80000001u: return kQvSIErrNoSession;
    case 0x80000002u: return kQvErrNotImplemented;
    case 0x80000003u: return kQvHWErrOtherDevice;
    case 0x80000004u:
    case 0x80000005u: return kQvHWErrNoAnswer;
    case 0x80000006u: return kQvDevErrIOFailed;
    case 0x80000007u: return kQvErrOutOfMemory;
    case 0x80000008u: return kQvDevErrReportNotSent;
    default: return code < 0 ? kQvErrFailure : kQvOK;
    }
}

}  // namespace

QvSI_UpdateEng::QvSI_UpdateEng(QvUSBDevice* usbDeviceIn) : QvHWUpdateEngine(false), usbDevice(usbDeviceIn) {}

QvSI_UpdateEng::~QvSI_UpdateEng()
{
    WaitForUpdateThread();
    static_cast<void>(Close());  // nothing to report from a destructor
}

QvResult QvSI_UpdateEng::Open(u32 forcedDeviceID)
{
    static_cast<void>(Close());  // an open interface is replaced
    if (usbDevice == nullptr || !usbDevice->IsInterfaceSupported(QvUSBDevice::kItfDriverMsg))
        return kQvDevErrNoDevice;
    QvDeviceItf* itf = nullptr;
    const QvResult queried = usbDevice->QueryInterface(QvUSBDevice::kItfDriverMsg, &itf);
    if (QvFailed(queried))
        return queried;
    if (itf == nullptr)
        return kQvDevErrNoDevice;
    const QvResult opened = itf->Open();
    if (QvFailed(opened)) {
        itf->Release();
        return opened;
    }
    messages = static_cast<QvDriverMsgItf*>(itf);
    Detect(0, forcedDeviceID);
    return opened;
}

QvResult QvSI_UpdateEng::Close()
{
    if (messages == nullptr)
        return kQvOK;
    const QvResult closed = messages->Close();
    messages->Release();
    messages = nullptr;
    return closed;
}

u32 QvSI_UpdateEng::MappedDeviceID() const
{
    return usbDevice != nullptr ? USBID_To_MIDIID(usbDevice->info.productId) : kUnknownDevice;
}

void QvSI_UpdateEng::Detect(u32, u32 forcedDeviceID)
{
    deviceInfo.flags = 0;
    deviceInfo.version = 0;
    deviceInfo.detectResult = usbDevice != nullptr ? kQvOK : kQvDevErrNoDevice;
    deviceInfo.deviceID = forcedDeviceID != kUnknownDevice ? forcedDeviceID : MappedDeviceID();
}

bool QvSI_UpdateEng::IsSupportedDevice(u32)
{
    return true;
}

void QvSI_UpdateEng::GetFileFilter(QvStringEx& description, QvStringEx& extension)
{
    for (const FileFilterRow& row : kFileFilters) {
        if (deviceInfo.deviceID >= row.first && deviceInfo.deviceID <= row.last) {
            description = row.description;
            extension = row.extension;
            return;
        }
    }
    description = "";
    extension = "";
}

QvResult QvSI_UpdateEng::ValidateArchive(const QvUUE::ImageArchive&)
{
    return kQvOK;
}

QvResult QvSI_UpdateEng::DoUpdate()
{
    if (messages == nullptr)
        return kQvDevErrNoDevice;
    const u32 options = GetOptions();
    // The stored-tone steps come before the firmware; NOCODE writes none.
    if ((options & QvHWUPDATEOPTION_NOCODE) != 0)
        return kQvOK;
    try {
        return RunSIUpdate(options);
    } catch (...) {
        std::string text;
        const QvResult result = ResultOfCurrentException(text);
        char line[512];
        std::snprintf(line, sizeof line, "SI update failed: %s (0x%08X)\n", text.c_str(), unsigned(result));
        _Trace(line, 2);
        return result;
    }
}

QvResult QvSI_UpdateEng::ResultOfCurrentException(std::string& text)
{
    try {
        throw;
    } catch (const QvUUE::DeviceException& error) {
        text = error.what();
        return kQvDevErrIOFailed;
    } catch (const QvUUE::UpdateException& error) {
        text = error.what();
        return ResultOfLibraryCode(error.Code());
    } catch (const QvUUE::UUEResultEx& error) {
        text = error.what();
        return ResultOfLibraryCode(error.Result().code);
    } catch (const std::exception& error) {
        text = error.what();
        return kQvErrFailure;
    } catch (const ThrownResult& thrown) {
        text = "archive refused";
        return thrown.code;
    } catch (...) {
        text = "unknown exception";
        return kQvErrFailure;
    }
}

QvResult QvSI_UpdateEng::RunSIUpdate(u32 options)
{
    const QvDocFlash* document = FlashDocument();
    IQvFile* image = document != nullptr ? document->GetImageFile() : nullptr;
    if (image == nullptr)
        return kQvFileErrNotFound;
    const QvResult opened = image->Open(true, 0, false, false);
    if (QvFailed(opened))
        return opened;
    const QvScopeExit closeImage([image] { static_cast<void>(image->Close()); });

    QvSISvcGlue service(*messages);
    QvSIProgressGlue progress([this](u32 percent) { ReportProgress(QvHWUPDATESTAGE_WRITING, percent); });
    InStreamGlue in(*image);
    QvUUE::ImageArchive archive;
    archive.Read(in);
    const QvResult validated = ValidateArchive(archive);
    if (QvFailed(validated))
        throw ThrownResult{validated};
    QvUUE::SessionOptions session;
    session.allowOlder = 1;
    session.includeClass7 = (options & QvHWUPDATEOPTION_KEEPPATCHES) == 0 ? 1 : 0;
    const QvUUE::UUEResult result = QvUUE::RunUpdate(archive, service, kHostAddress, session, progress);
    if (result.Failed())
        throw QvUUE::UUEResultEx(result);
    return kQvOK;
}
