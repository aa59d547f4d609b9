/*
 * Runs a flash update over a MIDI link: finds the device, moves it between boot code and normal
 * firmware, and sends it the messages of the file's blocks. Open detects the device and DoUpdate
 * checks the records before UpdateBlock takes them one at a time; Close ends the session. Detect
 * refreshes deviceInfo, which the mode decisions and the outgoing messages rely on. SendWithRetry
 * arms the shared replies object, sends, and waits there for the device's status byte. The traits
 * choose the variant at nearly every step, so a change here touches several kinds of device.
 */
#include "QvHWUpdateEngineMIDI.h"

#include "QvClock.h"
#include "QvHWUpdateCodes.h"
#include "QvMIDICodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvMIDIFlashProtocol.h"
#include "QvTrace.h"

#include <memory>
#include <new>

namespace {

constexpr u32 kCodeBlock = 0;
constexpr u32 kPatchBlock = 1;

}  // namespace

QvHWUpdateEngineMIDI::QvHWUpdateEngineMIDI(QvMIDIDeviceIO* midiLink, u32 expectedID,
                                           const QvMIDIFlashTraits& engineTraits)
    : link(midiLink), expectedDeviceID(expectedID), traits(engineTraits), replies(engineTraits.reply)
{
}

QvHWUpdateEngineMIDI::~QvHWUpdateEngineMIDI()
{
    // DoUpdate uses the replies and the scratch buffer; a pause for skipped
    // bytes need not run out first.
    Cancel();
    // The replies may be unregistered only after this, since a running update still arms them and
    // waits on them.
    WaitForUpdateThread();
    replies.Unregister();
}

// --- Open, Close, Detect -------------------------------------------------------

QvResult QvHWUpdateEngineMIDI::Open(u32 forcedDeviceID)
{
    if (link == nullptr)
        return kQvErrInvalidParameter;
    static_cast<void>(link->CloseIOPorts());  // it always answers 0
    const QvResult opened = link->OpenIOPorts();
    if (QvFailed(opened))
        return opened;
    Detect(kOpenDetectMs, forcedDeviceID);
    // A failed detection closes the ports again, so registration and handshake happen only for a
    // supported device.
    if (QvFailed(deviceInfo.detectResult)) {
        static_cast<void>(link->CloseIOPorts());
        return deviceInfo.detectResult;
    }
    // Close tests this registration: without it, neither the closing handshake nor the detection
    // after it takes place.
    if (traits.takesStatusReplies)
        replies.Register(*link);
    if (traits.handshake)
        SendHandshake(QvFlashHandshakeMessage::kOpening);
    return kQvOK;
}

QvResult QvHWUpdateEngineMIDI::Close()
{
    if (link == nullptr)
        return kQvErrInvalidParameter;
    QvResult result = kQvOK;
    // Registered from a successful Open on.
    if (traits.handshake && replies.Registered()) {
        // This must go out before the ports close. The test below clears imageSent as it reads it,
        // so one finished update is confirmed by one Close.
        SendHandshake(QvFlashHandshakeMessage::kClosing);
        // The link delivers in order: a device that answers after the
        // handshake has taken it. Only a whole image makes it the update's
        // last step.
        if (imageSent.exchange(false) && QvFailed(link->ReDetectCurConnectedDevice(kRedetectMs)))
            result = kQvHWErrClosingStepMissing;
    }
    replies.Unregister();
    static_cast<void>(link->CloseIOPorts());
    return result;
}

void QvHWUpdateEngineMIDI::SendHandshake(u8 value)
{
    // Each listed model gets its own message, whichever device was detected.
    for (const u8 model : QvFlashHandshakeMessage::kModels) {
        const QvFlashHandshakeMessage message(model, value);
        // The devices only record it; nothing depends on its delivery.
        static_cast<void>(link->SendSysexMessage(message.Bytes(), sizeof message, kSendTimeoutMs));
    }
}

