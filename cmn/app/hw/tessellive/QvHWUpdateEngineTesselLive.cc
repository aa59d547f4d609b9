/*
 * Flashes the unit over MIDI and then, when the update crosses the patch layout change, rewrites
 * the stored patches one at a time. DoUpdate settles the crossing first, lets the base class send
 * the blocks, sends the end-of-update mode and only then starts the walk and the copy. Each patch
 * travels through the one patch buffer: RequestPatch fills it, the walk changes it in place, and
 * SendPatch adds the checksum and sends it. The replies object links the sending thread to the
 * MIDI callback, so it has to be registered by Open and told what to expect before each message
 * goes out.
 */
#include "QvClock.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngineTesselLive.h"
#include "QvHWUpdateOptions.h"
#include "QvMIDICodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvMIDIFlashProtocol.h"
#include "QvTrace.h"
#include "QvVersion.h"

#include <cstdio>
#include <optional>

namespace {

// The banks the translation walks, and how many patches each holds.
struct PatchBank {
    // The last patch number is inclusive, so the walk covers 128 + 128 + 1 = 257 patches.
    u8 high;
    u8 low;
    u32 last;
};
constexpr PatchBank kTranslatedBanks[] = {{0x00, 0x00, 127}, {0x7F, 0x00, 127}, {0x7F, 0x7F, 0}};
constexpr PatchBank kCopiedFrom{0x7F, 0x01, 127};
constexpr PatchBank kCopiedTo{0x00, 0x01, 127};
constexpr u32 kPatchesPerBank = 128;
// The walk's reports grow by 100 / 256 per patch, about the share of its 257.
constexpr u32 kWalkStep = 100;
// The single patch of bank (0x7F, 0x7F) is not counted, so a full walk ends at 256 and exactly 100
// percent: 64 patches give 25, 128 give 50.
constexpr u32 kWalkShare = 256;

void Tracef(u32 level, const char* format, auto... values)
{
    // A longer line is cut to fit and still terminated. The values pass unchecked to snprintf, so
    // each must have the type its format asks for.
    char line[160];
    std::snprintf(line, sizeof line, format, values...);
    _Trace(line, level);
}

}  // namespace

QvHWUpdateEngineTesselLive::QvHWUpdateEngineTesselLive(QvMIDIDeviceIO* link, u32 expectedDeviceID)
    : QvHWUpdateEngineMIDI(link, expectedDeviceID, kQvTesselLiveTraits)
{
}

QvHWUpdateEngineTesselLive::~QvHWUpdateEngineTesselLive()
{
    // The thread has to end before the replies are unregistered, since a carry-over in progress
    // would still be waiting on them.
    WaitForUpdateThread();
    patchReplies.Unregister();
}

QvResult QvHWUpdateEngineTesselLive::Open(u32 forcedDeviceID)
{
    const QvResult opened = QvHWUpdateEngineMIDI::Open(forcedDeviceID);
    // Registered only after the common Open succeeded, so a failed Open leaves no callback behind.
    if (QvSucceeded(opened))
        patchReplies.Register(*Link());
    return opened;
}

QvResult QvHWUpdateEngineTesselLive::Close()
{
    patchReplies.Unregister();
    return QvHWUpdateEngineMIDI::Close();
}

QvHWUpdateEngineTesselLive::Crossing QvHWUpdateEngineTesselLive::CrossingOfPatchLayout(u32 from) const
{
    QvVersion layoutChange;
    layoutChange.SetVersionNum(1, 2, 1, 0, 0);
    const u32 changed = layoutChange.GetVersion();
    const u32 device = from;
    const u32 file = GetFileVersion();
    // The changing version itself counts as the new layout: 1.20 to 1.21 is up, 1.21 to 1.20 is
    // down, and 1.21 to 1.22 is no crossing.
    if (device < changed && file >= changed)
        return Crossing::kUp;
    if (device >= changed && file < changed)
        return Crossing::kDown;
    return Crossing::kNone;
}

