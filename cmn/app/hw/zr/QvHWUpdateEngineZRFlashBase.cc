#include "QvHWUpdateEngineZRFlashBase.h"

#include "QvClock.h"
#include "QvHWUpdateCodes.h"
#include "QvMIDICodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvMIDIFlashBlockWalk.h"
#include "QvScopeExit.h"
#include "QvTrace.h"
#include "QvZRProtocol.h"

#include <cstdio>
#include <string>

namespace {

constexpr u32 kZR = 0x30002;
constexpr u32 kUsbOwnPortFlag = 0x2;

void TraceAddress(const char* what, u32 address)
{
    char line[64];
    std::snprintf(line, sizeof line, "%s0x%X\n", what, unsigned(address));
    _Trace(line, 1);
}

void TraceResult(const char* what, QvResult result)
{
    char line[96];
    std::snprintf(line, sizeof line, "%s0x%08X\n", what, unsigned(result));
    _Trace(line, 2);
}

}  // namespace

QvHWUpdateEngineZRFlashBase::QvHWUpdateEngineZRFlashBase(QvMIDIDeviceIO* link, const QvMIDIFlashTraits& traits)
    : QvHWUpdateEngineMIDI(link, kUnknownDevice, traits)
{
    static_cast<void>(eraseEvent.Init(false, nullptr, false));  // an event without a name does not fail
}

QvHWUpdateEngineZRFlashBase::~QvHWUpdateEngineZRFlashBase()
{
    WaitForUpdateThread();
    if (Link() != nullptr)
        Link()->UnRegisterSysExCallback(&OnEraseReply, kQvMIDIAnyKey, kQvMIDIAnyKey);
}

QvResult QvHWUpdateEngineZRFlashBase::Open(u32 forcedDeviceID)
{
    const QvResult opened = QvHWUpdateEngineMIDI::Open(forcedDeviceID);
    if (QvSucceeded(opened))
        Link()->RegisterSysExCallback(qvzr::kFamilyKey, qvzr::kComplete, &OnEraseReply, &eraseEvent);
    return opened;
}

QvResult QvHWUpdateEngineZRFlashBase::Close()
{
    if (Link() != nullptr)
        Link()->UnRegisterSysExCallback(&OnEraseReply, kQvMIDIAnyKey, kQvMIDIAnyKey);
    return QvHWUpdateEngineMIDI::Close();
}

void QvHWUpdateEngineZRFlashBase::SetTonePaths(const QvStringEx& load, const QvStringEx& save)
{
    loadBundlePath = load;
    saveBundlePath = save;
}

bool QvHWUpdateEngineZRFlashBase::OnEraseReply(QvMIDIDeviceIO*, void* context, u32, u32, u32, u32)
{
    static_cast<void>(static_cast<QvSyncEvent*>(context)->Fire());  // a lost fire shows as the wait's time-out
    return true;
}

bool QvHWUpdateEngineZRFlashBase::OnTestModeReply(QvMIDIDeviceIO*, void* context, u32, u32, u32, u32)
{
    static_cast<void>(static_cast<QvSyncEvent*>(context)->Fire());
    return true;
}

bool QvHWUpdateEngineZRFlashBase::RunsBundleSteps() const
{
    const u32 id = deviceInfo.deviceID;
    if (id == kZR) {
        IQvMIDIOutPort* out = Link()->GetOutputPort();
        const bool usbOld = out != nullptr && (out->GetDescriptorFlags() & kUsbOwnPortFlag) != 0 &&
                            deviceInfo.version < qvzr::kVersion103;
        return !usbOld;
    }
    return id == 0x30005 || id == 0x3000A || id == 0x30003;
}

QvResult QvHWUpdateEngineZRFlashBase::RunBundleSteps()
{
    // Reading, saving and loading tone bundles is not built yet: refuse
    // before anything reaches the device rather than lose the user's tones.
    innerResult = kQvErrNotImplemented;
    if ((GetOptions() & QvHWUPDATEOPTION_SAVEPATCHES) != 0) {
        TraceResult("Patch bundle file failed: ", innerResult);
        return kQvHWErrPatchRead;
    }
    if ((GetOptions() & QvHWUPDATEOPTION_USEOTHERPATCHES) != 0) {
        TraceResult("Write patches to flash failed: ", innerResult);
        return kQvHWErrPatchWrite;
    }
    innerResult = kQvOK;
    return kQvOK;
}

