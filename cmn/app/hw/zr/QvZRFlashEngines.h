// The members of the ZR-base flash engine family: which devices each takes,
// its file filter and its detection. Made by the engine choice; threads as
// for QvHWUpdateEngineZRFlashBase.
#pragma once

#include "QvHWUpdateEngineZRFlashBase.h"

// The ZR amp modellers (0x30002, 0x30005 to 0x30007, 0x3000A, 0x3000B),
// detected by identity inquiry only.
class QvHWUpdateEngineZRFlash final : public QvHWUpdateEngineZRFlashBase {
public:
    QvHWUpdateEngineZRFlash(QvMIDIDeviceIO* link, u32 chosenForDeviceID);
    // The base's Open; then a 0x30002 on its own USB port (descriptor flag
    // 0x2) with firmware strictly between 1.0.0 and 1.0.2 has its ports
    // closed and answers kQvMIDIErrUSBUnsupported.
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    bool IsSupportedDevice(u32 deviceID) override;
};

// An amplifier of the family that may not answer the identity inquiry: when
// detection fails it is assumed (its own id, version 0, flag 0x2, result 0).
class QvHWUpdateEngineZRFallbackFlash : public QvHWUpdateEngineZRFlashBase {
public:
    QvHWUpdateEngineZRFallbackFlash(QvMIDIDeviceIO* link, const QvMIDIFlashTraits& traits, u32 ownID);
    void Detect(u32 timeoutMs, u32 forcedDeviceID) override;
    bool IsSupportedDevice(u32 deviceID) override { return deviceID == ownID; }

private:
    const u32 ownID;
};

class QvHWUpdateEngineTwinarcFlash final : public QvHWUpdateEngineZRFallbackFlash {
public:
    QvHWUpdateEngineTwinarcFlash(QvMIDIDeviceIO* link, u32 chosenForDeviceID);
};

class QvHWUpdateEngineRX482Flash final : public QvHWUpdateEngineZRFallbackFlash {
public:
    QvHWUpdateEngineRX482Flash(QvMIDIDeviceIO* link, u32 chosenForDeviceID);
};

class QvHWUpdateEngineBendraIIIFlash final : public QvHWUpdateEngineZRFallbackFlash {
public:
    QvHWUpdateEngineBendraIIIFlash(QvMIDIDeviceIO* link, u32 chosenForDeviceID);
};