void QvHWUpdateEngineMIDI::Detect(u32 timeoutMs, u32 forcedDeviceID)
{
    // Starting from scratch drops the forced id and flags of an earlier detection unless the
    // caller passes the id again. The outcome is left in detectResult, not returned.
    deviceInfo = DEVICE_INFO{0, kUnknownDevice, 0, 0};
    QvResult result = link != nullptr ? link->DetectConnectedDevices(timeoutMs) : kQvErrInvalidParameter;
    if (QvSucceeded(result)) {
        // Index 0 stands when no id is expected or none matches. With 0x500 expected and 0x300,
        // 0x500 detected, the loop picks index 1.
        u32 chosen = 0;
        for (u32 n = 0; expectedDeviceID != kUnknownDevice && n < link->GetNumDetectedDevices(); ++n) {
            if (link->GetNthDetectedDevice(n).deviceId == expectedDeviceID) {
                chosen = n;
                break;
            }
        }
        SelectDetected(chosen);
    } else if (result == kQvMIDIErrTimeout && forcedDeviceID != kUnknownDevice) {
        // Only a time-out is forgiven for a forced id; other link errors remain failures.
        deviceInfo.flags |= kDeviceForcedNoAnswer;
        result = kQvOK;
    }
    if (forcedDeviceID != kUnknownDevice) {
        // The forced id replaces even that of a device that answered, while its version and boot
        // code flag are kept.
        deviceInfo.flags |= kDeviceForced;
        deviceInfo.deviceID = forcedDeviceID;
    }
    // Tested after the override, so a forced id must be one the traits support as well.
    if (QvSucceeded(result) && !IsSupportedDevice(deviceInfo.deviceID))
        result = kQvHWErrUnsupportedDevice;
    deviceInfo.detectResult = result;
    // Replaces the id SelectDetected handed over, which differs when the id is forced.
    replies.SetDetectedDevice(deviceInfo.deviceID);
}

void QvHWUpdateEngineMIDI::SelectDetected(u32 n)
{
    link->SetCurSelectedDevice(n);
    const _QvMIDI_DEVICE record = link->GetCurDetectedDevice();
    deviceInfo.deviceID = record.deviceId;
    deviceInfo.version = record.version;
    if (record.updateMode != 0)
        deviceInfo.flags |= kDeviceInBootCode;
    else
        deviceInfo.flags &= ~kDeviceInBootCode;
    replies.SetDetectedDevice(record.deviceId);
}

bool QvHWUpdateEngineMIDI::IsSupportedDevice(u32 deviceID)
{
    return traits.supported.Holds(deviceID) || traits.alsoSupported.Holds(deviceID);
}

void QvHWUpdateEngineMIDI::GetFileFilter(QvStringEx& description, QvStringEx& extension)
{
    // Goes by the expected id, not the detected one, so it needs no open link.
    const QvFlashFileFilter& filter =
        traits.alternativeFor.Holds(expectedDeviceID) ? traits.alternativeFileFilter : traits.fileFilter;
    description = filter.description;
    extension = filter.extension;
}

// --- Sending -------------------------------------------------------------------

