// The whole-image engines of the older KEL devices, which the user puts into
// their update mode by hand before the update: QvHWUpdateEngineVexkelFlash
// (0x300, 0x500) and QvHWUpdateEngineMiniKEL (0x600). They read the image
// whole and send every message of it in the older form with up to 10 tries,
// never a mode message, and report progress over the whole image. A missing
// reply ends a send at once; the MiniKEL sends a message once more after a
// first time-out (their traits). Made by the engine choice with the link alone (their
// expected id is unknown); threads as for QvHWUpdateEngineMIDI.
#pragma once

#include "QvHWUpdateEngineMIDI.h"

#include <vector>

class QvHWUpdateEngineKEL : public QvHWUpdateEngineMIDI {
public:
    // Needs an image whose every record lies inside its payload and with a
    // code block (kQvHWErrCorruptFile, nothing sent, otherwise); a failure
    // is traced and ends the update.
    [[nodiscard]] QvResult DoUpdate() override;

protected:
    QvHWUpdateEngineKEL(QvMIDIDeviceIO* link, const QvMIDIFlashTraits& traits);

private:
    // Every record inside the payload and one of them firmware, else
    // kQvHWErrCorruptFile (or the image's own failure).
    [[nodiscard]] QvResult CheckRecords(const QvDocFlash& document) const;
    [[nodiscard]] QvResult SendImageMessage(std::span<const u8> message);
};

class QvHWUpdateEngineVexkelFlash final : public QvHWUpdateEngineKEL {
public:
    explicit QvHWUpdateEngineVexkelFlash(QvMIDIDeviceIO* link);

protected:
    // A KEL 2.0 in its update mode answers as 0x300, as every KEL's boot code
    // does: there a KEL 2.0's file suits as well as a 0x300 one.
    u32 FileCheckDeviceID() const override;
};

class QvHWUpdateEngineMiniKEL final : public QvHWUpdateEngineKEL {
public:
    explicit QvHWUpdateEngineMiniKEL(QvMIDIDeviceIO* link);
};
