/*
 * Sends the first block of a flash document to a keyboard as a Begin, numbered pieces and an End,
 * holding each later message back until the one before was answered or its window ran out.
 * DoUpdate drives this on the update thread through Begin and SendPiece, which send with
 * SendAwaited and then sleep in AwaitAnswer. The callback that Open registers passes incoming
 * messages to TakeReply, which stores their meaning in atomics and fires the event that wakes the
 * update thread. Silence after Begin turns the answer windows into plain pauses between pieces.
 */
#include "QvHWUpdateEnginePianetta.h"

#include "QvClock.h"
#include "QvHWUpdateCodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvMIDIFlashBlockWalk.h"
#include "QvMIDIRecognition.h"

#include <memory>
#include <new>

namespace {

constexpr u32 kPianetta25 = 0x170006;
constexpr u32 kPianetta49 = 0x170007;
constexpr u32 kCodeRecord = 0;

// Only the MIDI engine's detection, Open and Close are used.
constexpr QvMIDIFlashTraits kPianettaTraits = QvMIDILinkOnlyTraits({kPianetta25, kPianetta49}, {"", "pnf"});

// Leaves out the terminating zero, so F7 directly follows the last of the name's 25 characters in
// the Begin message.
constexpr std::span<const char> kImageName(kQvPianettaImageName, sizeof kQvPianettaImageName - 1);

}  // namespace

QvHWUpdateEnginePianetta::QvHWUpdateEnginePianetta(QvMIDIDeviceIO* link, u32 expectedDeviceID)
    : QvHWUpdateEngineMIDI(link, expectedDeviceID, kPianettaTraits)
{
    // Unlike the other engines' events this one resets itself: each wake
    // takes exactly one reply. It cannot fail for a process-private event.
    static_cast<void>(replied.Init(false, nullptr, true));
}

QvHWUpdateEnginePianetta::~QvHWUpdateEnginePianetta()
{
    // DoUpdate and the reply callback use this class's members.
    WaitForUpdateThread();
    // Covers an engine destroyed without Close: a callback left registered would be handed a
    // pointer to a dead object.
    if (callbackRegistered)
        Link()->UnRegisterSysExCallback(&QvHWUpdateEnginePianetta::OnReply, kQvMIDIAnyKey, kQvMIDIAnyKey);
}

// --- Open, Close, file filter ---------------------------------------------------

QvResult QvHWUpdateEnginePianetta::Open(u32 forcedDeviceID)
{
    handshake = true;
    const QvResult opened = QvHWUpdateEngineMIDI::Open(forcedDeviceID);
    if ((deviceInfo.flags & kDeviceForcedNoAnswer) != 0)
        handshake = false;
    if (QvFailed(opened))
        return opened;
    // A second Open without a Close in between keeps the one registration.
    if (!callbackRegistered) {
        Link()->RegisterSysExCallback(kQvMIDIAnyKey, kQvMIDIAnyKey, &QvHWUpdateEnginePianetta::OnReply, this);
        callbackRegistered = true;
    }
    return kQvOK;
}

QvResult QvHWUpdateEnginePianetta::Close()
{
    // Clearing the flag keeps the destructor from unregistering a second time.
    if (callbackRegistered) {
        Link()->UnRegisterSysExCallback(&QvHWUpdateEnginePianetta::OnReply, kQvMIDIAnyKey, kQvMIDIAnyKey);
        callbackRegistered = false;
    }
    return QvHWUpdateEngineMIDI::Close();
}

void QvHWUpdateEnginePianetta::GetFileFilter(QvStringEx& description, QvStringEx& extension)
{
    extension = "pnf";
    if (GetExpectedDeviceID() == kPianetta25)
        description = "Pianetta 25 Flash Files";
    else if (GetExpectedDeviceID() == kPianetta49)
        description = "Pianetta 49 Flash Files";
}

// --- Replies ---------------------------------------------------------------------

bool QvHWUpdateEnginePianetta::OnReply(QvMIDIDeviceIO* io, void* context, u32 key, u32 command, u32 packet, u32 length)
{
    static_cast<QvHWUpdateEnginePianetta*>(context)->TakeReply(*io, key, command, packet, length);
    return true;
}

