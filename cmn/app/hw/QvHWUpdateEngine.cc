#include "QvHWUpdateEngine.h"

#include "QvClock.h"
#include "QvDocFileType.h"
#include "QvHWUpdateCodes.h"
#include "QvScopeExit.h"
#include "QvTrace.h"
#include "QvUsbVendorId.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

namespace {

// The engine whose update runs on this thread; null on other threads.
thread_local const QvHWUpdateEngine* engineOfThisThread = nullptr;

}  // namespace

QvHWUpdateEngine::QvHWUpdateEngine(bool allowOtherDevice) : allowOtherDevice(allowOtherDevice)
{
    // Initialising a fresh event fails only when the system refuses a
    // condition variable (pthread_cond_init with the monotonic clock), which
    // Linux never does for a process-private one.
    static_cast<void>(deviceArrived.InitManualReset());
    static_cast<void>(startReturning.InitManualReset());
    static_cast<void>(threadReturned.InitManualReset());
}

QvHWUpdateEngine::~QvHWUpdateEngine()
{
    WaitForUpdateThread();
}

QvResult QvHWUpdateEngine::GetInnerResult()
{
    return kQvOK;
}

bool QvHWUpdateEngine::RequiresPresetUpdate(u32 /*deviceID*/, u32 /*deviceVersion*/)
{
    return false;
}

QvResult QvHWUpdateEngine::LoadFlashFile(const QvStringEx& path)
{
    auto loaded = std::make_unique<QvDocFlash>(QvDocFlash::kAnyProduct, QvVersion(0), QvDocFlash::kCompressionNone);
    const QvResult result = loaded->Load(path);
    if (QvFailed(result))
        return result;
    if (loaded->GetImageFile() == nullptr)
        return kQvDocErrBadFile;
    flashDocument = std::move(loaded);
    return result;
}

QvResult QvHWUpdateEngine::StartUpdate(u32 newOptions, ConfirmCallback confirm, void* confirmContext,
                                       ProgressCallback progress, void* newProgressContext)
{
    // The wait below would wait for its own return.
    if (engineOfThisThread == this)
        return kQvHWErrThreadStart;
    // The previous update thread may still read what is stored here.
    WaitForUpdateThread();
    options = newOptions;
    if ((deviceInfo.flags & kDeviceInBootCode) != 0)
        _Trace("Updating device running in boot code.\n", 1);
    progressCallback = progress;
    progressContext = newProgressContext;

    if ((options & QvHWUPDATEOPTION_NODETECT) == 0 && (deviceInfo.flags & kDeviceForcedNoAnswer) == 0) {
        Detect(kStartDetectMs, kUnknownDevice);
        if (QvFailed(deviceInfo.detectResult))
            return kQvHWErrNotDetected;
    }
    if ((deviceInfo.flags & kDeviceThroughServer) == 0 && (options & QvHWUPDATEOPTION_NOCODE) == 0) {
        const QvResult checked = CheckFileAndAsk(confirm, confirmContext);
        if (QvFailed(checked))
            return checked;
    }
    if (confirm != nullptr && (options & QvHWUPDATEOPTION_SILENT) == 0 &&
        !confirm(kQuestionStartUpdate, confirmContext))
        return kQvErrCancelled;

    static_cast<void>(threadReturned.Reset());
    static_cast<void>(startReturning.Reset());
    updateThread = std::make_unique<QvThread>(&QvHWUpdateEngine::UpdateThreadEntry, this);
    if (QvFailed(updateThread->Start())) {
        updateThread.reset();
        return kQvHWErrThreadStart;
    }
    // The update may end, and its owner delete the engine, as soon as this
    // fires: nothing here touches the engine after it.
    static_cast<void>(startReturning.Fire());
    return 1;
}

