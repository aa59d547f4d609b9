// Server firmware access (the server's FIRM SKRU request, the client's "ack",
// the access the server then drives, its end and the FIRM SKRD report) and
// the firmware requests TNDR GTFW, FIRM GETL and FIRM GETV.
#include "QvNetwork.h"
#include "QvScopeExit.h"
#include "QvSemaphoreHold.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"

#include <new>
#include <string>

namespace {

// Below this estimate a conversation reports no progress.
constexpr u32 kMinProgressBytes = 24;

// The hump result byte of FIRM SKRD: what failed during the access.
u8 FailureReport(QvResult deviceError)
{
    if (deviceError == kQvTolvexErrDeviceRead)
        return 1;
    // Everything that is neither a read nor a write failure is reported as 3,
    // kQvTolvexErrDeviceLock for instance.
    return deviceError == kQvTolvexErrDeviceWrite ? 2 : 3;
}

// Copies the full data length, so NUL bytes inside the attribute are kept; an absent attribute
// gives an empty string.
std::string Bytes(const QvTolvexAttrib* attribute)
{
    if (attribute == nullptr || attribute->GetData() == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(attribute->GetData()), attribute->GetDataLength());
}

}  // namespace

bool QvTolvexSystem::InitAccessEvents()
{
    // Stops at the first event that fails to initialise, leaving those after it untouched.
    return authenticationDone.Init(true, nullptr, false) && firmwareAccessRequested.Init(true, nullptr, false) &&
           firmwareAccessDone.Init(true, nullptr, false);
}

// A negative ms waits without limit. The outputs are written only on success, and the event is not
// reset here; TNDRUpdateFirmware does that when it queues a new query.
QvResult QvTolvexSystem::WaitForServerFirmwareAccessRequest(i32 ms, u32& operation, QvStringEx& notice)
{
    if (!firmwareAccessRequested.Wait(ms < 0 ? QvClock::kForever : static_cast<u32>(ms)))
        return kQvTolvexErrNoAccessRequest;
    // FirmAccessReqFunc writes both values under this mutex, so the operation and the notice
    // copied here belong to the same request.
    std::lock_guard<std::mutex> hold(accessRequestMutex);
    operation = requestedOperation;
    notice = requestedNotice;
    return kQvOK;
}

// Starts an access by queueing the "ack" hump. On success the firmware access lock and the device
// lock stay held after the return, and EndFirmwareAccess gives them back when the request ends.
QvResult QvTolvexSystem::AllowServerFirmwareAccess(FirmwareAccessProgress progress, void* context)
{
    if (AuthInProgress())
        return kQvTolvexErrAuthInProgress;
    IQvTolvexClientStelkoHW* device = hardware.load();
    if (device == nullptr || !device->TolvexIsHWPresent())
        return kQvTolvexErrNoDevice;
    if (network == nullptr || network->IsOffline())
        return kQvNetErrOffline;
    if (!TakeRequestLock())
        return kQvTolvexErrAuthInProgress;
    // The session lock covers just the setup and queueing; it is released on every return below,
    // success included.
    const QvScopeExit releaseSession([this] { static_cast<void>(sessionLock.ReleaseSem()); });
    if (!firmwareAccessLock.TryWaitSem(0)) {
        _Trace("Attempting double firmware access! You already got one going....\n", 2);
        return kQvTolvexErrSecondOperation;
    }
    // Has to come before the request is queued, or WaitServerFirmwareAccess could take the end of
    // an earlier access for the end of this one.
    static_cast<void>(firmwareAccessDone.Reset());
    // This state is complete before QueueRequest runs, because the callback that reads it may come
    // as soon as the request is queued.
    firmwareAccessActive = true;
    firmwareAccessResult = kQvTolvexErrNoResult;
    firmwareAccessDeviceError = kQvOK;
    firmwareAccessProgress = progress;
    firmwareAccessContext = context;
    // Holds the error of the step about to be tried: the device lock first, then memory, then
    // whatever QueueRequest answers.
    QvResult failure = kQvTolvexErrDeviceLock;
    if (device->TolvexLockHW(kDeviceLockMs)) {
        failure = kQvErrOutOfMemory;
        auto* hump = new (std::nothrow)
            QvTolvexHump(appId, appVersion, QvTOLVEXTAG("FIRM"), QvTOLVEXTAG("SKRU"), tolvexVersion);
        if (hump != nullptr && hump->AddAttribute(QvTOLVEXTAG("TEXT"), reinterpret_cast<const u8*>("ack"), 3)) {
            failure = QueueRequest(kReqServerFirmwareAccess, FirmAccessTolvexCallback, this, hump);
            // From here the queue has the hump; it is deleted below only when it was not queued.
            if (QvSucceeded(failure))
                return kQvOK;
        }
        delete hump;
        device->TolvexUnlockHW();
    }
    firmwareAccessDeviceError = failure;
    // With this flag cleared, a later WaitServerFirmwareAccess answers kQvTolvexErrNoResult at
    // once instead of waiting for an access that never began.
    firmwareAccessActive = false;
    firmwareAccessProgress = nullptr;
    firmwareAccessContext = nullptr;
    static_cast<void>(firmwareAccessLock.ReleaseSem());
    static_cast<void>(firmwareAccessDone.Fire());
    return failure;
}