QvResult QvHWUpdateEngineMIDI::SendWithRetry(std::span<const u8> message)
{
    const u32 length = u32(message.size());
    // The device reboots on these without answering.
    const bool silenceAccepts = QvIsFlashModeMessage(message.data(), length) ||
                                (traits.enterWithBootRequest && QvIsFlashBootRequest(message.data(), length));
    QvResult result = kQvOK;
    bool repeated = false;
    bool timedOut = false;
    // Counts the silences that may be followed by another send when silenceEndsSend is set. With
    // 10 tries and 1 resend, the first silence lowers this to 0 and the second returns the
    // time-out, leaving eight tries unused.
    u32 silencesLeft = traits.silenceResends;
    // The loop step sets repeated, so it is true from the second try on, whatever made the first
    // one fail.
    for (u32 tries = traits.tries; tries > 0; --tries, repeated = true) {
        // Armed before the send because the device may answer before SendSysexMessage returns.
        replies.Arm();
        const QvResult sent = link->SendSysexMessage(message.data(), length, kSendTimeoutMs);
        // A failure of the link itself is not retried; the tries are for what the device answers
        // or fails to answer.
        if (QvFailed(sent)) {
            _Trace("MIDI Device IO failed to send SysEx msg.\n", 1);
            return sent;
        }
        u8 status = 0;
        if (!replies.Wait(kReplyWaitMs, status)) {
            if (silenceAccepts)
                return sent;
            if (traits.silenceEndsSend) {
                _Trace("MIDI Timeout\n", 0);
                if (silencesLeft == 0)
                    return kQvMIDIErrTimeout;
                --silencesLeft;
                result = kQvMIDIErrTimeout;
                timedOut = true;
                continue;
            }
            _Trace("Timeout Retry SysEx data send...\n", 1);
            result = kQvMIDIErrUnknown;
            timedOut = true;
            continue;
        }
        // A break here leaves only the switch, so the loop goes on to the next try.
        switch (QvFlashStatusMeaningOf(status)) {
        case QvFlashStatusMeaning::kAccepted:
            if (timedOut)
                DropLateReply();
            return kQvOK;
        case QvFlashStatusMeaning::kSendAgain:
            _Trace("Retry SysEx data send...\n", 1);
            result = kQvMIDIErrUnknown;
            break;
        case QvFlashStatusMeaning::kUnknown:
            _Trace("Unknown hardware response code received.\n", 1);
            result = kQvMIDIErrUnknown;
            break;
        case QvFlashStatusMeaning::kPerEngine:
            // Under kStopOnFirstSend this status ends the first try but counts as accepted on a
            // repeated one. Where neither condition holds, it falls through to the stop.
            if (traits.status6 == QvFlashStatus6::kAccept ||
                (traits.status6 == QvFlashStatus6::kStopOnFirstSend && repeated)) {
                if (timedOut)
                    DropLateReply();
                return kQvOK;
            }
            [[fallthrough]];
        case QvFlashStatusMeaning::kStop: _Trace("Terminate SysEx update.\n", 1); return kQvMIDIErrUnknown;
        }
    }
    // Reached when the tries run out; holds the error of the last one.
    return result;
}

// After a time-out two sends may be owed a reply, and a late one would be taken as the answer to
// the next message. This swallows at most one, and costs the full wait if none comes.
void QvHWUpdateEngineMIDI::DropLateReply()
{
    replies.Arm();
    u8 ignored = 0;
    static_cast<void>(replies.Wait(kReplyWaitMs, ignored));
}

QvResult QvHWUpdateEngineMIDI::SendUnanswered(std::span<const u8> message, u32 pauseMs)
{
    // Success means only that the link took the message. The pause afterwards stands in for the
    // reply that SendWithRetry would wait for.
    const QvResult sent = link->SendSysexMessage(message.data(), u32(message.size()), kSendTimeoutMs);
    if (QvFailed(sent)) {
        _Trace("MIDI Device IO failed to send SysEx msg.\n", 1);
        return sent;
    }
    QvClock::SleepMs(pauseMs);
    return sent;
}

// --- Modes -----------------------------------------------------------------------

bool QvHWUpdateEngineMIDI::NeedsSwitch(u32 blockType, u8& mode) const
{
    const bool inBootCode = (deviceInfo.flags & kDeviceInBootCode) != 0;
    // The mode is filled in even when no switch is needed. Unless the rule is to enter before
    // every block, a patch block that finds the device in boot code gives the leave mode and true;
    // a code block there gives the enter mode and false.
    if (traits.modeRule == QvFlashModeRule::kEnterBeforeEveryBlock || blockType == kCodeBlock) {
        mode = kQvFlashModeEnterBootCode;
        return !inBootCode;
    }
    mode = kQvFlashModeLeaveBootCode;
    return inBootCode;
}

