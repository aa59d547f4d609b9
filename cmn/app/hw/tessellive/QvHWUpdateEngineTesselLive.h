// The TesselLive floor unit's flash engine: the stored-message protocol of
// QvHWUpdateEngineMIDI with the unit's traits record, ending its update with
// the end-of-update message and carrying the unit's patches across their
// layout change. Made by the engine choice (QvHWEngineFactory.h) with the
// program's MIDI link and the device id the engine is for; threads as for
// QvHWUpdateEngineMIDI.
#pragma once

#include "QvHWEngineRoles.h"
#include "QvHWUpdateEngineMIDI.h"
#include "QvTesselLivePatch.h"
#include "QvTesselPatchReplies.h"
#include "QvUpdateStartRecord.h"

#include <atomic>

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