// Called for progress as well as for the end: a result other than kProgress is final and ends the
// access.
void QvTolvexSystem::FirmAccessTolvexCallback(i32 result, TOLVEXREQUEST* request, void* context)
{
    auto* session = static_cast<QvTolvexSystem*>(context);
    if (result != kProgress) {
        session->EndFirmwareAccess(result);
        return;
    }
    FirmwareAccessProgress progress = session->firmwareAccessProgress.load();
    // An estimate of 24 bytes or less is ignored, which also keeps the division below away from
    // zero.
    if (request == nullptr || request->bytesExpected <= kMinProgressBytes || progress == nullptr)
        return;
    // The fraction is dropped: 50 of 75 bytes gives 66.
    const double percent = double(request->bytesDone) * 100.0 / double(request->bytesExpected);
    progress(percent > 0 ? static_cast<u32>(percent) : 0, session->firmwareAccessContext.load());
}

// Ends what AllowServerFirmwareAccess began. firmwareAccessActive stays set, so that
// WaitServerFirmwareAccess can still collect the result.
void QvTolvexSystem::EndFirmwareAccess(QvResult result)
{
    if (QvFailed(result))
        _Trace("Firmware access failed.\n", 2);
    else
        _Trace("Firmware access successful.\n", 1);
    // Stored before the event fires, since the waiting thread reads it as soon as it wakes.
    firmwareAccessResult = result;
    if (IQvTolvexClientStelkoHW* device = hardware.load())
        device->TolvexUnlockHW();
    // Both locks are given back before the event fires, so a woken caller can start another access
    // without finding this one still holding them.
    static_cast<void>(firmwareAccessLock.ReleaseSem());
    static_cast<void>(firmwareAccessDone.Fire());
}

// Collects the result of one access, and tells the server when the device failed. The flag is
// cleared on the way, so a second call without a new access gets kQvTolvexErrNoResult.
QvResult QvTolvexSystem::WaitServerFirmwareAccess(bool)
{
    if (!firmwareAccessActive)
        return kQvTolvexErrNoResult;
    // Waits in slices of kWaitSliceMs, and after each slice without an end lets the listener know
    // that the wait goes on.
    while (!firmwareAccessDone.Wait(kWaitSliceMs))
        if (IQvTolvexClientApp* app = listener.load())
            app->TolvexWaiting();
    firmwareAccessActive = false;
    firmwareAccessProgress = nullptr;
    firmwareAccessContext = nullptr;
    const QvResult deviceError = firmwareAccessDeviceError.load();
    QvResult result = firmwareAccessResult.load();
    if (QvFailed(deviceError)) {
        // The report needs the session lock like other requests. When it can't be had, the report
        // is dropped with a trace and the caller still gets the device's error.
        if (TakeRequestLock()) {
            const QvScopeExit releaseSession([this] { static_cast<void>(sessionLock.ReleaseSem()); });
            auto* hump = new (std::nothrow)
                QvTolvexHump(appId, appVersion, QvTOLVEXTAG("FIRM"), QvTOLVEXTAG("SKRD"), tolvexVersion);
            if (hump != nullptr) {
                hump->SetResultCode(FailureReport(deviceError));
                // Queued without callback or context, so its outcome is not passed on; a hump the
                // queue refused is still owned here.
                if (QvFailed(QueueRequest(kReqFirmwareAccessFailed, nullptr, nullptr, hump)))
                    delete hump;
            }
        } else {
            _Trace("Firmware access failure not reported: an authentication runs.\n", 2);
        }
        // The device's failure is the caller's answer: a failed read is
        // answered to the server, which may end the conversation normally,
        // and a failed write ends it with the device's own code; either way
        // the caller learns what FIRM SKRD tells the server.
        result = deviceError;
    }
    return result;
}

// Serves both FIRM GETL and FIRM GETV; it stores nothing from the hump.
QvResult QvTolvexSystem::FirmGetLatestFunc(const QvTolvexHump& hump)
{
    return MappedResult(hump);
}

QvResult QvTolvexSystem::GetFirmwareFunc(const QvTolvexHump& hump)
{
    return MappedResult(hump);
}

