/*
 * Updates a unit's flash with MIDI SysEx messages and, on the way, carries the user's tones across
 * the change of firmware. DoUpdate reads, translates and places the tones, checks the flash
 * records against the image, enters test mode, and then erases and writes one segment after
 * another. Static callbacks pass the device's replies to events and a locked buffer, on which the
 * sending code waits. The options are shared state: the tone steps and the pacing change them for
 * the steps that follow. Open must succeed first, because it registers the callback for erase
 * replies.
 */
#include "QvHWUpdateEngineZRFlashBase.h"

#include "QvCWZRPatchTranslate.h"
#include "QvClock.h"
#include "QvDocFileType.h"
#include "QvDocPatch.h"
#include "QvDocPatchLib.h"
#include "QvFileSystem.h"
#include "QvHWUpdateCodes.h"
#include "QvMIDICodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvMIDIFlashBlockWalk.h"
#include "QvScopeExit.h"
#include "QvTrace.h"
#include "QvZRProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr u32 kZR = 0x30002;
constexpr u32 kUsbOwnPortFlag = 0x2;
// The highest number tried for a recovery file name, so a folder can hold 999 of them.
constexpr u32 kRecoveryCandidates = 999;

// Also used for tone numbers, which therefore appear in hex: tone 64 is traced as 0x40.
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

void TraceTone(const char* what, const QvStringEx& name)
{
    _Trace((std::string(what) + static_cast<const char*>(name) + "\n").c_str(), 1);
}

}  // namespace

// The events are manual-reset and stay set once fired. Each step resets its event before it sends
// the message whose reply it awaits, so a reply that arrives before the call to Wait is still
// seen.
QvHWUpdateEngineZRFlashBase::QvHWUpdateEngineZRFlashBase(QvMIDIDeviceIO* link, const QvMIDIFlashTraits& traits)
    : QvHWUpdateEngineMIDI(link, kUnknownDevice, traits)
{
    // Events without a name do not fail to initialise.
    static_cast<void>(eraseEvent.InitManualReset());
    static_cast<void>(testModeEvent.InitManualReset());
    static_cast<void>(patchEvent.InitManualReset());
    static_cast<void>(storeEvent.InitManualReset());
}

QvHWUpdateEngineZRFlashBase::~QvHWUpdateEngineZRFlashBase()
{
    // The update thread uses the events and buffers of this class, which are destroyed before the
    // base class destructor runs. It must have ended before any of them goes.
    WaitForUpdateThread();
    if (Link() != nullptr)
        Link()->UnRegisterSysExCallback(&OnEraseReply, kQvMIDIAnyKey, kQvMIDIAnyKey);
}

// The event itself is the callback's context, so OnEraseReply needs no engine. This registration
// lasts until Close or the destructor, while the other callbacks are registered just around the
// step that needs them.
QvResult QvHWUpdateEngineZRFlashBase::Open(u32 forcedDeviceID)
{
    const QvResult opened = QvHWUpdateEngineMIDI::Open(forcedDeviceID);
    if (QvSucceeded(opened))
        Link()->RegisterSysExCallback(qvzr::kFamilyKey, qvzr::kComplete, &OnEraseReply, &eraseEvent);
    return opened;
}

// The callback is taken off the link before the base class closes. The check allows for an engine
// without a link.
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

// File names are appended directly to the folder, hence the added slash. An empty folder stays
// empty, and RunBundleSteps then saves no recovery file.
void QvHWUpdateEngineZRFlashBase::SetRecoveryFolder(const QvStringEx& folder)
{
    std::string text = static_cast<const char*>(folder);
    if (!text.empty() && text.back() != '/')
        text += '/';
    recoveryFolder = text.c_str();
}