QvHWUpdateEngineTesselLive::Crossing QvHWUpdateEngineTesselLive::JudgeCrossing(const QvUpdateStartRecord& record)
{
    // In normal operation the version is recorded before a block is sent, so that a run
    // interrupted later can still find it. A failed write is only traced, as this run can judge
    // from the live version.
    if ((deviceInfo.flags & kDeviceInBootCode) == 0) {
        if (const QvResult written = record.Write(deviceInfo.version); QvFailed(written))
            Tracef(2, "The update's start version could not be recorded: 0x%08X\n", unsigned(written));
        return CrossingOfPatchLayout(deviceInfo.version);
    }
    const std::optional<u32> started = record.Read();
    if (!started) {
        _Trace("Patch carry-over skipped: the device started in boot code.\n", 2);
        carryOverUnknown = true;
        return Crossing::kNone;
    }
    Tracef(1, "The interrupted update started from version 0x%08X.\n", unsigned(*started));
    return CrossingOfPatchLayout(*started);
}

QvResult QvHWUpdateEngineTesselLive::DoUpdate()
{
    if (FlashDocument() == nullptr)
        return kQvErrInvalidParameter;
    // Cleared for each run, so that the answer of an earlier one does not linger.
    carryOverUnknown = false;
    // Judged before the blocks, from the version the update started with.
    const QvUpdateStartRecord record(recordFolder, deviceInfo.deviceID);
    const Crossing crossing = JudgeCrossing(record);
    QvResult result = QvHWUpdateEngineMIDI::DoUpdate();
    // Returning here keeps the record, which the next attempt needs if it finds the device in boot
    // code.
    if (QvFailed(result))
        return result;
    result = SendModeAndWait(kQvFlashModeEndOfUpdate);
    if (QvSucceeded(result) && crossing != Crossing::kNone) {
        // A failure in any bank leaves the copy out, although the walk itself has gone through the
        // remaining banks.
        result = TranslatePatches(crossing == Crossing::kUp);
        if (QvSucceeded(result))
            result = CopyPatches();
    }
    // A carry-over cut short is not resumed: a later run finds the new
    // firmware in normal operation.
    if (QvSucceeded(result))
        record.Remove();
    return result;
}

QvResult QvHWUpdateEngineTesselLive::TranslatePatches(bool up)
{
    ReportProgress(QvHWUPDATESTAGE_MODELDEFAULTS, 0);
    QvResult first = kQvOK;
    u32 done = 0;
    for (const PatchBank& bank : kTranslatedBanks) {
        const QvResult result = TranslateBank(bank.high, bank.low, bank.last, up, done);
        // The walk goes on; the first failure is the walk's result.
        if (QvFailed(result) && QvSucceeded(first))
            first = result;
    }
    // Brings the stage to 100 even when a bank ended early and left the count below 256.
    ReportProgress(QvHWUPDATESTAGE_MODELDEFAULTS, 100);
    return first;
}

QvResult QvHWUpdateEngineTesselLive::TranslateBank(u8 bankHigh, u8 bankLow, u32 last, bool up, u32& done)
{
    for (u32 number = 0; number <= last; ++number) {
        Tracef(0, "Update: Requesting patch: bank1 0x%X, bank2 0x%X, patchNumber %d\n", unsigned(bankHigh),
               unsigned(bankLow), int(number));
        QvResult result = RequestPatch(bankHigh, bankLow, u8(number));
        if (QvFailed(result)) {
            _Trace("Patch request failed!\n", 1);
            return result;
        }
        QvClock::SleepMs(kPatchPauseMs);
        // Read before the carry, which overwrites the drive in the same buffer.
        const i16 oldDrive = QvTesselDrive(patch);
        const bool translated = QvTesselAmpModel(QvTesselAmpIndex(patch)) != 0;
        QvTesselCarryPatch(patch, up);
        // An amp without a model keeps its drive, so there is no change to trace. The factor of 64
        // brings the 16 stored bits back to the scale of 2097151: 16384 becomes 1048576, about
        // 0.5.
        if (translated) {
            const i16 newDrive = QvTesselDrive(patch);
            Tracef(0, "Translate drive for patch %d: old val %f %d, new val %f %d\n", int(number),
                   double(float(oldDrive * 64) / 2097151.0f), oldDrive * 64,
                   double(float(u16(newDrive) << 6) / 2097151.0f), int(u16(newDrive)) << 6);
        }
        result = SendPatch(bankHigh, bankLow, u8(number));
        if (QvFailed(result))
            return result;
        QvClock::SleepMs(kPatchPauseMs);
        // Counts each patch except the one in bank (0x7F, 0x7F); the final report of 100 stands
        // for that one.
        if (number < last || bankHigh != 0x7F || bankLow != 0x7F) {
            ++done;
            ReportProgress(QvHWUPDATESTAGE_MODELDEFAULTS, done * kWalkStep / kWalkShare);
        }
    }
    return kQvOK;
}

