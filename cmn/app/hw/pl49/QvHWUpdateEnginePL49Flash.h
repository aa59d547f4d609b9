// QvHWUpdateEnginePL49Flash: the PL49 keyboard interface's update through
// its secure element, in three phases, one per StartUpdate: prepare (the
// device restarts into its update mode), write the code stream, verify. The
// phase run is chosen by the phase bits of the options word, and the next
// phase's bit is left there; the owner restarts the engine with the word
// until the verified or the older-firmware bit is set. The secure element
// belongs to the device object. Open, Close and Detect on the owner's
// thread; DoUpdate on the update thread.
#pragma once

#include "QvHWUsbPartEngine.h"
#include "QvPL49Protocol.h"
#include "QvSemaphore.h"
#include "QvVersion.h"

class QvStelkoHW;

class QvHWUpdateEnginePL49Flash final : public QvHWUsbPartEngine<QvStelkoHW> {
public:
    // newestUsbFirmware: the newest USB firmware release for the device (0:
    // none). The secure element may be null (then Open refuses).
    QvHWUpdateEnginePL49Flash(QvVersion newestUsbFirmware, QvStelkoHW* secureElement);
    // Waits for the update thread, then closes the secure element.
    ~QvHWUpdateEnginePL49Flash() override;

    bool IsSupportedDevice(u32 deviceID) override;
    [[nodiscard]] QvResult DoUpdate() override;

private:
    class UpdateSemaphoreHold;
    class PacketWriter;

    // The forced id, else the USB product's; the I/O processor's version.
    void DetectThroughPart(u32 forcedDeviceID) override;

    [[nodiscard]] QvResult Prepare();
    // Close and Open, with the detected device id.
    [[nodiscard]] QvResult Reopen();
    [[nodiscard]] QvResult WriteFlash();
    [[nodiscard]] QvResult EnterFlashMode();
    [[nodiscard]] QvResult WriteCodeStream(const std::vector<u8>& payload, u32 offset);
    [[nodiscard]] QvResult VerifyFlash();

    const QvVersion newestUsbFirmware;
    // Keeps the phases of this engine apart.
    QvSemaphore updateSemaphore;
    u16 expectedChecksum = 0;
    QvVersion expectedVersion;
};