QvResult QvHWUpdateEngineMIDI::SendModeAndWait(u8 mode)
{
    if (link == nullptr)
        return kQvErrInvalidParameter;
    const QvFlashModeMessage message(deviceInfo.deviceID, mode);
    // Points into the local message, which therefore has to live until the send below returns.
    std::span<const u8> bytes(message.Bytes(), sizeof message);
    // The boot request replaces the mode message only on the way in; leaving boot code still uses
    // the mode message.
    if (mode == kQvFlashModeEnterBootCode && traits.enterWithBootRequest)
        bytes = kQvFlashBootRequest;
    const QvResult sent =
        traits.modeUnansweredPauseMs != 0 ? SendUnanswered(bytes, traits.modeUnansweredPauseMs) : SendWithRetry(bytes);
    if (QvFailed(sent)) {
        _Trace(traits.modeFailedTrace, 2);
        return sent;
    }
    // Waits out the reboot in equal steps. Each step is reported before its pause, so the last
    // report appears while one pause is still to run.
    for (u32 i = 1; i <= traits.rebootReports; ++i) {
        ReportProgress(QvHWUPDATESTAGE_REINITIALIZING, QvFlashPercentDone(i, traits.rebootReports));
        QvClock::SleepMs(traits.rebootReportPauseMs);
    }
    return kQvOK;
}

QvResult QvHWUpdateEngineMIDI::SwitchMode(u8 mode)
{
    const QvResult sent = SendModeAndWait(mode);
    // Without the detection, deviceInfo still shows the mode from before the switch.
    if (QvFailed(sent) || !traits.detectsAfterSwitch)
        return sent;
    Detect(kBlockDetectMs, kUnknownDevice);
    // Any failed detection becomes a wait time-out here, even when a device answered but is not
    // supported.
    if (QvFailed(deviceInfo.detectResult))
        return kQvErrWaitTimeout;
    return CheckUpdateMode(mode);
}

QvResult QvHWUpdateEngineMIDI::CheckUpdateMode(u8 mode) const
{
    // Code is written only in boot code.
    if (mode == kQvFlashModeEnterBootCode && (deviceInfo.flags & kDeviceInBootCode) == 0) {
        _Trace(traits.modeFailedTrace, 2);
        return kQvHWErrUpdateModeFailed;
    }
    return kQvOK;
}

// --- The update --------------------------------------------------------------------

QvResult QvHWUpdateEngineMIDI::DoUpdate()
{
    const QvDocFlash* document = FlashDocument();
    if (document == nullptr)
        return kQvErrInvalidParameter;
    // Cleared first so that an update that fails early cannot leave Close an older success to
    // confirm.
    imageSent = false;
    QvResult result = CheckSkippedBytes();
    if (QvFailed(result))
        return result;
    // Remains the result of a file without records, since neither loop then runs.
    result = kQvErrFailure;
    const QvArray<QvDocFlash::DINF_CK>& records = document->GetDINFArray();
    // The records lie outside the payload's checksum: a damaged one must
    // stop the update before the device leaves the mode it is in.
    for (u32 i = 0; i < records.GetCount(); ++i) {
        result = CheckFlashBlock(*records.Get(i));
        if (QvFailed(result))
            return result;
    }
    // Blocks go out in file order and the first failure ends the update; blocks already written
    // are not undone.
    for (u32 i = 0; i < records.GetCount(); ++i) {
        result = UpdateBlock(*records.Get(i));
        if (QvFailed(result))
            break;
    }
    imageSent = QvSucceeded(result);
    return result;
}

void QvHWUpdateEngineMIDI::Cancel()
{
    // PauseForSkipped polls this flag between its sleeps; a send or reply wait already under way
    // runs to its end.
    cancelled = true;
}

