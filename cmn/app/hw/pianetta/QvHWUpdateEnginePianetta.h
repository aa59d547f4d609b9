// QvHWUpdateEnginePianetta: the update engine of the Pianetta keyboards
// (0x170006, 0x170007). Detection, Open and the link are the MIDI flash
// engine's; the update announces the first block of the image with Begin,
// packs it into numbered pieces itself and follows the keyboard's handshake
// (QvPianettaProtocol.h), open-loop when the keyboard does not answer Begin.
//
// Threads as for every MIDI engine: the owner calls Open, Close and the
// destructor; DoUpdate runs on the update thread; the reply callback runs on
// the link's MIDI thread and hands the update thread the reply's state and
// number through atomics written before the reply event fires.
#pragma once

#include "QvHWUpdateEngineMIDI.h"
#include "QvPianettaProtocol.h"

#include <atomic>
#include <span>

class QvHWUpdateEnginePianetta final : public QvHWUpdateEngineMIDI {
public:
    // The answer to Begin, to a piece, and the longest wait a "wait" reply asks for.
    static constexpr u32 kBeginAnswerMs = 200;
    static constexpr u32 kPieceAnswerMs = 50;
    static constexpr u32 kBusyWaitMs = 10000;
    // How often a rejected piece is sent again.
    static constexpr u32 kResends = 2;

    QvHWUpdateEnginePianetta(QvMIDIDeviceIO* link, u32 expectedDeviceID);
    ~QvHWUpdateEnginePianetta() override;

    // The MIDI engine's Open; the handshake is assumed until a forced id
    // found no device; on success the reply callback takes every message of
    // the maker.
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    [[nodiscard]] QvResult Close() override;
    // "pnf"; the description names the keyboard for 0x170006 and 0x170007
    // and is left as passed for any other expected id.
    void GetFileFilter(QvStringEx& description, QvStringEx& extension) override;
    // Begin, the pieces, End; progress in stage 2 from 0 to 100.
    // kQvErrInvalidParameter without a document or for an image outside
    // 64 to 32767 bytes, kQvHWErrCorruptFile without a first code record,
    // the handshake's failures (QvHWUpdateCodes.h), or a send's failure.
    [[nodiscard]] QvResult DoUpdate() override;

private:
    // What the last reply said; kNoReply until one came after the send.
    enum class Reply : i32 {
        kOther = 0,
        kWait = 1,
        kCancelled = 2,
        kRejected = 3,
        kAccepted = 4,
        kNoReply = 5,
    };
    // How a wait ended: the reply, or silence after a "wait" reply.
    struct Answer {
        Reply reply;
        bool silentAfterWait;
    };

    static bool OnReply(QvMIDIDeviceIO* io, void* context, u32 key, u32 command, u32 packet, u32 length);
    void TakeReply(QvMIDIDeviceIO& io, u32 key, u32 command, u32 packet, u32 length);

    // Clears the reply and sends the message.
    [[nodiscard]] QvResult SendAwaited(std::span<const u8> message);
    // Waits up to windowMs for the reply; a "wait" reply extends it by up
    // to kBusyWaitMs, through any further "wait" replies.
    Answer AwaitAnswer(u32 windowMs);
    // Waits up to windowMs for a reply other than kNoReply.
    bool WaitForReply(u32 windowMs);

    [[nodiscard]] QvResult Begin(u32 size);
    // Sends the piece at the front of rest and follows the handshake for
    // it; consumed is the image bytes it packed.
    [[nodiscard]] QvResult SendPiece(std::span<const u8> rest, u8 number, u32& consumed);
    // Abort is sent unawaited, its own failure ignored; answers failure.
    [[nodiscard]] QvResult Abort(QvResult failure);
    [[nodiscard]] QvResult SendShort(u8 command);
    // The failure an unexpected answer ends the update with.
    static QvResult FailureOf(const Answer& answer);

    std::atomic<Reply> reply{Reply::kOther};
    std::atomic<u8> replyNumber{0};
    std::atomic<u32> replyDevice{kUnknownDevice};
    bool handshake = false;
    QvSyncEvent replied;
    bool callbackRegistered = false;
};