// Passes the server's request on in three steps: the notice goes into the head request, the
// listener is told, and then the request is stored and the event fired for
// WaitForServerFirmwareAccessRequest.
QvResult QvTolvexSystem::FirmAccessReqFunc(const QvTolvexHump& hump)
{
    // Only a whole 32-bit OPER counts; a shorter one is absent.
    const QvTolvexAttrib* oper = hump.GetAttributeByName(QvTOLVEXTAG("OPER"));
    const u32 operation = oper != nullptr && oper->GetDataLength() == 4 ? oper->GetDataUint32() : 0;
    const std::string notice = Bytes(hump.GetAttributeByName(QvTOLVEXTAG("NTFY")));
    {
        // The queue lock ends with this block, so the listener below is not called while it is
        // held.
        QvSemaphoreHold hold(queueLock);
        if (queue != nullptr)
            static_cast<void>(queue->buffer2.AddData(notice.data(), notice.size()));
    }
    if (IQvTolvexClientApp* app = listener.load())
        app->TolvexFirmwareAccessRequest(operation, notice.c_str());
    {
        std::lock_guard<std::mutex> hold(accessRequestMutex);
        requestedOperation = operation;
        requestedNotice = notice.c_str();
        // Counts stored requests so that TNDRUpdateFirmware can tell whether one arrived while its
        // query was being queued.
        ++accessRequestsStored;
        // Fired under the mutex so that the count and the event change together; otherwise
        // TNDRUpdateFirmware could reset the event between the two and an older request would then
        // look new.
        static_cast<void>(firmwareAccessRequested.Fire());
    }
    return MappedResult(hump);
}

QvResult QvTolvexSystem::FirmAccessDoneFunc(const QvTolvexHump& hump)
{
    // The same code goes to the listener and back to the caller. No lock is released here; that
    // happens in EndFirmwareAccess.
    const QvResult code = MappedResult(hump);
    if (IQvTolvexClientApp* app = listener.load())
        app->TolvexFirmwareAccessDone(code);
    return code;
}

// Builds four characters: the top byte, the next two half-bytes, then the build or the letter.
// 0x02130000 gives "2130", 0x02130C00 gives "213c" (build 12) and 0x02130062 gives "213b".
QvStringEx QvTolvexSystem::FirmwareQueryVersionText(QvVersion version)
{
    const u32 packed = version.GetVersion();
    const u32 build = (packed >> 8) & 0xFF;
    const char letter = static_cast<char>(packed & 0xFF);
    char text[5] = {static_cast<char>('0' + (packed >> 24)), static_cast<char>('0' + ((packed >> 20) & 0xF)),
                    static_cast<char>('0' + ((packed >> 16) & 0xF)), '0', 0};
    // A build other than 0 wins over the letter; with neither, the last character stays '0'.
    // Builds 10 to 35 become 'a' to 'z'.
    if (build != 0)
        text[3] = static_cast<char>(build <= 9 ? '0' + build : 'a' + (build - 10));
    else if (letter != 0)
        text[3] = letter;  // stored lower-case
    return QvStringEx(text);
}

// Takes over the hump in every case: it is queued or deleted here, so callers must not touch it
// after the call.
QvResult QvTolvexSystem::QueueFirmwareRequest(REQTYPE type, QvTolvexHump* hump, REQUESTCALLBACK callback,
                                              void* context)
{
    if (!TakeRequestLock()) {
        delete hump;
        return kQvTolvexErrAuthInProgress;
    }
    const QvScopeExit releaseSession([this] { static_cast<void>(sessionLock.ReleaseSem()); });
    const QvResult queued = QueueRequest(type, callback, context, hump);
    if (QvFailed(queued))
        delete hump;
    return queued;
}

QvResult QvTolvexSystem::TNDRUpdateFirmware(QvVersion version, REQUESTCALLBACK callback, void* context)
{
    auto* hump = new (std::nothrow)
        QvTolvexHump(appId, appVersion, QvTOLVEXTAG("TNDR"), QvTOLVEXTAG("GTFW"), tolvexVersion);
    const QvStringEx text = FirmwareQueryVersionText(version);
    if (hump == nullptr || !hump->AddAttribute(QvTOLVEXTAG("FWVR"), text, text.LengthBytes())) {
        delete hump;
        return kQvErrOutOfMemory;
    }
    // A refused query keeps the stored request. A queued one makes the next
    // FIRM SKRU the request to wait for; one that came while the query was
    // being queued may already be its answer and stays.
    u64 storedBefore = 0;
    {
        std::lock_guard<std::mutex> hold(accessRequestMutex);
        // If the count is 4 here and still 4 after queueing, the event is reset; if it has become
        // 5, the new request keeps the event fired.
        storedBefore = accessRequestsStored;
    }
    const QvResult queued = QueueFirmwareRequest(kReqFirmwareQuery, hump, callback, context);
    if (QvSucceeded(queued)) {
        std::lock_guard<std::mutex> hold(accessRequestMutex);
        if (accessRequestsStored == storedBefore)
            static_cast<void>(firmwareAccessRequested.Reset());
    }
    return queued;
}