QvResult QvHWUpdateEngineMIDI::CheckSkippedBytes() const
{
    if (traits.skippedBytePauseMs == 0)
        return kQvOK;
    // Turns the longest total pause into a byte count, rounded down: a limit of 1000 ms at 30 ms a
    // byte would allow 33. The count runs across all records, not per block.
    const u64 maxSkipped = kMaxSkippedPauseMs / traits.skippedBytePauseMs;
    u64 skipped = 0;
    const QvArray<QvDocFlash::DINF_CK>& records = FlashDocument()->GetDINFArray();
    for (u32 i = 0; i < records.GetCount(); ++i) {
        const QvDocFlash::DINF_CK& record = *records.Get(i);
        // Has to come before record.length is used to size the buffer.
        QvResult result = CheckFlashBlock(record);
        if (QvFailed(result))
            return result;
        std::vector<u8> block(record.length);
        result = ReadFlashBlock(record, block.data());
        if (QvFailed(result))
            return result;
        result = QvWalkFlashBlock(block, [&](const QvFlashBlockMessage& message) {
            skipped += message.skipped;
            return skipped > maxSkipped ? kQvHWErrCorruptFile : kQvOK;
        });
        if (QvFailed(result)) {
            _Trace("The update file holds too many bytes outside its messages.\n", 1);
            return result;
        }
    }
    return kQvOK;
}

QvResult QvHWUpdateEngineMIDI::UpdateBlock(const QvDocFlash::DINF_CK& record)
{
    QvResult result = CheckFlashBlock(record);
    if (QvFailed(result))
        return result;
    // The block is read into memory before the device is contacted, so a shortage or read error
    // cannot interrupt it halfway through the block's messages.
    const std::unique_ptr<u8[]> block(new (std::nothrow) u8[record.length]);
    if (!block)
        return kQvErrOutOfMemory;
    result = ReadFlashBlock(record, block.get());
    if (QvFailed(result))
        return result;

    // Comes before NeedsSwitch because a full detection here renews the boot code flag which that
    // decision reads.
    result = ConfirmDevice();
    if (QvFailed(result))
        return result;
    u8 mode = 0;
    if (NeedsSwitch(record.type, mode)) {
        result = SwitchMode(mode);
        if (QvFailed(result))
            return result;
    }
    // Placed after the switch on purpose of order: a skipped patch block can still take the device
    // out of boot code.
    if (traits.keepPatchesSkipsPatchBlocks && record.type == kPatchBlock &&
        (GetOptions() & QvHWUPDATEOPTION_KEEPPATCHES) != 0)
        return kQvOK;

    const bool codeBlock = record.type == kCodeBlock;
    // Nothing answers the messages of such a block: only the device running
    // its normal firmware before and after it tells that they arrived.
    const bool unanswered = !codeBlock && traits.outsideCodeUnansweredPauseMs != 0;
    // The switch above may return while the device is still rebooting, and messages sent then
    // would be lost without any sign.
    if (unanswered) {
        result = AwaitNormalOperation();
        if (QvFailed(result))
            return result;
    }
    ReportProgress(QvHWUPDATESTAGE_WRITING, 0);
    const std::span<const u8> bytes(block.get(), record.length);
    result = QvWalkFlashBlock(bytes, [&](const QvFlashBlockMessage& message) {
        const QvResult sent = SendBlockMessage(message, codeBlock);
        if (QvSucceeded(sent))
            ReportProgress(QvHWUPDATESTAGE_WRITING, QvFlashPercentDone(message.consumed, bytes.size()));
        return sent;
    });
    ReportProgress(QvHWUPDATESTAGE_WRITING, 100);
    // A walk that failed keeps its own error; the check is only for messages that all left without
    // one.
    if (QvSucceeded(result) && unanswered)
        result = ConfirmNormalOperation();
    return result;
}

QvResult QvHWUpdateEngineMIDI::AwaitNormalOperation()
{
    // The deadline is tested after each detection, so at least one is made and the last may run
    // past it.
    const u64 deadline = QvClock::NowMs() + kRebootWaitMs;
    for (;;) {
        Detect(kBlockDetectMs, kUnknownDevice);
        const bool answered = QvSucceeded(deviceInfo.detectResult);
        if (answered && (deviceInfo.flags & kDeviceInBootCode) == 0)
            return kQvOK;
        if (QvClock::NowMs() >= deadline) {
            _Trace(traits.modeFailedTrace, 2);
            // Tells a device stuck in boot code from one whose last detection failed.
            return answered ? kQvHWErrUpdateModeFailed : kQvErrWaitTimeout;
        }
        // A device still in its boot code answers at once: ask again later.
        if (answered)
            QvClock::SleepMs(traits.rebootReportPauseMs);
    }
}

