// QvHWUpdateEngineZRFlashBase: the flash engine of the ZR amp modellers and
// the amplifiers of their family (family 3). It switches the device into
// its test mode, erases each segment of the memory map and writes it in
// data messages of up to 64 words, pinging the device after every message
// (or pausing, in safe mode). The members (QvZRFlashEngines.h) differ in the
// devices they take, their file filter and their detection fallback.
//
// Threads as for every MIDI engine: the owner calls Open, Close, Detect,
// SetTonePaths and the destructor; DoUpdate runs on the update thread; the
// SysEx callbacks run on the link's MIDI thread and only fire events.
#pragma once

#include "QvHWEngineRoles.h"
#include "QvHWUpdateEngineMIDI.h"
#include "QvSyncEvent.h"
#include "QvZRFlashPlan.h"

#include <array>
#include <atomic>
#include <mutex>
#include <span>
#include <vector>

class QvDocPatch;
class QvDocPatchLib;

class QvHWUpdateEngineZRFlashBase : public QvHWUpdateEngineMIDI, public IQvHWTonePaths, public IQvHWToneRecovery {
public:
    // The engine takes any device of its member's list (it expects no id).
    QvHWUpdateEngineZRFlashBase(QvMIDIDeviceIO* link, const QvMIDIFlashTraits& traits);
    ~QvHWUpdateEngineZRFlashBase() override;

    // The MIDI engine's Open; on success the erase completion is taken.
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    // The erase completion released, then the MIDI engine's Close.
    [[nodiscard]] QvResult Close() override;
    // For the devices that keep tones in bundles first the bundle steps:
    // with QvHWUPDATEOPTION_SAVEPATCHES the device's tones are read and
    // saved to the save path (kQvHWErrPatchRead on failure); with
    // QvHWUPDATEOPTION_NOCODE and QvHWUPDATEOPTION_USEOTHERPATCHES the
    // bundle at the load path is sent and stored (kQvHWErrPatchWrite);
    // GetInnerResult holds the cause. With code, the tones of a loaded
    // bundle, or the device's own when KEEPPATCHES goes onto firmware of
    // another tone layout, are written into the image's tone area in use
    // and the tone areas are then written with the rest (kQvHWErrPatchWrite
    // before the flash is touched when the file has no tone area inside its
    // image); the device's own tones carried so, without SAVEPATCHES, are
    // first saved to a recovery bundle in the recovery folder
    // (kQvHWErrPatchRead when that fails), removed once every segment is
    // written. A device without the bundle steps whose tones KEEPPATCHES
    // would keep onto another tone layout is refused with
    // kQvHWErrTonesNotCarried before anything is sent. Then, unless NOCODE,
    // the segment plan, test mode, and erase and write of every segment written:
    // kQvErrInvalidParameter without a document, kQvHWErrCorruptFile for a
    // record past the image (nothing sent), kQvHWErrUpdateModeFailed when
    // the test-mode message cannot be sent, kQvMIDIErrTimeout when a
    // segment's erase is not completed twice, else a send's or the image's
    // failure.
    [[nodiscard]] QvResult DoUpdate() override;
    [[nodiscard]] QvResult GetInnerResult() override { return innerResult; }

    void SetTonePaths(const QvStringEx& load, const QvStringEx& save) override;
    void SetRecoveryFolder(const QvStringEx& folder) override;
    QvStringEx GetRecoveryBundlePath() const override { return recoveryBundlePath; }
    // True when the detected device keeps its tones in bundles across an
    // update; without that the bundle paths go unused. After Open.
    bool RunsBundleSteps() const;

private:
    // True when keeping the tones across this update needs them read and
    // rewritten for the file's layout: the file's firmware translates them,
    // or it has more amp setups than the device's.
    bool KeptTonesNeedNewLayout() const;
    // The bundle steps; image receives the flash image when tones are carried into it.
    [[nodiscard]] QvResult RunBundleSteps(std::vector<u8>& image);
    // The bundle saved under the first free recovery name in the recovery
    // folder, whose path recoveryBundlePath then holds.
    [[nodiscard]] QvResult SaveRecoveryBundle(QvDocPatchLib& bundle);
    // The file's records, or the default map when it brings none.
    std::vector<QvDocFlash::DINF_CK> MapRecords() const;
    // The device's tones, bank by bank of its layout, into the bundle.
    [[nodiscard]] QvResult ReadPatchesToBundle(QvDocPatchLib& bundle);
    // One tone's dump, up to three tries; 0 with the 170 bytes in dump.
    [[nodiscard]] QvResult RetrievePatch(u16 number, std::array<u8, 170>& dump);
    // A tone of a bundle at its place in the device's layout: its number,
    // its name for the log and its 160 stored bytes.
    struct PlacedTone {
        u16 number;
        QvStringEx name;
        std::array<u8, 160> data;
    };
    // Every tone of the bundle that has a place in the layout of the
    // device's id at version, translated to that version, into placed;
    // empty slots and tones without a place are traced and ignored. The
    // whole bundle is read before any tone goes anywhere: kQvDocErrBadFile
    // for a tone that cannot be read, kQvHWErrToneBuffer for a buffer that
    // is not 168 bytes, kQvHWErrOtherDevice when no tone has a place.
    [[nodiscard]] QvResult PlaceTones(QvDocPatchLib& bundle, u32 version, std::vector<PlacedTone>& placed);
    // The tones sent to their places in the device, then stored, the store
    // awaited for storeSteps steps (one for every slot of the bundle).
    [[nodiscard]] QvResult SendPatchesToDevice(const std::vector<PlacedTone>& tones, u32 storeSteps);
    // The image read into image and the tones written into its tone area
    // (QvZRFindUserPatchArea).
    [[nodiscard]] QvResult WritePatchesToImage(const std::vector<PlacedTone>& tones, std::vector<u8>& image);
    // The store request and the wait for its completion, in 100 ms steps.
    [[nodiscard]] QvResult WaitForPatchStore(u32 steps);
    [[nodiscard]] QvResult EnterTestMode();
    [[nodiscard]] QvResult ReadImage(std::vector<u8>& image);
    // Erases the segment; without a completion erases once more, then fails.
    [[nodiscard]] QvResult EraseSegment(const QvDocFlash::DINF_CK& record);
    [[nodiscard]] QvResult WriteSegment(std::span<const u8> image, const QvZRSegment& segment, u64 total, u64& counter);
    // After a data message: the ping, or the safe-mode pause.
    void PaceAfter(u32 messageLength);

    static bool OnEraseReply(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);
    static bool OnTestModeReply(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);
    static bool OnPatchDump(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);
    static bool OnStoreReply(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);

    QvSyncEvent eraseEvent;
    QvSyncEvent testModeEvent;
    QvSyncEvent patchEvent;
    QvSyncEvent storeEvent;
    std::atomic<u16> awaitedTone{0xFFFF};
    std::atomic<bool> storing{false};
    std::mutex dumpMutex;  // the dump, written on the MIDI thread
    std::array<u8, 170> toneDump{};
    QvResult innerResult = kQvOK;
    QvStringEx loadBundlePath;
    QvStringEx saveBundlePath;
    QvStringEx recoveryFolder;
    QvStringEx recoveryBundlePath;
};
