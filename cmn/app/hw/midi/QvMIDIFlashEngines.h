// The members of the MIDI flash engine family that run the block protocol
// as it stands: each is the stored-message protocol of QvHWUpdateEngineMIDI
// with its own traits record; the TesselValve engine also finds its device
// under the boot id its boot code answers with. Made by the engine choice
// (QvHWEngineFactory.h) with the program's MIDI link and the device id the
// engine is for; threads as for QvHWUpdateEngineMIDI.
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
    // file made for it is not refused as one for another device; found in
    // boot code under a boot id the engine was not told of (the scan found
    // it so), the file's model when it is one that boots under that id.
    u32 FileCheckDeviceID() const override;

private:
    // The id the model reports while it runs its boot code; kUnknownDevice
    // for a model without one.
    static u32 BootIDOf(u32 id);
    // The boot id of the expected device; kUnknownDevice when it has none.
    u32 ExpectedBootID() const;
    bool matchedBootID = false;
};