QvResult QvHWUpdateEngineTesselLive::CopyPatches()
{
    // The copy reports in the same stage as the walk, so the progress starts again from 0.
    ReportProgress(QvHWUPDATESTAGE_MODELDEFAULTS, 0);
    for (u32 number = 0; number <= kCopiedFrom.last; ++number) {
        Tracef(0, "Copy: Requesting patch: bank1 0x%X, bank2 0x%X, patchNumber %d\n", unsigned(kCopiedFrom.high),
               unsigned(kCopiedFrom.low), int(number));
        QvResult result = RequestPatch(kCopiedFrom.high, kCopiedFrom.low, u8(number));
        // Unlike the walk, which moves on to the next bank, the copy ends at its first failure.
        if (QvFailed(result)) {
            _Trace("Patch request failed!\n", 1);
            return result;
        }
        QvClock::SleepMs(kPatchPauseMs);
        // The patch goes out as it was received, with no layout change; only the bank differs.
        result = SendPatch(kCopiedTo.high, kCopiedTo.low, u8(number));
        if (QvFailed(result))
            return result;
        QvClock::SleepMs(kPatchPauseMs);
        // Whole percent, rounded down: the first patch gives 0, the 64th 50 and the 128th 100.
        ReportProgress(QvHWUPDATESTAGE_MODELDEFAULTS, 100 * (number + 1) / kPatchesPerBank);
    }
    ReportProgress(QvHWUPDATESTAGE_MODELDEFAULTS, 100);
    return kQvOK;
}

QvResult QvHWUpdateEngineTesselLive::RequestPatch(u8 bankHigh, u8 bankLow, u8 number)
{
    u8 request[kQvTesselPatchRequestBytes];
    QvTesselPatchRequest(Model(), bankHigh, bankLow, number, request);
    // Counts sends from 1 and gives up once the count exceeds 10, so a silent device gets 11
    // requests, each followed by a 3000 ms wait and a 200 ms pause: about 35 seconds of clock
    // time. A send that itself fails is returned at once, without a resend.
    for (u32 sends = 1;; ++sends) {
        // Set before the send, because the answer can arrive on the callback before the send
        // returns.
        patchReplies.ExpectPatch(bankHigh, bankLow, number);
        const QvResult sent = Link()->SendSysexMessage(request, sizeof request, kSendTimeoutMs);
        if (QvFailed(sent))
            return sent;
        if (patchReplies.Wait(kPatchReplyWaitMs)) {
            // The buffer is filled only after a successful wait; after a timeout it still holds
            // the previous patch.
            patchReplies.CopyPatch(patch);
            return kQvOK;
        }
        _Trace("SendSysExWithRetry: MIDI Timeout.\n", 1);
        Tracef(1, "SendSysExWithRetry: resend %d\n", int(sends));
        QvClock::SleepMs(kPatchResendPauseMs);
        if (sends > kPatchResends)
            return kQvMIDIErrTimeout;
    }
}

QvResult QvHWUpdateEngineTesselLive::SendPatch(u8 bankHigh, u8 bankLow, u8 number)
{
    // The checksum lies inside the patch, so it has to be renewed after the carry and before
    // packing.
    QvTesselStoreChecksum(patch);
    u8 message[kQvTesselPatchMessageBytes];
    QvTesselPackPatch(patch, Model(), bankHigh, bankLow, number, message);
    patchReplies.ExpectAck();
    const QvResult sent = Link()->SendSysexMessage(message, sizeof message, kSendTimeoutMs);
    if (QvFailed(sent)) {
        Tracef(1, "Unable send patch to device: 0x%X\n", unsigned(sent));
        return sent;
    }
    // A missing acknowledgement is not retried here, so a single one ends the bank or the copy.
    if (!patchReplies.Wait(kPatchAckWaitMs)) {
        _Trace("MIDI timeout after sending patch.\n", 1);
        return kQvMIDIErrTimeout;
    }
    return kQvOK;
}
