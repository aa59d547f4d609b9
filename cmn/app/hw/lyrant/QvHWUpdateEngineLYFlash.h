// QvHWUpdateEngineLYFlash: the flash engine of the Lyrant modelling guitars
// (family 7), reached on their own MIDI port, through an Osmar amplifier
// that passes MIDI on, or through a KELzr Live's USB MIDI port. It writes
// the code, user-tone, factory-tone and boot-code segments of a flash file
// each as one long SysEx message in pieces, in the older nibble form or, for
// recent firmware, in the compressed chunk form (QvLyrantProtocol.h), and
// erases tones and flash sectors. The member classes (QvLyrantFlashEngines.h)
// serve the Acoustic 700 and the basses.
//
// Threads as for every MIDI engine: the owner calls Open, Close, Detect and
// the destructor; DoUpdate runs on the update thread; the reply callbacks
// run on the link's MIDI thread and only set the pending result (or the
// brand) and fire an event.
#pragma once

#include "QvHWEngineRoles.h"
#include "QvHWUpdateEngineMIDI.h"
#include "QvLyrantProtocol.h"
#include "QvSyncEvent.h"

#include <atomic>
#include <functional>
#include <span>
#include <vector>

class QvHWUpdateEngineLYFlash : public QvHWUpdateEngineMIDI, public IQvHWCompanionAmp {
public:
    // The guitar answered 6E: send the chunk again.
    static constexpr QvResult kResendRequested = QvFailureCode(0x8000720Eu);
    // The guitar answered 72 or 73: its sum did not match.
    static constexpr QvResult kChecksumFailed = QvFailureCode(0x8000710Au);

    QvHWUpdateEngineLYFlash(QvMIDIDeviceIO* link, u32 chosenForDeviceID);
    ~QvHWUpdateEngineLYFlash() override;

    // The MIDI engine's Open; on success the reply callbacks are registered
    // and an Osmar amplifier's pass-through is switched on (03 0F 01).
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    // The callbacks taken back, then the MIDI engine's Close.
    [[nodiscard]] QvResult Close() override;
    // The first family-7 device detected (an Osmar amplifier's version kept
    // as amp version), else the last read; a branded guitar is asked its brand.
    void Detect(u32 timeoutMs, u32 forcedDeviceID) override;
    bool IsSupportedDevice(u32 deviceID) override;
    bool RequiresPresetUpdate(u32 deviceID, u32 deviceVersion) override;
    // kQvErrInvalidParameter without a document, kQvHWErrOtherDevice for a
    // header word other than 0x10000, kQvHWErrCorruptFile for a record past
    // the image (nothing sent); else the first failing step's result.
    [[nodiscard]] QvResult DoUpdate() override;
    u32 GetOsmarAmpVersion() const override { return ampVersion; }

    // The family-7 device's firmware is of the new generation.
    bool IsNewGenerationFirmware() const;
    u32 GetBrand() const { return brand; }

    // Erases the user or factory tones: 0 once the guitar answered.
    [[nodiscard]] virtual QvResult ErasePatches(bool factory);
    // Erases the sectors first to last, each answered within 2000 ms.
    [[nodiscard]] virtual QvResult EraseFlashSectors(u8 first, u8 last);

protected:
    QvHWUpdateEngineLYFlash(QvMIDIDeviceIO* link, const QvMIDIFlashTraits& traits);

    // The image read whole and every record checked against it.
    [[nodiscard]] QvResult ReadCheckedImage(std::vector<u8>& image);
    // The records of a type, in file order.
    std::vector<QvDocFlash::DINF_CK> Records(u32 type) const;
    // The large buffers are used: the out port is a KELzr on USB (flag 0x2).
    bool UsesLargeBuffers() const;
    // Switches a KELzr Live's large buffers; a failure is traced.
    [[nodiscard]] QvResult SwitchLargeBuffers(bool on);
    // Sends one whole message.
    [[nodiscard]] QvResult Send(std::span<const u8> message);