void QvHWUpdateEnginePianetta::TakeReply(QvMIDIDeviceIO& io, u32 key, u32 command, u32 packet, u32 length)
{
    // Whatever is not recognised below stays kOther and still wakes the update thread, so a
    // message with another key or a numbered reply of the wrong length ends the wait as
    // unexpected.
    Reply taken = Reply::kOther;
    if (key == replyDevice.load()) {
        if (command == kQvPianettaWait) {
            taken = Reply::kWait;
        } else if (command == kQvPianettaCancelled) {
            taken = Reply::kCancelled;
        } else if ((command == kQvPianettaRejected || command == kQvPianettaAccepted) &&
                   length == sizeof(QvPianettaPieceReply)) {
            QvPianettaPieceReply copy;
            if (io.SyxBuf_GetPacket(packet, &copy.head.start, sizeof copy) == length) {
                // The number goes in before the state, because SendPiece reads it once it has seen
                // kAccepted or kRejected.
                replyNumber.store(copy.number);
                taken = command == kQvPianettaRejected ? Reply::kRejected : Reply::kAccepted;
            }
        }
    }
    // State and number first: the update thread reads them once woken.
    reply.store(taken);
    static_cast<void>(replied.Fire());
}

QvResult QvHWUpdateEnginePianetta::SendAwaited(std::span<const u8> message)
{
    // Clearing comes before the send, so that a quick answer is not wiped out. TakeReply may store
    // its state just before this clear and fire just after the reset; the thread then wakes to
    // kNoReply, and WaitForReply goes back to sleep.
    reply.store(Reply::kNoReply);
    static_cast<void>(replied.Reset());
    return Link()->SendSysexMessage(message.data(), u32(message.size()), kSendTimeoutMs);
}

bool QvHWUpdateEnginePianetta::WaitForReply(u32 windowMs)
{
    // The deadline is fixed once, so a wake without a reply does not restart the window: one after
    // 20 ms of 50 leaves 30 ms.
    const u64 deadline = QvClock::NowMs() + windowMs;
    for (u32 remaining = windowMs;;) {
        if (!replied.Wait(remaining))
            return false;
        // A fire from before the send found the state already cleared: the
        // window runs on to its deadline.
        if (reply.load() != Reply::kNoReply)
            return true;
        const u64 now = QvClock::NowMs();
        if (now >= deadline)
            return false;
        remaining = u32(deadline - now);
    }
}

QvHWUpdateEnginePianetta::Answer QvHWUpdateEnginePianetta::AwaitAnswer(u32 windowMs)
{
    // Silence before any "wait" leaves silentAfterWait false, which lets the callers tell a
    // keyboard that does not answer from one that went quiet while busy.
    if (!WaitForReply(windowMs))
        return {Reply::kNoReply, false};
    Reply got = reply.load();
    if (got != Reply::kWait)
        return {got, false};
    // Further "wait" replies keep the one extension running; they never end
    // it early nor lengthen it.
    const u64 deadline = QvClock::NowMs() + kBusyWaitMs;
    // A "wait" that comes 40 ms into a 50 ms window replaces the remaining 10 ms with 10000 ms
    // counted from then.
    for (u64 now = QvClock::NowMs(); got == Reply::kWait; now = QvClock::NowMs()) {
        if (now >= deadline || !WaitForReply(u32(deadline - now)))
            return {Reply::kNoReply, true};
        got = reply.load();
    }
    return {got, false};
}

QvResult QvHWUpdateEnginePianetta::FailureOf(const Answer& answer)
{
    // AwaitAnswer does not return kWait, and both callers deal with kAccepted before they ask for
    // a failure, so those cases only complete the switch.
    switch (answer.reply) {
    case Reply::kOther: return kQvHWErrUnexpectedReply;
    case Reply::kCancelled: return kQvHWErrDeviceCancelled;
    case Reply::kRejected: return kQvHWErrPieceRejected;
    case Reply::kWait:
    case Reply::kNoReply: return kQvHWErrNoAnswer;
    case Reply::kAccepted: break;
    }
    return kQvErrFailure;
}

// --- Messages --------------------------------------------------------------------

QvResult QvHWUpdateEnginePianetta::SendShort(u8 command)
{
    // The reply state is left alone, as nothing waits for an answer to End or Abort.
    QvPianettaShortMessage message;
    message.head = QvPianettaHead(deviceInfo.deviceID, command);
    return Link()->SendSysexMessage(&message.head.start, sizeof message, kSendTimeoutMs);
}

QvResult QvHWUpdateEnginePianetta::Abort(QvResult failure)
{
    // The update has failed either way; the keyboard that misses the Abort
    // drops the partial image when the next Begin comes.
    static_cast<void>(SendShort(kQvPianettaCancelled));
    return failure;
}