QvResult QvHWUpdateEngine::CheckFileAndAsk(ConfirmCallback confirm, void* confirmContext) const
{
    if (!flashDocument)
        return kQvHWErrNoFlashFile;
    const u32 fileProduct = flashDocument->GetProductID();
    // A file made for any device (product id all bits set) suits every device.
    const u32 deviceID = FileCheckDeviceID();
    const bool otherDevice =
        deviceID != kUnknownDevice && fileProduct != QvDocFlash::kAnyProduct && fileProduct != deviceID;
    if (otherDevice && !allowOtherDevice)
        return kQvHWErrOtherDevice;
    const bool olderFile = flashDocument->GetVersion().GetVersion() < deviceInfo.version;
    if (confirm != nullptr && olderFile && (options & QvHWUPDATEOPTION_SILENT) == 0 &&
        (deviceInfo.flags & kDeviceInBootCode) == 0 && !confirm(kQuestionOlderFile, confirmContext))
        return kQvErrCancelled;
    return kQvOK;
}

i32 QvHWUpdateEngine::UpdateThreadEntry(void* engine)
{
    static_cast<QvHWUpdateEngine*>(engine)->RunUpdate();
    return 0;
}

void QvHWUpdateEngine::RunUpdate()
{
    engineOfThisThread = this;
    static_cast<void>(startReturning.Wait(QvClock::kForever));
    QvResult result = GuardedDoUpdate();
    if (QvSucceeded(result) && (options & QvHWUPDATEOPTION_AUTOREBOOT) != 0 && progressCallback != nullptr)
        WaitForDeviceReturn();
    // A final report of 2 would read as a progress report and the job would
    // never end.
    if (result == QvHWUPDATE_PROGRESS) {
        _Trace("Update engine: DoUpdate answered 2; reported as 0\n", 1);
        result = kQvOK;
    }
    if (progressCallback != nullptr)
        progressCallback(this, result, QvFailed(result) ? 1 : 0, QvFailed(result) ? 0 : 100, progressContext);
    // The owner may delete the engine from here on; the destructor waits for
    // this before it touches anything.
    static_cast<void>(threadReturned.Fire());
}

QvResult QvHWUpdateEngine::GuardedDoUpdate()
{
    try {
        return DoUpdate();
    } catch (const std::bad_alloc&) {
        _Trace("Update engine: DoUpdate threw\n", 2);
        return kQvErrOutOfMemory;
    } catch (...) {
        _Trace("Update engine: DoUpdate threw\n", 2);
        return kQvErrFailure;
    }
}

void QvHWUpdateEngine::WaitForDeviceReturn()
{
    // Reset before the report, so that an arrival the report's receiver
    // brings about is never lost.
    static_cast<void>(deviceArrived.Reset());
    QvUSBDeviceManager* usbDevices = PzDevice::GetUSBDeviceManager();
    const u32 registration = usbDevices->RegisterCallback(USBDeviceCallback, this);
    ReportProgress(QvHWUPDATESTAGE_REINITIALIZING, 100);
    if (!deviceArrived.Wait(kRebootWaitMs))
        _Trace("Device did not come back on USB within 10 s.\n", 1);
    // Returns only when no call of it runs any more: nothing reaches the
    // engine once the final report may have deleted it.
    usbDevices->UnregisterCallback(registration);
}

void QvHWUpdateEngine::USBDeviceCallback(QvUSBDevice* device, bool added, void* engine)
{
    if (added && device != nullptr)
        static_cast<QvHWUpdateEngine*>(engine)->OnUSBDeviceAdded(device->info.vendorId);
}

void QvHWUpdateEngine::OnUSBDeviceAdded(u16 vendorID)
{
    if (vendorID == QvUSB_VENDOR_ID)
        static_cast<void>(deviceArrived.Fire());
}

void QvHWUpdateEngine::ReportProgress(u32 stage, u32 percent)
{
    if (progressCallback != nullptr)
        progressCallback(this, QvHWUPDATE_PROGRESS, stage, percent, progressContext);
}

void QvHWUpdateEngine::WaitForUpdateThread()
{
    if (!updateThread)
        return;
    // QvThread gives up on a thread after a bound; this one may still be in
    // DoUpdate, and it uses the engine until it has fired the event.
    static_cast<void>(threadReturned.Wait(QvClock::kForever));
    updateThread.reset();
}

QvHWUpdateEngine::DEVICE_INFO QvHWUpdateEngine::GetDeviceInfo(u32 timeoutMs, bool redetect)
{
    if (redetect || deviceInfo.deviceID == kUnknownDevice)
        Detect(timeoutMs, kUnknownDevice);
    return deviceInfo;
}