// Tries the plain name first, then the same name with (2), (3) and so on up to (999), and takes
// the first that does not exist yet. If all are in use the save fails, and the update ends before
// any flash is erased.
QvResult QvHWUpdateEngineZRFlashBase::SaveRecoveryBundle(QvDocPatchLib& bundle)
{
    // An earlier run's bundle may hold the only copy of its tones: never
    // written over.
    const QvFileSystem* files = QvFileSystem::GetInstance();
    QvStringEx path;
    for (u32 n = 1;; ++n) {
        if (n > kRecoveryCandidates)
            return kQvFileErrExists;
        path = recoveryFolder;
        if (n == 1)
            path << "Tones kept during update.qvb";
        else
            path << "Tones kept during update(" << n << ").qvb";
        if (!files->FileExists(path))
            break;
    }
    if (const QvResult saved = bundle.SaveAs(path, true); QvFailed(saved))
        return saved;
    // Remembered after a successful save and not before. DoUpdate deletes the file it names when
    // the update succeeds; after a failed update the file stays on disk.
    recoveryBundlePath = path;
    _Trace((std::string("Kept patches saved to: ") + static_cast<const char*>(path) + "\n").c_str(), 1);
    return kQvOK;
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

// Tells whether tones can be exchanged with this unit. A kZR is left out when its output port has
// the flag 0x2 and its firmware is older than kVersion103. Without an output port the flag cannot
// be read, and the steps are allowed. The other three ids qualify whatever their version.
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

// Tells whether tones left in place would have the wrong layout for the new firmware. The answer
// is no at once when tones are not kept, when no code is written or when there is no flash
// document, so the document can be used freely further down.
bool QvHWUpdateEngineZRFlashBase::KeptTonesNeedNewLayout() const
{
    const u32 options = GetOptions();
    if ((options & QvHWUPDATEOPTION_KEEPPATCHES) == 0 || (options & QvHWUPDATEOPTION_NOCODE) != 0 ||
        FlashDocument() == nullptr)
        return false;
    const u32 fileID = FlashDocument()->GetProductID();
    const u32 fileVersion = FlashDocument()->GetVersion().GetVersion();
    // An empty patch marked as this device's serves as a probe. Exactly kQvOK means that a
    // translation took place; another success code does not count here, though PlaceTones accepts
    // it.
    QvDocPatch empty;
    empty.SetProductID(deviceInfo.deviceID);
    empty.SetProductVersion(QvVersion(deviceInfo.version));
    if (QvCWZRPatchTranslate::Translate(empty, fileID, fileVersion) == kQvOK)
        return true;
    // Even if the tones need no translation, a file version with more amp setups than the device's
    // version needs the tones placed anew.
    return qvzr::HasVersionedLayout(deviceInfo.deviceID) &&
           qvzr::GetAmpSetupCount(fileVersion) > qvzr::GetAmpSetupCount(deviceInfo.version);
}

// Reads, saves, loads and places the tones as the options ask. It returns a general code, while
// innerResult keeps the precise cause. On success the image is filled if tones were written into
// it and otherwise left empty, which tells DoUpdate whether it still has to read the image.
QvResult QvHWUpdateEngineZRFlashBase::RunBundleSteps(std::vector<u8>& image)
{
    const u32 options = GetOptions();
    const bool noCode = (options & QvHWUPDATEOPTION_NOCODE) != 0;
    const bool useOther = (options & QvHWUPDATEOPTION_USEOTHERPATCHES) != 0;
    const bool newLayout = KeptTonesNeedNewLayout();
    QvDocPatchLib bundle;
    if ((options & QvHWUPDATEOPTION_SAVEPATCHES) != 0 || newLayout) {
        _Trace("Creating patch bundle file.\n", 0);
        innerResult = ReadPatchesToBundle(bundle);
        if (QvFailed(innerResult)) {
            TraceResult("Patch bundle file failed: ", innerResult);
            return kQvHWErrPatchRead;
        }
        // When the user asked for a saved bundle, that file already holds the tones, so the
        // recovery copy in the other branch is not made.
        if ((options & QvHWUPDATEOPTION_SAVEPATCHES) != 0) {
            innerResult = bundle.SaveAs(saveBundlePath, true);
            if (QvFailed(innerResult)) {
                TraceResult("Patch bundle file save failed: ", innerResult);
                return kQvHWErrPatchRead;
            }
        } else if (newLayout && !useOther && !recoveryFolder.IsEmpty()) {
            // The tone area is erased before the kept tones are back in it:
            // until then they live in this file too.
            innerResult = SaveRecoveryBundle(bundle);
            if (QvFailed(innerResult)) {
                TraceResult("Kept patches could not be saved: ", innerResult);
                return kQvHWErrPatchRead;
            }
        }
    }
    // There is nothing to place. If QvHWUPDATEOPTION_KEEPPATCHES is set it stays set, and DoUpdate
    // skips the tone areas.
    if (!useOther && !newLayout)
        return kQvOK;
    // A bundle loaded from the user's file takes the place of the device's tones.
    QvDocPatchLib loaded;
    QvDocPatchLib& carried = useOther ? loaded : bundle;
    if (useOther) {
        _Trace((std::string("Loading patch bundle: ") + static_cast<const char*>(loadBundlePath) + "\n").c_str(), 1);
        innerResult = loaded.Load(loadBundlePath);
        if (QvFailed(innerResult)) {
            // The inner result tells a missing path from a damaged file.
            TraceResult("Patch bundle file could not be loaded: ", innerResult);
            return kQvHWErrPatchWrite;
        }
    }
    // Every tone is read and placed before any goes to the device or the
    // image: a damaged bundle is refused whole, not loaded in part.
    const u32 version = noCode ? deviceInfo.version : FlashDocument()->GetVersion().GetVersion();
    std::vector<PlacedTone> tones;
    // Tones are translated for the firmware that will run afterwards: the device's present version
    // when no code is written, and the file's version otherwise.
    innerResult = PlaceTones(carried, version, tones);
    if (QvFailed(innerResult)) {
        TraceResult("Patch bundle file could not be loaded: ", innerResult);
        return kQvHWErrPatchWrite;
    }
    // Counts the slots of the bundle, including those that PlaceTones ignored. SendPatchesToDevice
    // uses the sum as the number of wait steps for the store, so two banks of 64 slots allow 128
    // steps.
    u32 bundleTones = 0;
    for (u32 b = 0; b < carried.GetNumBanks(); ++b)
        bundleTones += carried.GetNumPatchesInBank(b);
    // Without code the tones go to the device as messages. With code they go into the image,
    // because the tone areas are about to be erased and written from it.
    innerResult = noCode ? SendPatchesToDevice(tones, bundleTones) : WritePatchesToImage(tones, image);
    if (QvFailed(innerResult)) {
        TraceResult("Write patches to flash failed: ", innerResult);
        return kQvHWErrPatchWrite;
    }
    // The tone areas now carry the tones: they are written like any other segment.
    SetOptionBits(QvHWUPDATEOPTION_KEEPPATCHES, false);
    innerResult = kQvOK;
    return kQvOK;
}

// Returns copies of the file's records, or the built-in map if the file has none, so that planning
// and tone placement work from the same list. A flash document must be present.
std::vector<QvDocFlash::DINF_CK> QvHWUpdateEngineZRFlashBase::MapRecords() const
{
    const QvArray<QvDocFlash::DINF_CK>& stored = FlashDocument()->GetDINFArray();
    std::vector<QvDocFlash::DINF_CK> records;
    for (u32 i = 0; i < stored.GetCount(); ++i)
        records.push_back(*stored.Get(i));
    if (records.empty())
        records.assign(std::begin(qvzr::kDefaultMap), std::end(qvzr::kDefaultMap));
    return records;
}

// With QvHWUPDATEOPTION_NOCODE the work ends after the tone steps, and no flash document is
// needed. Otherwise the tones, the image and the records are all dealt with before test mode is
// entered, so a failure up to there leaves the flash as it was.
QvResult QvHWUpdateEngineZRFlashBase::DoUpdate()
{
    const bool noCode = (GetOptions() & QvHWUPDATEOPTION_NOCODE) != 0;
    if (FlashDocument() == nullptr && !noCode)
        return kQvErrInvalidParameter;
    innerResult = kQvOK;
    // The image, read once: by the tone steps when they carry tones into it.
    std::vector<u8> image;
    if (!RunsBundleSteps() && KeptTonesNeedNewLayout()) {
        // Without tone steps the tone areas would be kept in a layout the
        // new firmware reads wrongly.
        _Trace("Patches cannot be kept across this change of tone layout.\n", 2);
        return kQvHWErrTonesNotCarried;
    }
    if (RunsBundleSteps()) {
        const QvResult bundle = RunBundleSteps(image);
        if (QvFailed(bundle))
            return bundle;
    }
    if (noCode)
        return kQvOK;

    // Every record is checked against the image before anything is sent.
    QvResult result = image.empty() ? ReadImage(image) : kQvOK;
    if (QvFailed(result)) {
        TraceResult("Failed to read flash file: ", result);
        return result;
    }
    if (FlashDocument()->GetDINFArray().GetCount() == 0)
        _Trace("No DINFs in flash file - using default (old) memory map.\n", 2);
    const std::vector<QvDocFlash::DINF_CK> records = MapRecords();
    std::vector<QvZRSegment> segments;
    // The options are read afresh because RunBundleSteps may have cleared
    // QvHWUPDATEOPTION_KEEPPATCHES. The tone areas must then be written from the image instead of
    // skipped, or the translated tones would be lost.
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

    // Both numbers count words over the whole update, so the percentage climbs across the segments
    // instead of starting again with each one.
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
    // Also reached after a failed segment, since the loop is left with break and not with a
    // return.
    QvClock::SleepMs(qvzr::kFinalPauseMs);
    if (QvSucceeded(result) && !recoveryBundlePath.IsEmpty()) {
        // The tones are back in the device; a file that stays is only clutter.
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(recoveryBundlePath));
        recoveryBundlePath = QvStringEx();
    }
    return result;
}