QvResult QvHWUpdateEnginePianetta::Begin(u32 size)
{
    const std::vector<u8> message = QvPianettaBeginMessage(deviceInfo.deviceID, size, kImageName);
    // An image size outside the limits ends here, before anything was sent, so no Abort is needed.
    if (message.empty())
        return kQvErrInvalidParameter;
    const QvResult sent = SendAwaited(message);
    if (QvFailed(sent))
        return sent;
    const Answer answer = AwaitAnswer(kBeginAnswerMs);
    // Both successful outcomes set handshake, so SendPiece follows what this Begin found and not
    // what Open left. Silence after a "wait" is no sign of an older keyboard and falls through to
    // the Abort.
    if (answer.reply == Reply::kNoReply && !answer.silentAfterWait) {
        handshake = false;  // an older keyboard: open loop
        return kQvOK;
    }
    if (answer.reply == Reply::kAccepted) {
        handshake = true;
        return kQvOK;
    }
    return Abort(FailureOf(answer));
}

QvResult QvHWUpdateEnginePianetta::SendPiece(std::span<const u8> rest, u8 number, u32& consumed)
{
    const QvPianettaPackedPiece piece = QvPackPianettaPiece(rest);
    const std::vector<u8> message = QvPianettaPieceMessage(deviceInfo.deviceID, number, piece);
    // With kResends at 2 a piece goes out at most three times: rejections of sends 0 and 1 repeat
    // the same bytes and number, a rejection of send 2 aborts.
    for (u32 sends = 0;; ++sends) {
        const QvResult sent = SendAwaited(message);
        if (QvFailed(sent))
            return sent;
        const Answer answer = AwaitAnswer(kPieceAnswerMs);
        // Open loop: the silent window is the pause between pieces.
        const bool openLoopPause =
            !handshake && sends == 0 && answer.reply == Reply::kNoReply && !answer.silentAfterWait;
        const bool numbered = answer.reply == Reply::kAccepted || answer.reply == Reply::kRejected;
        // Checked before the answer is acted on: an acceptance of another piece must not advance
        // the image, nor a rejection of one cause a resend.
        if (numbered && replyNumber.load() != number)
            return Abort(kQvHWErrOutOfSync);
        if (openLoopPause || answer.reply == Reply::kAccepted) {
            consumed = piece.consumed;
            return kQvOK;
        }
        // Silence gets here with the handshake on, after a "wait", or after a resend, since a
        // keyboard that rejected a piece has shown that it answers.
        if (answer.reply != Reply::kRejected || sends == kResends)
            return Abort(FailureOf(answer));
    }
}

// --- The update --------------------------------------------------------------------

QvResult QvHWUpdateEnginePianetta::DoUpdate()
{
    const QvDocFlash* document = FlashDocument();
    if (document == nullptr)
        return kQvErrInvalidParameter;
    QvDocFlash::DINF_CK record{};
    if (QvFailed(document->GetDINF(&record, 0)) || record.type != kCodeRecord)
        return kQvHWErrCorruptFile;
    QvResult result = CheckFlashBlock(record);
    if (QvFailed(result))
        return result;
    const std::unique_ptr<u8[]> image(new (std::nothrow) u8[record.length]);
    if (!image)
        return kQvErrOutOfMemory;
    result = ReadFlashBlock(record, image.get());
    if (QvFailed(result))
        return result;

    // Must be stored before Begin sends: TakeReply compares each key with it, and an answer that
    // does not match would end the update as unexpected.
    replyDevice.store(deviceInfo.deviceID);
    const u32 size = record.length;
    result = Begin(size);
    if (QvSucceeded(result)) {
        ReportProgress(QvHWUPDATESTAGE_WRITING, 0);
        std::span<const u8> rest(image.get(), size);
        // A 300-byte image goes out as pieces 0, 1 and 2 with 112, 112 and 76 bytes; after piece
        // 127 the number returns to 0. A successful SendPiece consumes at least one byte, so rest
        // shrinks until it is empty; a failed one leaves consumed at 0 and result ends the loop.
        for (u8 number = 0; !rest.empty() && QvSucceeded(result); number = (number + 1) % kQvPianettaPieceNumbers) {
            ReportProgress(QvHWUPDATESTAGE_WRITING, QvFlashPercentDone(size - rest.size(), size));
            u32 consumed = 0;
            result = SendPiece(rest, number, consumed);
            rest = rest.subspan(consumed);
        }
        // The keyboard does not answer End.
        if (QvSucceeded(result))
            result = SendShort(kQvPianettaEnd);
    }
    ReportProgress(QvHWUPDATESTAGE_WRITING, 100);
    return result;
}