QvResult QvHWUpdateEngine::OpenImage(IQvFile*& image) const
{
    if (!flashDocument)
        return kQvErrInvalidParameter;
    image = flashDocument->GetImageFile();
    if (image == nullptr)
        return kQvErrFailure;
    return image->Open(true, 0, false, false);
}

QvResult QvHWUpdateEngine::CheckFlashBlock(const QvDocFlash::DINF_CK& record) const
{
    IQvFile* image = nullptr;
    const QvResult result = OpenImage(image);
    if (QvFailed(result))
        return result;
    const QvScopeExit closeImage([image] { static_cast<void>(image->Close()); });
    return CheckBlockInImage(*image, record);
}

QvResult QvHWUpdateEngine::CheckBlockInImage(IQvFile& image, const QvDocFlash::DINF_CK& record)
{
    i64 size = 0;
    const QvResult result = image.GetSize(size);
    if (QvFailed(result))
        return result;
    // The record comes from a downloaded file: it must lie inside the payload.
    if (u64(record.offset) + u64(record.length) > u64(size)) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "Flash block record (offset 0x%X, length 0x%X) reaches past the payload's %lld bytes\n",
                      unsigned(record.offset), unsigned(record.length), static_cast<long long>(size));
        _Trace(line, 2);
        return kQvHWErrCorruptFile;
    }
    return kQvOK;
}

QvResult QvHWUpdateEngine::ReadFlashBlock(const QvDocFlash::DINF_CK& record, void* buffer) const
{
    IQvFile* image = nullptr;
    QvResult result = OpenImage(image);
    if (QvFailed(result))
        return result;
    const QvScopeExit closeImage([image] { static_cast<void>(image->Close()); });
    result = CheckBlockInImage(*image, record);
    if (QvFailed(result))
        return result;
    result = image->SetPosition(record.offset, IQvFile::QvFILE_SEEK_START);
    if (QvFailed(result))
        return result;
    if (image->Read(buffer, record.length) != record.length) {
        const QvResult error = image->GetLastRWError();
        return QvFailed(error) ? error : kQvErrFailure;
    }
    return kQvOK;
}

QvResult QvHWUpdateEngine::ReadFlashImage(std::vector<u8>& bytes) const
{
    IQvFile* image = nullptr;
    QvResult result = OpenImage(image);
    if (QvFailed(result))
        return result;
    const QvScopeExit closeImage([image] { static_cast<void>(image->Close()); });
    i64 size = 0;
    result = image->GetSize(size);
    if (QvFailed(result))
        return result;
    if (size < 0 || u64(size) > SIZE_MAX)
        return kQvErrOutOfMemory;
    result = image->SetPosition(0, IQvFile::QvFILE_SEEK_START);
    if (QvFailed(result))
        return result;
    std::vector<u8> read;
    try {
        read.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        return kQvErrOutOfMemory;
    }
    if (image->Read(read.data(), read.size()) != read.size()) {
        const QvResult error = image->GetLastRWError();
        return QvFailed(error) ? error : kQvErrFailure;
    }
    bytes = std::move(read);
    return kQvOK;
}

namespace {

// A version of the loaded file, and its text when asked for; 0 and "" without
// a file.
u32 FileVersion(const QvDocFlash* document, u32 packed, char* text)
{
    if (document == nullptr) {
        if (text != nullptr)
            text[0] = '\0';
        return 0;
    }
    return QvVersion(packed).GetVersion(text, 0);
}

}  // namespace

u32 QvHWUpdateEngine::GetFileVersion(char* text) const
{
    const QvDocFlash* document = flashDocument.get();
    return FileVersion(document, document ? document->GetVersion().GetVersion() : 0, text);
}

u32 QvHWUpdateEngine::GetFilePresetVersion(char* text) const
{
    const QvDocFlash* document = flashDocument.get();
    return FileVersion(document, document ? document->GetPresetVersion() : 0, text);
}

QvStringEx QvHWUpdateEngine::GetFilePath() const
{
    return flashDocument ? flashDocument->GetPathName() : QvStringEx();
}
