// QvSI_UpdateEng: the update engine of the USB devices that take their
// firmware through the SI update library (the J4 amp modellers, the KEL
// Sorn generation and the Hushbox QB6 interface). It reaches the device
// through its driver message interface (type 259) and runs the SI update
// over the image archive in the loaded flash file's payload. Its DoUpdate is
// the one place the library's exceptions become result codes, each traced
// once at level 2. The owner drives it as every engine (QvHWUpdateEngine);
// the USB device is not owned.
//
// Before the firmware it carries the device's stored tones across the
// change: a J4 device's memory is saved to a memory file (SAVEPATCHES) or
// restored from one (USEOTHERPATCHES), and with KEEPPATCHES stored tones are
// rewritten for the new firmware (a J4 device's tone format, a Sorn's drive
// knob scale). A failed save answers kQvHWErrPatchRead, a failed restore or
// rewrite kQvHWErrPatchWrite, with the cause in GetInnerResult. When the SI
// run then fails, the blocks the rewrite changed are written back as they
// were and the run's result stands.
#pragma once

#include "QvHWEngineRoles.h"
#include "QvHWUpdateEngine.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace QvUUE {
class ImageArchive;
}
class QvDriverMsgItf;

// No session was open on the SI engine.
constexpr QvResult kQvSIErrNoSession = QvFailureCode(0x80007213u);

class QvSI_UpdateEng : public QvHWUpdateEngine, public IQvHWTonePaths {
public:
    // The source address of every SI message.
    static constexpr u8 kHostAddress = 2;

    explicit QvSI_UpdateEng(QvUSBDevice* usbDevice);
    ~QvSI_UpdateEng() override;

    // kQvDevErrNoDevice without a USB device or one without driver messages;
    // else the interface's query or open failure, or 0 after Detect.
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    [[nodiscard]] QvResult Close() override;
    void GetFileFilter(QvStringEx& description, QvStringEx& extension) override;
    void Detect(u32 timeoutMs, u32 forcedDeviceID) override;
    bool IsSupportedDevice(u32 deviceID) override;
    [[nodiscard]] QvResult DoUpdate() override;
    [[nodiscard]] QvResult GetInnerResult() override { return innerResult.load(); }

    // The memory file to restore (load) and the one to write (save).
    void SetTonePaths(const QvStringEx& load, const QvStringEx& save) override;

    // The device's driver message interface while open, else null.
    QvDriverMsgItf* DriverMessages() const { return messages; }

    // Accepts every archive; a negative result would end the update with it.
    [[nodiscard]] virtual QvResult ValidateArchive(const QvUUE::ImageArchive& archive);

private:
    // A block as read before a tone step rewrote it.
    struct KeptBlock {
        bool j5;
        u32 number;
        std::array<u8, 4096> bytes;
    };

    // The tone steps: 0 when nothing was due, else the first failure.
    [[nodiscard]] QvResult AdjustStoredTones(u32 dspVersion, u32 fileVersion);
    [[nodiscard]] QvResult DriveKnobStep(u32 deviceID, u32 dspVersion, u32 fileVersion);
    // The stored tones' step before the firmware; the result DoUpdate ends
    // with when it failed.
    [[nodiscard]] QvResult ToneSteps(u32 options);
    // Writes the kept blocks back; failures are traced.
    void PutKeptBlocksBack();
    // The device's packed DSP firmware version.
    [[nodiscard]] QvResult DspVersion(u32& version);
    // The loaded file's version: its first information record's value, else
    // the document's.
    u32 ToneFileVersion() const;

    // The result code of the exception being handled, and its text.
    [[nodiscard]] static QvResult ResultOfCurrentException(std::string& text);
    // The SI run over the flash file's archive; throws the library's failures.
    [[nodiscard]] QvResult RunSIUpdate(u32 options);
    u32 MappedDeviceID() const;

    QvUSBDevice* const usbDevice;
    QvDriverMsgItf* messages = nullptr;
    QvStringEx loadPath;
    QvStringEx savePath;
    std::atomic<QvResult> innerResult{kQvOK};
    std::vector<KeptBlock> keptBlocks;  // update thread
};