// A document without an image file is reported as a file that cannot be opened, before any reading
// is tried.
QvResult QvHWUpdateEngineZRFlashBase::ReadImage(std::vector<u8>& image)
{
    if (FlashDocument()->GetImageFile() == nullptr)
        return kQvFileErrOpen;
    return ReadFlashImage(image);
}

QvResult QvHWUpdateEngineZRFlashBase::EnterTestMode()
{
    // A member, so that a late acknowledgement still finds its event.
    static_cast<void>(testModeEvent.Reset());
    Link()->RegisterSysExCallback(qvzr::kFamilyKey, qvzr::kTestModeAck, &OnTestModeReply, &testModeEvent);
    // Runs on both ways out, including the early return when the message cannot be sent.
    const QvScopeExit unregister([this] {
        Link()->UnRegisterSysExCallback(&OnTestModeReply, kQvMIDIAnyKey, kQvMIDIAnyKey);
    });
    const std::vector<u8> message = QvZRShortMessage(qvzr::kEnterTestMode);
    if (QvFailed(Link()->SendSysexMessage(message.data(), u32(message.size()), qvzr::kSendTimeoutMs)))
        return kQvHWErrUpdateModeFailed;
    // A missing acknowledgement is traced but does not stop the update. A unit that is not
    // listening shows up in EraseSegment, which insists on a reply.
    if (!testModeEvent.Wait(qvzr::kTestModeAckMs))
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
        // Clears a completion left by an earlier segment, which would otherwise pass for the end
        // of this erase and let the write begin too soon.
        static_cast<void>(eraseEvent.Reset());
        const QvResult sent = Link()->SendSysexMessage(messages.data(), u32(messages.size()), qvzr::kSendTimeoutMs);
        // A send that fails ends the segment at once; the second attempt is for a device that
        // stays silent.
        if (QvFailed(sent))
            return sent;
        if (eraseEvent.Wait(qvzr::kEraseWaitMs))
            return kQvOK;
        TraceAddress("No erase completion for segment: ", record.offset);
    }
    return kQvMIDIErrTimeout;
}

