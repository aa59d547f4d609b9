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

#include <span>
#include <vector>

class QvHWUpdateEngineZRFlashBase : public QvHWUpdateEngineMIDI, public IQvHWTonePaths {
public:
    // The engine takes any device of its member's list (it expects no id).
    QvHWUpdateEngineZRFlashBase(QvMIDIDeviceIO* link, const QvMIDIFlashTraits& traits);
    ~QvHWUpdateEngineZRFlashBase() override;

    // The MIDI engine's Open; on success the erase completion is taken.
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    // The erase completion released, then the MIDI engine's Close.
    [[nodiscard]] QvResult Close() override;
    // Test mode, the segment plan, then erase and write of every segment
    // written; kQvErrInvalidParameter without a document (and without
    // QvHWUPDATEOPTION_NOCODE), kQvHWErrCorruptFile for a record past the
    // image (nothing sent), kQvHWErrUpdateModeFailed when the test-mode
    // message cannot be sent, kQvMIDIErrTimeout when a segment's erase is
    // not completed twice, else a send's or the image's failure.
    [[nodiscard]] QvResult DoUpdate() override;
    [[nodiscard]] QvResult GetInnerResult() override { return innerResult; }

    void SetTonePaths(const QvStringEx& load, const QvStringEx& save) override;

protected:
    // True when the detected device keeps its tones in bundles across an update.
    bool RunsBundleSteps() const;

private:
    [[nodiscard]] QvResult RunBundleSteps();
    [[nodiscard]] QvResult EnterTestMode();
    [[nodiscard]] QvResult ReadImage(std::vector<u8>& image);
    // Erases the segment; without a completion erases once more, then fails.
    [[nodiscard]] QvResult EraseSegment(const QvDocFlash::DINF_CK& record);
    [[nodiscard]] QvResult WriteSegment(std::span<const u8> image, const QvZRSegment& segment, u64 total, u64& counter);
    // After a data message: the ping, or the safe-mode pause.
    void PaceAfter(u32 messageLength);

    static bool OnEraseReply(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);
    static bool OnTestModeReply(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);

    QvSyncEvent eraseEvent;
    QvResult innerResult = kQvOK;
    QvStringEx loadBundlePath;
    QvStringEx saveBundlePath;
};