QvResult QvHWUpdateEngineMIDI::ConfirmNormalOperation()
{
    // Detects once, without the repeated attempts of AwaitNormalOperation: the device was running
    // normally before the block, so it should answer now.
    Detect(kBlockDetectMs, kUnknownDevice);
    QvResult result = kQvOK;
    if (QvFailed(deviceInfo.detectResult))
        result = kQvErrWaitTimeout;
    else if ((deviceInfo.flags & kDeviceInBootCode) != 0)
        result = kQvHWErrUpdateModeFailed;
    if (QvFailed(result))
        _Trace(traits.dataFailedTrace, 2);
    return result;
}

QvResult QvHWUpdateEngineMIDI::ConfirmDevice()
{
    // This path returns the link's own result and leaves deviceInfo alone, so NeedsSwitch then
    // works from the last full detection.
    if (traits.blockCheck == QvFlashBlockCheck::kRedetectSelected)
        return link->ReDetectCurConnectedDevice(kRedetectMs);
    Detect(kBlockDetectMs, kUnknownDevice);
    return QvFailed(deviceInfo.detectResult) ? kQvErrWaitTimeout : kQvOK;
}

QvResult QvHWUpdateEngineMIDI::SendBlockMessage(const QvFlashBlockMessage& message, bool codeBlock)
{
    // The skipped bytes precede this message in the block, so their pause comes before it is sent.
    const QvResult paused = PauseForSkipped(message.skipped);
    if (QvFailed(paused))
        return paused;
    // The inquiry is not sent as data; the link detects the device again instead.
    if (QvIsFlashIdentityInquiry(message.bytes.data(), u32(message.bytes.size())))
        return Redetect();

    std::span<const u8> bytes = message.bytes;
    // Byte 5 of a message of seven bytes or more; a shorter one has its F7 there.
    constexpr size_t kModelByte = 5;
    // With seven bytes, 7 > 6 holds and byte 5 is replaced while the F7 at byte 6 stays; with six,
    // the message goes out unchanged.
    if (traits.replacesModelByte && bytes.size() > kModelByte + 1) {
        // The block's bytes are read-only, so the change is made in a copy. It is a member, and
        // bytes refers to it until the send is over.
        scratch.assign(bytes.begin(), bytes.end());
        scratch[kModelByte] = QvFlashModelByte(deviceInfo.deviceID);
        bytes = scratch;
    }
    // Must use the same condition as unanswered in UpdateBlock, which surrounds these sends with
    // its checks for normal operation.
    const QvResult sent = !codeBlock && traits.outsideCodeUnansweredPauseMs != 0
                              ? SendUnanswered(bytes, traits.outsideCodeUnansweredPauseMs)
                              : SendWithRetry(bytes);
    if (QvFailed(sent)) {
        _Trace(traits.dataFailedTrace, 2);
        return sent;
    }
    if (traits.dataPauseMs != 0)
        QvClock::SleepMs(traits.dataPauseMs);
    return sent;
}

QvResult QvHWUpdateEngineMIDI::PauseForSkipped(u32 skipped)
{
    // Sleeps once for each skipped byte, so 3 bytes at 20 ms take 60 ms. The flag is read before
    // each sleep, which keeps a cancel from waiting longer than one of them.
    for (u32 i = 0; traits.skippedBytePauseMs != 0 && i < skipped; ++i) {
        if (cancelled)
            return kQvErrCancelled;
        QvClock::SleepMs(traits.skippedBytePauseMs);
    }
    return kQvOK;
}

QvResult QvHWUpdateEngineMIDI::Redetect()
{
    // Stands if the traits allow no tries; otherwise the first success or the last failure is
    // returned.
    QvResult result = kQvErrFailure;
    for (u32 tries = traits.inquiryRedetectTries; tries > 0; --tries) {
        result = link->ReDetectCurConnectedDevice(kRedetectMs);
        if (QvSucceeded(result))
            break;
    }
    return result;
}