// Relies on QvZRPlanSegments having refused records outside the image, because subspan does not
// check its range. An empty segment has been erased by this point and gets no data, so it reports
// progress without moving the counter.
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
        // The pause or ping comes after a message and before the next, so that the device is not
        // sent data faster than it takes it.
        PaceAfter(u32(message.size()));
        counter += words;
        ReportProgress(QvHWUPDATESTAGE_WRITING, QvFlashPercentDone(counter, total));
        return kQvOK;
    });
}

// In safe mode this sleeps for a time that depends on the message length. Otherwise it pings the
// device, and the answer shows that it is keeping up. One unanswered ping turns safe mode on, and
// the option stays set for the messages that follow.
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

// --- Tones -----------------------------------------------------------------------

bool QvHWUpdateEngineZRFlashBase::OnPatchDump(QvMIDIDeviceIO* io, void* context, u32 key, u32, u32 packet, u32 length)
{
    // Handles dumps for RetrievePatch. It returns false for a packet that is not the dump being
    // waited for, and leaves the shared buffer alone in that case.
    auto* engine = static_cast<QvHWUpdateEngineZRFlashBase*>(context);
    // The upper 16 bits of the key hold the family. A dump one byte short of kDumpLength is
    // accepted as well as a full one.
    if ((key >> 16) != qvzr::kFamily || (length != qvzr::kDumpLength - 1 && length != qvzr::kDumpLength))
        return false;
    std::array<u8, 170> dump{};
    if (io->SyxBuf_GetPacket(packet, dump.data(), u32(dump.size())) < length)
        return false;
    // 0xF7 ends a SysEx message. Writing it here completes the buffer even when the packet came
    // one byte short.
    dump[169] = 0xF7;
    // The number arrives as two 7-bit bytes, the high one first: 1 and 72 give 1 * 128 + 72 = 200.
    const u16 number = u16(dump[qvzr::kDumpNumberAt] * 128 + dump[qvzr::kDumpNumberAt + 1]);
    // A late dump of another tone is dropped here. Two 7-bit bytes reach 16383 at most, so the
    // resting value 0xFFFF matches no dump.
    if (number != engine->awaitedTone.load())
        return false;
    {
        const std::lock_guard hold(engine->dumpMutex);
        engine->toneDump = dump;
    }
    // Must come before the event fires. After that, RetrievePatch may return and ask for the next
    // tone, and its number would be overwritten here.
    engine->awaitedTone = 0xFFFF;
    static_cast<void>(engine->patchEvent.Fire());
    return true;
}