    // The writers; counter counts the bytes written, total the 3-byte words
    // of the whole update.
    [[nodiscard]] QvResult WriteSegmentCompressed(std::span<const u8> image, const QvDocFlash::DINF_CK& record,
                                                  u64 total, u64& counter);
    [[nodiscard]] QvResult WriteCodeSegment(std::span<const u8> image, const QvDocFlash::DINF_CK& record, u64 total,
                                            u64& counter);
    [[nodiscard]] QvResult WriteBootCode(std::span<const u8> image, const QvDocFlash::DINF_CK& record, u64 total,
                                         u64& counter);
    [[nodiscard]] QvResult WriteUserPatches(std::span<const u8> image, const QvDocFlash::DINF_CK& record, u64 total,
                                            u64& counter);
    [[nodiscard]] QvResult WriteFactorySegment(std::span<const u8> image, const QvDocFlash::DINF_CK& record, u64 total,
                                               u64& counter);
    [[nodiscard]] QvResult WriteFactoryPatches(std::span<const u8> image, const QvDocFlash::DINF_CK& record, u64 total,
                                               u64& counter);
    // The member classes' tone writer: the layout's tones under 07 00 62.
    [[nodiscard]] QvResult WriteToneLayout(std::span<const u8> image, const QvDocFlash::DINF_CK& record,
                                           const qvly::ToneLayout& layout, bool pause, u64 total, u64& counter);
    [[nodiscard]] QvResult WritePatchNames();

    using ToneWriter =
        std::function<QvResult(std::span<const u8> image, const QvDocFlash::DINF_CK& record, u64 total, u64& counter)>;
    // The member classes' sequence: the code records (every one or the
    // first), then unless QvHWUPDATEOPTION_KEEPPATCHES the user-tone records
    // through writeTones, with a KELzr Live's large buffers around them.
    [[nodiscard]] QvResult RunMemberSequence(bool everyCodeRecord, const ToneWriter& writeTones);

    // Sends the packed chunk in pieces of 512, up to three attempts.
    [[nodiscard]] QvResult SendChunkWithRetry(std::span<const u8> bytes);
    // Sends the bytes in pieces of 192 with the pause after each, counting
    // words of progress at stage.
    [[nodiscard]] QvResult SendNibblePieces(std::span<const u8> nibbles, bool pause, u32 stage, u64 total,
                                            u64& counter);
    // The F7 that ends an older-form segment, the reply wait and the
    // settling reports; kQvMIDIErrTimeout without a reply.
    [[nodiscard]] QvResult FinishSegment(u32 replyMs, u32 settleSteps, const char* done);
    // Waits for the pending reply: 0, its failure, or kQvMIDIErrTimeout.
    [[nodiscard]] QvResult AwaitReply(u32 ms);
    void ArmReply();
    // True when a reply came within ms since ArmReply.
    bool WaitForReply(u32 ms) { return replyEvent.Wait(ms); }
    void Settle(u32 steps);

    static bool OnDataAccepted(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);
    static bool OnResendRequest(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);
    static bool OnChecksumError(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);
    static bool OnBrandReply(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);

private:
    void QueryBrand();
    [[nodiscard]] QvResult RunUpdateSteps(std::span<const u8> image);
    [[nodiscard]] QvResult WritePatchName(const char* name, u32 location);
    // The factory tones erased, the pause, and their open message.
    [[nodiscard]] QvResult OpenFactoryTones();
    [[nodiscard]] QvResult WriteOlderWords(std::span<const u8> image, const QvDocFlash::DINF_CK& record, u32 stage,
                                           u64 total, u64& counter, u32& sum);
    void SetPending(QvResult result);

    QvSyncEvent replyEvent;
    QvSyncEvent brandEvent;
    std::atomic<i32> pendingResult{kQvErrFailure};
    std::atomic<u32> ampVersion{0};
    std::atomic<u32> brand{0};
};
