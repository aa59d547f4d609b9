// QvSI_UpdateEng: the update engine of the USB devices that take their
// firmware through the SI update library (the J4 amp modellers, the KEL
// Sorn generation and the Hushbox QB6 interface). It reaches the device
// through its driver message interface (type 259) and runs the SI update
// over the image archive in the loaded flash file's payload. Its DoUpdate is
// the one place the library's exceptions become result codes, each traced
// once at level 2. The owner drives it as every engine (QvHWUpdateEngine);
// the USB device is not owned.
#pragma once

#include "QvHWUpdateEngine.h"

#include <string>

namespace QvUUE {
class ImageArchive;
}
class QvDriverMsgItf;

// No session was open on the SI engine.
constexpr QvResult kQvSIErrNoSession = QvFailureCode(0x80007213u);

class QvSI_UpdateEng : public QvHWUpdateEngine {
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

    // Accepts every archive; a negative result would end the update with it.
    [[nodiscard]] virtual QvResult ValidateArchive(const QvUUE::ImageArchive& archive);

private:
    // The result code of the exception being handled, and its text.
    [[nodiscard]] static QvResult ResultOfCurrentException(std::string& text);
    // The SI run over the flash file's archive; throws the library's failures.
    [[nodiscard]] QvResult RunSIUpdate(u32 options);
    u32 MappedDeviceID() const;

    QvUSBDevice* const usbDevice;
    QvDriverMsgItf* messages = nullptr;
};