bool QvHWUpdateEngineZRFlashBase::OnStoreReply(QvMIDIDeviceIO*, void* context, u32, u32, u32, u32)
{
    auto* engine = static_cast<QvHWUpdateEngineZRFlashBase*>(context);
    // Completions that arrive while tones are still being sent are not the answer to the store
    // command, and are ignored.
    if (engine->storing)
        static_cast<void>(engine->storeEvent.Fire());
    return true;
}

// Asks for one tone and waits until OnPatchDump has put it into toneDump. The event is reset and
// the number set before the request goes out, so that a quick answer finds both ready.
QvResult QvHWUpdateEngineZRFlashBase::RetrievePatch(u16 number, std::array<u8, 170>& dump)
{
    static_cast<void>(patchEvent.Reset());
    awaitedTone = number;
    TraceAddress("Retrieving patch: ", number);
    const std::vector<u8> request = QvZRToneRequest(number);
    QvResult result = Link()->SendSysexMessage(request.data(), u32(request.size()), qvzr::kSendTimeoutMs);
    if (QvSucceeded(result) && !patchEvent.Wait(qvzr::kDumpWaitMs))
        result = kQvMIDIErrTimeout;
    if (QvFailed(result)) {
        // Withdraws the request, so that a dump arriving after the time-out is no longer accepted.
        awaitedTone = 0xFFFF;
        TraceResult("Patch retrieve failed: ", result);
        return result;
    }
    {
        const std::lock_guard hold(dumpMutex);
        dump = toneDump;
    }
    // The device names its empty bypass tone "TEST".
    constexpr u32 kNameAt = qvzr::kDumpDataAt;
    if (number == 64 && std::memcmp(dump.data() + kNameAt, "TEST", 4) == 0) {
        // All 32 bytes are cleared so that nothing of the old text remains; then seven are copied,
        // the six letters and the closing null.
        std::memset(dump.data() + kNameAt, 0, 32);
        std::memcpy(dump.data() + kNameAt, "Bypass", 7);
    }
    return kQvOK;
}

