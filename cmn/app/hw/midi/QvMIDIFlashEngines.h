// The members of the MIDI flash engine family that run the block protocol
// as it stands: each is the stored-message protocol of QvHWUpdateEngineMIDI
// with its own traits record; the TesselValve engine also finds its device
// under the boot id its boot code answers with, and the TesselLive engine
// ends its update with the end-of-update message and carries the device's
// patches across its layout change. Made by the engine choice (QvHWEngineFactory.h) with the
// program's MIDI link and the device id the engine is for; threads as for
// QvHWUpdateEngineMIDI.
#pragma once

#include "QvHWEngineRoles.h"
#include "QvHWUpdateEngineMIDI.h"
#include "QvTesselLivePatch.h"
#include "QvTesselPatchReplies.h"
#include "QvUpdateStartRecord.h"

#include <atomic>

class QvHWUpdateEngineGS70 final : public QvHWUpdateEngineMIDI {
public:
    QvHWUpdateEngineGS70(QvMIDIDeviceIO* link, u32 expectedDeviceID);
};

class QvHWUpdateEngineN7 final : public QvHWUpdateEngineMIDI {
public:
    QvHWUpdateEngineN7(QvMIDIDeviceIO* link, u32 expectedDeviceID);
};

class QvHWUpdateEngineTessel4 final : public QvHWUpdateEngineMIDI {
public:
    QvHWUpdateEngineTessel4(QvMIDIDeviceIO* link, u32 expectedDeviceID);
};

class QvHWUpdateEngineTesselValve final : public QvHWUpdateEngineMIDI {
public:
    QvHWUpdateEngineTesselValve(QvMIDIDeviceIO* link, u32 expectedDeviceID);

    // After the common detection: when the device found is not the expected
    // one, a device in boot code under the expected id's boot id (0x120002
    // for 0x120003 to 0x120005, 0x120006 for 0x120007 and 0x120008) is taken
    // instead, flagged as running boot code.
    void Detect(u32 timeoutMs, u32 forcedDeviceID) override;

protected:
    // The expected id while the device found is its boot id, so that the
    // file made for it is not refused as one for another device; found in
    // boot code under a boot id the engine was not told of (the scan found
    // it so), the file's model when it is one that boots under that id.
    u32 FileCheckDeviceID() const override;

private:
    // The id the model reports while it runs its boot code; kUnknownDevice
    // for a model without one.
    static u32 BootIDOf(u32 id);
    // The boot id of the expected device; kUnknownDevice when it has none.
    u32 ExpectedBootID() const;
    bool matchedBootID = false;
};

class QvHWUpdateEngineTesselLive final : public QvHWUpdateEngineMIDI, public IQvHWUpdateStartRecord {
public:
    // The carry-over's pauses and waits, in clock milliseconds.
    static constexpr u32 kPatchReplyWaitMs = 3000;
    static constexpr u32 kPatchAckWaitMs = 2000;
    static constexpr u32 kPatchResendPauseMs = 200;
    static constexpr u32 kPatchPauseMs = 100;
    static constexpr u32 kPatchResends = 10;

    QvHWUpdateEngineTesselLive(QvMIDIDeviceIO* link, u32 expectedDeviceID);
    // Waits for the update thread, which uses the patch replies.
    ~QvHWUpdateEngineTesselLive() override;

    // The common Open, then the callback for patches and acknowledgements.
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    [[nodiscard]] QvResult Close() override;

    // The blocks, then mode 0 (end of update) and the stage-7 wait. The
    // device keeps its patches in a layout that changed with 1.21: when the
    // update crosses that version either way, every patch of banks (0x00,
    // 0x00) and (0x7F, 0x00) and patch 0 of (0x7F, 0x7F) is read, rewritten
    // for the new layout and sent back, a failure ending only its bank; then
    // bank (0x7F, 0x01) is copied into (0x00, 0x01). The update ends with
    // the walk's first failure, else the copy's result. The version the
    // update starts from is recorded in the record folder and the record
    // removed once the update has finished. A device found in boot code
    // shows its boot code's version: the crossing is judged from the
    // recorded version; without a record the update runs, so that the device
    // recovers, a trace says the carry-over was skipped and
    // CarryOverUnknown answers true.
    [[nodiscard]] QvResult DoUpdate() override;

    void SetRecordFolder(const QvStringEx& folder) override { recordFolder = folder; }
    bool CarryOverUnknown() const override { return carryOverUnknown; }

private:
    enum class Crossing { kNone, kUp, kDown };
    // Going from the version to the file's.
    Crossing CrossingOfPatchLayout(u32 from) const;
    // The crossing of this update, from the device's version or, in boot
    // code, the recorded one; records the version of an update begun in
    // normal operation.
    Crossing JudgeCrossing(const QvUpdateStartRecord& record);
    // Every bank rewritten; the first failure, else 0.
    [[nodiscard]] QvResult TranslatePatches(bool up);
    // The patches of one bank from first to last (inclusive), each reported
    // done through done; the first failure ends the bank.
    [[nodiscard]] QvResult TranslateBank(u8 bankHigh, u8 bankLow, u32 last, bool up, u32& done);
    [[nodiscard]] QvResult CopyPatches();
    // The patch of bank and number into the patch buffer: the request,
    // resent after a missing or damaged answer up to kPatchResends times.
    [[nodiscard]] QvResult RequestPatch(u8 bankHigh, u8 bankLow, u8 number);
    // The patch buffer, with its checksum, to bank and number; 0 once the
    // device acknowledged it.
    [[nodiscard]] QvResult SendPatch(u8 bankHigh, u8 bankLow, u8 number);
    u8 Model() const { return u8(deviceInfo.deviceID & 0x7F); }

    QvTesselPatchReplies patchReplies;
    u8 patch[kQvTesselPatchBytes] = {};  // update thread: the last patch received
    QvStringEx recordFolder;
    std::atomic<bool> carryOverUnknown{false};
};
