/*
 * Supplies the steps that differ by instrument, while the base class runs the update. Each
 * DoUpdate hands RunMemberSequence a callback, which checks the tone record before it erases or
 * writes tones, pauses, and passes the sequence's total and counter on to WriteToneLayout. The
 * bass callback calls the virtual WritePatches, so the Bass 705 keeps the Bass 700's DoUpdate and
 * replaces only the tone step.
 */
#include "QvLyrantFlashEngines.h"

#include "QvClock.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateOptions.h"
#include "QvLyrantEncode.h"
#include "QvMIDICodes.h"
#include "QvTrace.h"

namespace {

constexpr QvMIDIFlashTraits kAcoustic700Traits =
    QvMIDILinkOnlyTraits({qvly::kAcoustic700, qvly::kAcoustic700}, {"Lyrant Flash Files", "lyf"});
constexpr QvMIDIFlashTraits kBassTraits =
    QvMIDILinkOnlyTraits({qvly::kBass700, qvly::kBass705}, {"Lyrant Flash Files", "lyf"});

bool ErasesOnly(u32 options)
{
    // The whole top byte must match, so another option among those eight bits makes this false;
    // the lower 24 bits have no say.
    return (options >> 24) == (QvHWUPDATEOPTION_UPSECT_ERASEFLASHSECTORS >> 24);
}

}  // namespace

// --- Acoustic 700 -----------------------------------------------------------------------

QvHWUpdateEngineLYAcoustic700Flash::QvHWUpdateEngineLYAcoustic700Flash(QvMIDIDeviceIO* link, u32)
    : QvHWUpdateEngineLYFlash(link, kAcoustic700Traits)
{
}

bool QvHWUpdateEngineLYAcoustic700Flash::RequiresPresetUpdate(u32, u32 deviceVersion)
{
    const u32 file = GetFileVersion();
    // True when just one side is below 3.0.0, whichever it is: 2.0.0 against 3.0.0 in either
    // direction, but not 3.0.4 against 3.0.6.
    return (deviceVersion < qvly::kV300) != (file < qvly::kV300);
}

QvResult QvHWUpdateEngineLYAcoustic700Flash::DoUpdate()
{
    // An erase-only run returns here, before any record is read or written.
    if (ErasesOnly(GetOptions()))
        return EraseFlashSectors(16, 31);
    return RunMemberSequence(true, [this](std::span<const u8> image, const QvDocFlash::DINF_CK& record, u64 total,
                                          u64& counter) {
        if (QvFailed(QvLYCheckRecord(record, image.size(), &qvly::kAcoustic700Tones)))
            return kQvHWErrCorruptFile;
        _Trace("Writing patch segment.\n", 1);
        QvClock::SleepMs(qvly::kBeforeSegmentMs);
        _Trace("Writing patches.\n", 1);
        return WriteToneLayout(image, record, qvly::kAcoustic700Tones, true, total, counter);
    });
}

QvResult QvHWUpdateEngineLYAcoustic700Flash::ErasePatches(bool factory)
{
    Detect(qvly::kDetectMs, kUnknownDevice);
    // The version counts only if detection succeeded; after a failed one the base class's erase is
    // used.
    if (QvSucceeded(deviceInfo.detectResult) && deviceInfo.version < qvly::kV100) {
        _Trace("Lyrant intermediate boot code detected. Erasing patch sectors individually.\n", 1);
        return EraseFlashSectors(64, 95);
    }
    return QvHWUpdateEngineLYFlash::ErasePatches(factory);
}

// --- Basses ---------------------------------------------------------------------------------

QvHWUpdateEngineLYBass700Flash::QvHWUpdateEngineLYBass700Flash(QvMIDIDeviceIO* link, u32)
    : QvHWUpdateEngineLYFlash(link, kBassTraits)
{
}

QvResult QvHWUpdateEngineLYBass700Flash::DoUpdate()
{
    // The virtual call is what lets a derived bass bring its own tone step.
    return RunMemberSequence(false, [this](std::span<const u8> image, const QvDocFlash::DINF_CK& record, u64 total,
                                           u64& counter) { return WritePatches(image, record, total, counter); });
}

QvResult QvHWUpdateEngineLYBass700Flash::ErasePatches(bool)
{
    _Trace("Erasing patches.\n", 1);
    // Armed before the send, so that a reply arriving at once is not missed.
    ArmReply();
    const QvResult sent = Send(QvLYMessage(qvly::kFamily, {qvly::kModelAny, qvly::kEraseUser}));
    if (QvFailed(sent))
        return sent;
    // Up to 10 s for the reply, then 5 s more before the caller may go on.
    if (!WaitForReply(qvly::kToneEraseReplyMs))
        return kQvMIDIErrTimeout;
    QvClock::SleepMs(qvly::kAfterToneEraseMs);
    return kQvOK;
}

QvResult QvHWUpdateEngineLYBass700Flash::WritePatches(std::span<const u8> image, const QvDocFlash::DINF_CK& record,
                                                      u64 total, u64& counter)
{
    // Must stay ahead of ErasePatches: a record that is too short then fails while the user tones
    // are still there.
    if (QvFailed(QvLYCheckRecord(record, image.size(), &qvly::kBass700Tones)))
        return kQvHWErrCorruptFile;
    _Trace("Writing patch segment.\n", 1);
    const QvResult erased = ErasePatches(false);
    if (QvFailed(erased))
        return erased;
    QvClock::SleepMs(qvly::kBeforeSegmentMs);
    _Trace("Writing patches.\n", 1);
    return WriteToneLayout(image, record, qvly::kBass700Tones, true, total, counter);
}

QvHWUpdateEngineLYBass705Flash::QvHWUpdateEngineLYBass705Flash(QvMIDIDeviceIO* link, u32 chosenForDeviceID)
    : QvHWUpdateEngineLYBass700Flash(link, chosenForDeviceID)
{
}

QvResult QvHWUpdateEngineLYBass705Flash::WritePatches(std::span<const u8> image, const QvDocFlash::DINF_CK& record,
                                                      u64 total, u64& counter)
{
    // The longer tones need 47 × 4096 + 3825 = 196337 bytes, 30 more than the Bass 700 layout, so
    // the base class's check would not do here.
    if (QvFailed(QvLYCheckRecord(record, image.size(), &qvly::kBass705Tones)))
        return kQvHWErrCorruptFile;
    _Trace("Writing patch segment.\n", 1);
    QvClock::SleepMs(qvly::kBeforeSegmentMs);
    _Trace("Writing patches.\n", 1);
    return WriteToneLayout(image, record, qvly::kBass705Tones, false, total, counter);
}