// Reads the device's tones bank by bank in the order of its layout. The first tone that cannot be
// read or stored ends the run, and RunBundleSteps then gives up without using the partly filled
// bundle.
QvResult QvHWUpdateEngineZRFlashBase::ReadPatchesToBundle(QvDocPatchLib& bundle)
{
    Link()->RegisterSysExCallback(qvzr::kFamilyKey, qvzr::kToneDump, &OnPatchDump, this);
    const QvScopeExit unregister([this] {
        Link()->UnRegisterSysExCallback(&OnPatchDump, kQvMIDIAnyKey, kQvMIDIAnyKey);
    });
    const u32 id = deviceInfo.deviceID;
    const qvzr::ToneLayout& layout = qvzr::LayoutFor(id, deviceInfo.version);
    const u32 total = qvzr::ToneCount(layout);
    u32 done = 0;
    for (u32 b = 0; b < std::size(layout.banks); ++b) {
        const qvzr::ToneBankLayout& bank = layout.banks[b];
        QvResult result = bundle.CreateNewBank(id, bank.name);
        if (QvFailed(result))
            return result;
        // Slots run on through the ranges of a bank without gaps: ranges 0 to 3 and 8 to 9 would
        // fill slots 0 to 5.
        u32 slot = 0;
        for (u32 r = 0; r < bank.rangeCount; ++r) {
            for (u32 number = bank.ranges[r].first; number <= bank.ranges[r].last; ++number) {
                std::array<u8, 170> dump{};
                // Starts as a failure so that the loop makes its first attempt. It ends with the
                // first success or after kDumpTries attempts.
                result = kQvMIDIErrTimeout;
                for (u32 attempt = 0; attempt < qvzr::kDumpTries && QvFailed(result); ++attempt)
                    result = RetrievePatch(u16(number), dump);
                if (QvFailed(result))
                    return result;
                QvDocPatch tone(id, QvVersion(deviceInfo.version), 3, kPatchInst0);
                result = tone.LoadFromBuffer(dump.data(), u32(dump.size()));
                if (QvFailed(result))
                    return result;
                result = bundle.SetPatch(b, slot++, tone, 0);
                if (QvFailed(result))
                    return result;
                ReportProgress(QvHWUPDATESTAGE_READINGPATCHES, QvFlashPercentDone(++done, total));
            }
        }
    }
    return kQvOK;
}