QvResult QvHWUpdateEngineZRFlashBase::DoUpdate()
{
    const bool noCode = (GetOptions() & QvHWUPDATEOPTION_NOCODE) != 0;
    if (FlashDocument() == nullptr && !noCode)
        return kQvErrInvalidParameter;
    innerResult = kQvOK;
    if (RunsBundleSteps()) {
        const QvResult bundle = RunBundleSteps();
        if (QvFailed(bundle))
            return bundle;
    }
    if (noCode)
        return kQvOK;

    // Every record is checked against the image before anything is sent.
    std::vector<u8> image;
    QvResult result = ReadImage(image);
    if (QvFailed(result)) {
        TraceResult("Failed to read flash file: ", result);
        return result;
    }
    const QvArray<QvDocFlash::DINF_CK>& stored = FlashDocument()->GetDINFArray();
    std::vector<QvDocFlash::DINF_CK> records;
    for (u32 i = 0; i < stored.GetCount(); ++i)
        records.push_back(*stored.Get(i));
    if (records.empty()) {
        _Trace("No DINFs in flash file - using default (old) memory map.\n", 2);
        records.assign(std::begin(qvzr::kDefaultMap), std::end(qvzr::kDefaultMap));
    }
    std::vector<QvZRSegment> segments;
    result = QvZRPlanSegments(records, image, (GetOptions() & QvHWUPDATEOPTION_KEEPPATCHES) != 0, segments);
    if (QvFailed(result)) {
        _Trace("Flash file record lies outside its image.\n", 2);
        return result;
    }
    for (const QvZRSegment& segment : segments)
        if (!segment.write)
            TraceAddress("Skipping patch area: ", segment.record.offset);

    result = EnterTestMode();
    if (QvFailed(result))
        return result;

    const u64 total = QvZRTotalWords(segments);
    u64 counter = 0;
    for (const QvZRSegment& segment : segments) {
        if (!segment.write)
            continue;
        result = EraseSegment(segment.record);
        if (QvFailed(result)) {
            _Trace("Erase flash segment failed!\n", 2);
            break;
        }
        result = WriteSegment(image, segment, total, counter);
        if (QvFailed(result)) {
            _Trace("Write flash segment failed!\n", 2);
            break;
        }
    }
    QvClock::SleepMs(qvzr::kFinalPauseMs);
    return result;
}

QvResult QvHWUpdateEngineZRFlashBase::ReadImage(std::vector<u8>& image)
{
    if (FlashDocument()->GetImageFile() == nullptr)
        return kQvFileErrOpen;
    return ReadFlashImage(image);
}

QvResult QvHWUpdateEngineZRFlashBase::EnterTestMode()
{
    QvSyncEvent acknowledged;
    static_cast<void>(acknowledged.Init(false, nullptr, false));
    Link()->RegisterSysExCallback(qvzr::kFamilyKey, qvzr::kTestModeAck, &OnTestModeReply, &acknowledged);
    const QvScopeExit unregister([this] {
        Link()->UnRegisterSysExCallback(&OnTestModeReply, kQvMIDIAnyKey, kQvMIDIAnyKey);
    });
    const std::vector<u8> message = QvZRShortMessage(qvzr::kEnterTestMode);
    if (QvFailed(Link()->SendSysexMessage(message.data(), u32(message.size()), qvzr::kSendTimeoutMs)))
        return kQvHWErrUpdateModeFailed;
    if (!acknowledged.Wait(qvzr::kTestModeAckMs))
        _Trace("Failed to receive test mode acknowledgement\n", 2);
    return kQvOK;
}

QvResult QvHWUpdateEngineZRFlashBase::EraseSegment(const QvDocFlash::DINF_CK& record)
{
    TraceAddress("Erasing segment: ", record.offset);
    const std::vector<u8> messages = QvZREraseMessages(record.offset);
    // Writing flash that was not erased corrupts it: without a completion the
    // erase goes out once more, and a second silence fails the segment.
    for (int attempt = 0; attempt < 2; ++attempt) {
        static_cast<void>(eraseEvent.Reset());
        const QvResult sent = Link()->SendSysexMessage(messages.data(), u32(messages.size()), qvzr::kSendTimeoutMs);
        if (QvFailed(sent))
            return sent;
        if (eraseEvent.Wait(qvzr::kEraseWaitMs))
            return kQvOK;
        TraceAddress("No erase completion for segment: ", record.offset);
    }
    return kQvMIDIErrTimeout;
}

QvResult QvHWUpdateEngineZRFlashBase::WriteSegment(std::span<const u8> image, const QvZRSegment& segment, u64 total,
                                                   u64& counter)
{
    const QvDocFlash::DINF_CK& record = segment.record;
    TraceAddress("Writing segment: ", record.offset);
    if (segment.empty) {
        TraceAddress("Skipping empty segment: ", record.offset);
        ReportProgress(QvHWUPDATESTAGE_WRITING, QvFlashPercentDone(counter, total));
        return kQvOK;
    }
    return QvZRForEachDataMessage(image.subspan(record.offset, record.length), [&](std::span<const u8> message,
                                                                                   u32 words) {
        const QvResult sent = Link()->SendSysexMessage(message.data(), u32(message.size()), qvzr::kSendTimeoutMs);
        if (QvFailed(sent))
            return sent;
        PaceAfter(u32(message.size()));
        counter += words;
        ReportProgress(QvHWUPDATESTAGE_WRITING, QvFlashPercentDone(counter, total));
        return kQvOK;
    });
}

void QvHWUpdateEngineZRFlashBase::PaceAfter(u32 messageLength)
{
    if ((GetOptions() & QvHWUPDATEOPTION_SAFEMODE) != 0) {
        QvClock::SleepMs(qvzr::SafeModePauseMs(messageLength));
        return;
    }
    if (QvFailed(Link()->ReDetectCurConnectedDevice(qvzr::kPingMs))) {
        _Trace("Ping for device failed - entering safe mode.\n", 2);
        SetOptionBits(QvHWUPDATEOPTION_SAFEMODE, true);
    }
}
