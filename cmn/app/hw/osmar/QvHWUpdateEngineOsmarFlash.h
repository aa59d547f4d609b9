// QvHWUpdateEngineOsmarFlash: the flash engine of the Osmar amplifiers
// (0x30000, 0x30008, 0x30009). The MIDI flash engine's link, Open and Close;
// its own detection, which asks nothing of a forced device; and an update
// that gathers one phase's stored messages (QvOsmarParts.h) and sends them
// open-loop in paced pieces (QvOsmarProtocol.h). The amplifier answers
// nothing during the transfer, so the engine registers no SysEx callback.
//
// Threads as for every MIDI engine: the owner calls Open, Close, Detect and
// the destructor; DoUpdate runs on the update thread.
#pragma once

#include "QvHWUpdateEngineMIDI.h"
#include "QvOsmarParts.h"

class QvHWUpdateEngineOsmarFlash final : public QvHWUpdateEngineMIDI {
public:
    // Detect's time-out when 0 is given; the pause before the first preset report.
    static constexpr u32 kDefaultDetectMs = 1000;
    static constexpr u32 kPresetsPauseMs = 2000;

    // The factory passes the device id it chose the engine for; the engine
    // expects none and serves each of the amplifiers.
    QvHWUpdateEngineOsmarFlash(QvMIDIDeviceIO* link, u32 chosenForDeviceID);

    // The MIDI engine's Open; kQvHWErrEdirolInterface when it succeeded but
    // the out port belongs to an Edirol interface (the engine stays open:
    // the user may go on regardless, and Close works as usual).
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    // A forced id is taken as it is (flags 0x2 and 0x4, version 0) without
    // an inquiry; otherwise the link's detection with timeoutMs (1000 for 0).
    void Detect(u32 timeoutMs, u32 forcedDeviceID) override;
    bool IsSupportedDevice(u32 deviceID) override;
    // With F the file's version, P its preset version and D the device's:
    // P > D, or F < D and P < D.
    bool RequiresPresetUpdate(u32 deviceID, u32 deviceVersion) override;
    // The phase the options' top byte selects: code (stage 2), or model
    // defaults (stage 8) then presets (stage 9); the last report is stage 0
    // at 100. kQvErrInvalidParameter without a document, kQvFileErrOpen
    // without an image, the gathering's failures, or a send's failure.
    [[nodiscard]] QvResult DoUpdate() override;

private:
    // The progress report after a piece: sent of total bytes.
    void ReportPiece(const QvOsmarParts& parts, size_t sent, u32 selector, bool& presetsBegun);
};