// Turns a bundle into a list of tone numbers and data for the given firmware version. Empty slots
// and tones without a place are traced and skipped, while a tone that cannot be read or translated
// fails the whole call. Nothing is sent or written here.
QvResult QvHWUpdateEngineZRFlashBase::PlaceTones(QvDocPatchLib& bundle, u32 version, std::vector<PlacedTone>& placed)
{
    const u32 id = deviceInfo.deviceID;
    // The version is that of the firmware to come, not always the one in the device. From
    // kVersion106 on, a device with a versioned layout takes the setup count from the version;
    // otherwise it is 33.
    const bool extended = qvzr::HasVersionedLayout(id) && version >= qvzr::kVersion106;
    const u32 ampSetups = extended ? qvzr::GetAmpSetupCount(version) : 33;
    placed.clear();
    for (u32 b = 0; b < bundle.GetNumBanks(); ++b) {
        const QvStringEx bankName = bundle.GetBankName(b);
        for (u32 i = 0; i < bundle.GetNumPatchesInBank(b); ++i) {
            char line[80];
            u32 number = 0;
            if (bundle.IsPatchEmpty(b, i) || !qvzr::PlaceTone(bankName, i, extended, ampSetups, number)) {
                std::snprintf(line, sizeof line, "Ignoring patch: %u in bank: %u\n", unsigned(i), unsigned(b));
                _Trace(line, 2);
                continue;
            }
            // A tone the bundle holds but cannot read is a damaged bundle,
            // not a place to leave as it was.
            const QvDocPatch* stored = bundle.GetPatchPtr(b, i, 0);
            if (stored == nullptr) {
                std::snprintf(line, sizeof line, "Patch %u in bank %u of the bundle cannot be read\n", unsigned(i),
                              unsigned(b));
                _Trace(line, 2);
                return kQvDocErrBadFile;
            }
            // A copy is translated, so the bundle keeps the tone as it was stored.
            QvDocPatch tone(*stored);
            QvResult result = QvCWZRPatchTranslate::Translate(tone, id, version);
            // The length is tested before GetPatchBuffer fills the array below, which has room for
            // exactly this many bytes.
            if (QvSucceeded(result) && tone.GetPatchBufferLength() != qvzr::kDumpLength - 2)
                result = kQvHWErrToneBuffer;
            std::array<u8, qvzr::kDumpLength - 2> buffer{};
            if (QvSucceeded(result) && !tone.GetPatchBuffer(buffer.data()))
                result = kQvHWErrToneBuffer;
            if (QvFailed(result)) {
                TraceResult("Patch from bundle cannot be translated: ", result);
                return result;
            }
            PlacedTone& place = placed.emplace_back(PlacedTone{u16(number), tone.GetPatchName(), {}});
            // The tone data begins at index 7. What lies before it is not passed on, since
            // SendPatchesToDevice builds its own header and the image holds bare data.
            std::copy_n(buffer.begin() + 7, qvzr::kToneBytes, place.data.begin());
        }
    }
    // If not one tone finds a place, the bundle is taken to belong to another device, and the call
    // does not pass as a success that changed nothing.
    if (placed.empty()) {
        _Trace("No patch of the bundle has a place in this device.\n", 2);
        return kQvHWErrOtherDevice;
    }
    return kQvOK;
}

// Sends the tones one by one and then has the device store them. The callback stays registered
// through WaitForPatchStore, because the guard runs after the return value has been worked out.
QvResult QvHWUpdateEngineZRFlashBase::SendPatchesToDevice(const std::vector<PlacedTone>& tones, u32 storeSteps)
{
    Link()->RegisterSysExCallback(qvzr::kFamilyKey, qvzr::kComplete, &OnStoreReply, this);
    const QvScopeExit unregister([this] {
        Link()->UnRegisterSysExCallback(&OnStoreReply, kQvMIDIAnyKey, kQvMIDIAnyKey);
    });
    // Data bytes in a SysEx message stay below 0x80, so seven bits of the id are sent: 0x3000A
    // gives 0x0A.
    const u8 model = u8(deviceInfo.deviceID & 0x7F);
    u32 done = 0;
    for (const PlacedTone& tone : tones) {
        // The number is split the opposite way to OnPatchDump: 200 goes out as 1 and 72.
        std::vector<u8> message = {
            0xF0, 0x00, 0x3F, 0x2A, qvzr::kFamily, qvzr::kToneDump, model, u8(tone.number >> 7), u8(tone.number & 0x7F)};
        message.insert(message.end(), tone.data.begin(), tone.data.end());
        message.push_back(0xF7);
        const QvResult result = Link()->SendSysexMessage(message.data(), u32(message.size()), qvzr::kSendTimeoutMs);
        if (QvFailed(result)) {
            TraceResult("Write patch from bundle error: ", result);
            return result;
        }
        TraceTone("Sent patch/setup: ", tone.name);
        ReportProgress(QvHWUPDATESTAGE_LOADINGPATCHES, QvFlashPercentDone(++done, u32(tones.size())));
    }
    return WaitForPatchStore(storeSteps);
}