QvResult QvTolvexSystem::UpdateFirmware(const FirmwareUpdateFlags& flags, const QvStringEx& logPath,
                                        REQUESTCALLBACK callback, void* context)
{
    // The empty version is not used, because false makes QueueFirmwareUpdate read the version from
    // the device and send GETL.
    return QueueFirmwareUpdate(false, QvStringEx(), flags, logPath, callback, context);
}

QvResult QvTolvexSystem::UpdateFirmwareByVer(const QvStringEx& version, const FirmwareUpdateFlags& flags,
                                             const QvStringEx& logPath, REQUESTCALLBACK callback, void* context)
{
    return QueueFirmwareUpdate(true, version, flags, logPath, callback, context);
}

// Shared by both update calls. It checks the device, builds a GETV or GETL hump with serial and
// version, and queues it. On success the log stays open until NoteFirmwareUpdateEnd closes it.
QvResult QvTolvexSystem::QueueFirmwareUpdate(bool byVersion, const QvStringEx& givenVersion,
                                             const FirmwareUpdateFlags& flags, const QvStringEx& logPath,
                                             REQUESTCALLBACK callback, void* context)
{
    IQvTolvexClientStelkoHW* device = hardware.load();
    if (device == nullptr)
        return kQvTolvexErrNoDevice;
    if ((flags.log || flags.writesDisabled) && !logPath.IsEmpty())
        static_cast<void>(firmwareLog.Start(logPath, flags.writesDisabled, flags.logData));
    // Each refusal ends the log it started.
    auto refuse = [this](QvResult error, const char* line) {
        // A null line closes the log without a last message.
        if (line != nullptr)
            static_cast<void>(firmwareLog.WriteMsg(line));
        firmwareLog.Close();
        return error;
    };
    // A serial of 0 counts as a failed read, so it is refused before the validity check.
    const u32 serial = device->TolvexGetHWESN();
    if (serial == 0) {
        _Trace("Error getting barcode.\n", 2);
        return refuse(kQvTolvexErrDeviceRead, nullptr);
    }
    if (!device->TolvexHWHasValidESN())
        return refuse(kQvTolvexErrInvalidSerial, byVersion ? "Invalid ESN for firmware update. Exiting.\n"
                                                : "ESN is not valid for firmware update. Exiting.\n");
    const QvStringEx version = byVersion ? givenVersion : DeviceVersionText(device->TolvexGetHWVersion());
    if (version.IsEmpty())
        return refuse(kQvTolvexErrNoVersion, "Hardware does not seem to be present. Exiting.\n");
    deviceFlavour = flags.deviceFlavour;
    // The device flavour replaces the application tag and both versions together, so the hump
    // never mixes the two identities.
    auto* hump = new (std::nothrow) QvTolvexHump(
        flags.deviceFlavour ? QvTOLVEXTAG("CWTI") : appId, flags.deviceFlavour ? kDeviceAppVersion : appVersion,
        QvTOLVEXTAG("FIRM"), QvTOLVEXTAG(byVersion ? "GETV" : "GETL"),
        flags.deviceFlavour ? kDeviceTolvexVersion : tolvexVersion);
    if (hump == nullptr || !hump->AddAttribute(QvTOLVEXTAG("BARC"), serial) ||
        !hump->AddAttribute(QvTOLVEXTAG("FWVR"), version, version.LengthBytes())) {
        delete hump;
        return refuse(kQvErrOutOfMemory, nullptr);
    }
    const QvResult queued = QueueFirmwareRequest(kReqFirmwareUpdate, hump, callback, context);
    // QueueFirmwareRequest has already deleted the hump, so only the log is left to close.
    if (QvFailed(queued))
        return refuse(queued, byVersion ? "Couldn't queue request for firmware update. Exiting.\n"
                                        : "Could not queue request for firmware update. Exiting.\n");
    return kQvOK;
}

void QvTolvexSystem::NoteFirmwareUpdateEnd(const TOLVEXREQUEST* record, QvResult result)
{
    // A request continued by a successor has not ended: its log goes on.
    if (record->type != kReqFirmwareUpdate || record->successor != nullptr)
        return;
    // Written for success and failure alike, with the result in hex.
    static_cast<void>(
        firmwareLog.WriteMsg(QvStringEx("Firmware update completed - ").AppendHex(static_cast<u32>(result)) + "\n"));
    firmwareLog.Close();
}
