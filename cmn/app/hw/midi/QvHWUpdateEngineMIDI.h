// QvHWUpdateEngineMIDI: the MIDI flash engine, which sends the system-
// exclusive messages stored in the flash image one by one and waits for the
// device's status reply to each. It knows the caller's MIDI link (not owned;
// null for an engine made only for the open-file dialog), detects the device
// by identity inquiry, and runs the one stored-message protocol: send with
// retry, entering and leaving update mode with the stage-7 wait, and the
// block walk with re-detection at identity inquiries. What each member does
// differently comes from its traits record (QvMIDIFlashTraits.h).
//
// Threads as for every engine (QvHWUpdateEngine.h): the owner calls Open,
// Close, Detect and the destructor on its thread; DoUpdate runs on the
// update thread and calls Detect and SendWithRetry there too; the reply
// callback runs on the link's MIDI thread.
#pragma once

#include "QvHWUpdateEngine.h"
#include "QvMIDIFlashBlockWalk.h"
#include "QvMIDIFlashReplies.h"
#include "QvMIDIFlashTraits.h"

#include <atomic>
#include <vector>

class QvMIDIDeviceIO;

class QvHWUpdateEngineMIDI : public QvHWUpdateEngine {
public:
    // Detect's time-out in Open, and in DoUpdate before each block and after
    // a mode switch; the re-detect time-out at an identity inquiry.
    static constexpr u32 kOpenDetectMs = 1000;
    static constexpr u32 kBlockDetectMs = 2000;
    static constexpr u32 kRedetectMs = 1000;
    // Send with retry.
    static constexpr u32 kSendTimeoutMs = 5000;
    static constexpr u32 kReplyWaitMs = 2000;
    // The longest the pauses for skipped bytes may last over a whole image:
    // a device needs them for a few stray bytes, not for a damaged file.
    static constexpr u32 kMaxSkippedPauseMs = 60000;

    QvHWUpdateEngineMIDI(QvMIDIDeviceIO* link, u32 expectedDeviceID, const QvMIDIFlashTraits& traits);
    // Waits for the update thread, then takes the reply callback back.
    ~QvHWUpdateEngineMIDI() override;

    // Closes and opens the link's ports, detects the device (a failure
    // closes the ports and is answered), then registers the reply callback
    // where the engine takes status replies and sends the handshake where it
    // has one. kQvErrInvalidParameter
    // without a link.
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    // The closing handshake, the reply callback taken back, the ports closed.
    // kQvHWErrClosingStepMissing when an update sent the whole image and the
    // device does not answer after the handshake, else 0.
    [[nodiscard]] QvResult Close() override;
    // By identity inquiry: the expected device when it answered, else the
    // first that did; a forced id with no answer is assumed (flag 0x2).
    // kQvHWErrUnsupportedDevice for a device the engine does not serve.
    void Detect(u32 timeoutMs, u32 forcedDeviceID) override;
    void GetFileFilter(QvStringEx& description, QvStringEx& extension) override;
    bool IsSupportedDevice(u32 deviceID) override;
    // Every record checked against the payload first, then every block in
    // order: detect, switch modes, walk. A record outside the payload, or
    // (where the engine pauses for the bytes skipped before a message) an
    // image whose skipped bytes would pause it longer than
    // kMaxSkippedPauseMs, is refused before anything is sent, with
    // kQvHWErrCorruptFile.
    [[nodiscard]] QvResult DoUpdate() override;
    // Any thread: a running or later pause for skipped bytes ends after the
    // byte it pauses for, and the update with kQvErrCancelled. The
    // destructor asks it first.
    void Cancel();

    // Sends one message and waits for the device's status, trying again as
    // the status and the engine's traits say: 0; kQvMIDIErrUnknown when the
    // device stopped it or the tries ran out; the link's failure to send.
    // A mode message (or the Tessel IV's boot request) that gets no reply
    // counts as sent, since the device reboots on it without answering. For
    // the KEL engines a missing reply ends the send with kQvMIDIErrTimeout
    // unless the traits tolerate it (then the message goes out again).
    // Accepted after a timed-out try, it waits up to kReplyWaitMs more for
    // the late reply, so that reply cannot answer the next message.
    [[nodiscard]] QvResult SendWithRetry(std::span<const u8> message);

    u32 GetExpectedDeviceID() const { return expectedDeviceID; }

protected:
    QvMIDIDeviceIO* Link() const { return link; }
    const QvMIDIFlashTraits& Traits() const { return traits; }
    // Selects detected device n of the link as the device of the record.
    void SelectDetected(u32 n);

    // Switches into boot code (kQvFlashModeEnterBootCode) or back
    // (kQvFlashModeLeaveBootCode): the mode message, the stage-7 wait and,
    // where the engine does, detection and CheckUpdateMode.
    [[nodiscard]] virtual QvResult SwitchMode(u8 mode);
    // The mode message (or the boot request) and the stage-7 wait only; a
    // failure to send is traced and answered.
    [[nodiscard]] QvResult SendModeAndWait(u8 mode);
    // After entering boot code and detecting the device: 0 when it runs its
    // boot code, else kQvHWErrUpdateModeFailed (traced).
    [[nodiscard]] QvResult CheckUpdateMode(u8 mode) const;
    // The link's re-detection of the selected device, as often as the
    // engine tries it: at an identity inquiry inside the data.
    [[nodiscard]] QvResult Redetect();

private:
    // After a message was accepted on a try that followed a timed-out one:
    // waits up to kReplyWaitMs for the late reply to the timed-out try and
    // drops it, since taken after the next Arm it would answer the next
    // message in its place.
    void DropLateReply();
    // Sends without waiting for a reply, then pauses.
    [[nodiscard]] QvResult SendUnanswered(std::span<const u8> message, u32 pauseMs);
    // The mode a block needs: true when it must switch first, with the mode.
    bool NeedsSwitch(u32 blockType, u8& mode) const;
    [[nodiscard]] QvResult UpdateBlock(const QvDocFlash::DINF_CK& record);
    // Before each block: the device must still answer.
    [[nodiscard]] QvResult ConfirmDevice();
    // Before a block sent without replies: detects until the device answers
    // in normal operation, for up to kRebootWaitMs (a restart may take that
    // long). kQvHWErrUpdateModeFailed when it answered only in its boot
    // code, kQvErrWaitTimeout when it never answered.
    [[nodiscard]] QvResult AwaitNormalOperation();
    // After such a block: the device must still answer, in normal
    // operation (the same failures, at once).
    [[nodiscard]] QvResult ConfirmNormalOperation();
    [[nodiscard]] QvResult SendBlockMessage(const QvFlashBlockMessage& message, bool codeBlock);
    // The pause for the bytes skipped before a message: kQvErrCancelled when
    // Cancel came.
    [[nodiscard]] QvResult PauseForSkipped(u32 skipped);
    // kQvHWErrCorruptFile when the image's skipped bytes would pause the
    // update too long; the read failures of its blocks.
    [[nodiscard]] QvResult CheckSkippedBytes() const;
    void SendHandshake(u8 value);

    QvMIDIDeviceIO* const link;
    const u32 expectedDeviceID;
    const QvMIDIFlashTraits& traits;
    QvMIDIFlashReplies replies;
    std::vector<u8> scratch;  // a data message with its model byte replaced
    // Set by DoUpdate when every block went out; Close reads and clears it.
    std::atomic<bool> imageSent{false};
    std::atomic<bool> cancelled{false};  // set by Cancel
};