// Overlays the tones on a copy of the image in memory; the flash file is not changed. The image
// filled here is the one DoUpdate plans from and writes.
QvResult QvHWUpdateEngineZRFlashBase::WritePatchesToImage(const std::vector<PlacedTone>& tones, std::vector<u8>& image)
{
    if (FlashDocument()->GetImageFile() == nullptr)
        return kQvErrOutOfMemory;
    QvResult result = ReadFlashImage(image);
    if (QvFailed(result))
        return result;
    const std::vector<QvDocFlash::DINF_CK> records = MapRecords();
    u32 base = 0;
    result = QvZRFindUserPatchArea(records, image, base);
    if (QvFailed(result)) {
        _Trace("Flash file has no tone area inside its image to carry the tones into.\n", 2);
        return result;
    }
    TraceAddress("Writing tones into the image's tone area: ", base);
    u32 done = 0;
    for (const PlacedTone& tone : tones) {
        // Tones lie one after another from base, so tone 3 starts 3 * kToneBytes after it. The sum
        // is made in 64 bits, so it cannot wrap and slip past the size check below.
        const u64 at = u64(base) + u64(tone.number) * qvzr::kToneBytes;
        // The area lies inside the image; a tone past it is refused all the same.
        if (at + qvzr::kToneBytes > image.size()) {
            TraceResult("Write patch from bundle error: ", kQvHWErrCorruptFile);
            return kQvHWErrCorruptFile;
        }
        std::copy(tone.data.begin(), tone.data.end(), image.begin() + std::ptrdiff_t(at));
        TraceTone("Wrote patch/setup: ", tone.name);
        ReportProgress(QvHWUPDATESTAGE_LOADINGPATCHES, QvFlashPercentDone(++done, u32(tones.size())));
    }
    return kQvOK;
}

// Sends the store command and waits for its completion in up to the given number of steps, so that
// progress can be reported in between.
QvResult QvHWUpdateEngineZRFlashBase::WaitForPatchStore(u32 steps)
{
    static_cast<void>(storeEvent.Reset());
    storing = true;
    // Runs on each way out, so the progress ends at 100 even after a failure, and OnStoreReply
    // ignores completions from then on.
    const QvScopeExit finish([this] {
        ReportProgress(QvHWUPDATESTAGE_WRITING, 100);
        storing = false;
    });
    // With no steps there would be no time to wait, so this counts as a time-out and the store
    // command is not sent.
    if (steps == 0)
        return kQvMIDIErrTimeout;
    const std::vector<u8> store = QvZRShortMessage(qvzr::kStore);
    const QvResult sent = Link()->SendSysexMessage(store.data(), u32(store.size()), qvzr::kSendTimeoutMs);
    if (QvFailed(sent))
        return sent;
    for (u32 step = 0; step < steps; ++step) {
        if (storeEvent.Wait(qvzr::kStoreStepMs))
            return kQvOK;
        // The figure reaches 100 halfway through the steps and is held there. With 10 steps, step
        // 3 reports 60, and step 5 and those after it report 100.
        ReportProgress(QvHWUPDATESTAGE_WRITING, u32(std::min<u64>(100, u64(step) * 200 / steps)));
    }
    return kQvMIDIErrTimeout;
}
