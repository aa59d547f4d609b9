// The members of the MIDI flash engine family that run the block protocol
// as it stands: each is the stored-message protocol of QvHWUpdateEngineMIDI
// with its own traits record; the TesselValve engine also finds its device
// under the boot id its boot code answers with, and the TesselLive engine
// ends its update with the end-of-update message. Made by the engine choice (QvHWEngineFactory.h) with the
// program's MIDI link and the device id the engine is for; threads as for
// QvHWUpdateEngineMIDI.
#pragma once

#include "QvHWUpdateEngineMIDI.h"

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
    // file made for it is not refused as one for another device.
    u32 FileCheckDeviceID() const override;

private:
    // The boot id of the expected device; kUnknownDevice when it has none.
    u32 ExpectedBootID() const;
    bool matchedBootID = false;
};

class QvHWUpdateEngineTesselLive final : public QvHWUpdateEngineMIDI {
public:
    QvHWUpdateEngineTesselLive(QvMIDIDeviceIO* link, u32 expectedDeviceID);

    // The blocks, then mode 0 (end of update) and the stage-7 wait. The
    // device keeps its patches in a layout that changed with 1.21, and
    // carrying them across that version is not available: an update that
    // crosses it either way is refused with kQvErrNotImplemented before
    // anything is sent. A device found in boot code shows its boot code's
    // version, so there the crossing cannot be judged: the update runs, so
    // that the device recovers, and a trace says the carry-over was skipped.
    [[nodiscard]] QvResult DoUpdate() override;

private:
    // Whether going from the device's version to the file's crosses 1.21.
    bool CrossesPatchLayout() const;
};
