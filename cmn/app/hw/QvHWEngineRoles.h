// What some engine families take or answer beyond the engine base, for the
// job flows that drive them. A flow reaches a role with dynamic_cast on the
// engine and skips the step when the engine does not take it. Like the rest
// of the engine's set-up, the setters are called before StartUpdate and the
// getters after the final report.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"
#include "QvVersion.h"

// Engines that carry the device's tones across an update through bundle
// files: tones are saved to save with QvHWUPDATEOPTION_SAVEPATCHES and read
// from load with QvHWUPDATEOPTION_USEOTHERPATCHES.
class IQvHWTonePaths {
public:
    virtual void SetTonePaths(const QvStringEx& load, const QvStringEx& save) = 0;

protected:
    ~IQvHWTonePaths() = default;
};

// An engine that, while it rewrites the tone area with tones it keeps in
// memory, holds them in a recovery bundle in a folder of the caller's
// choosing; the bundle is removed once the tones are back in the device.
class IQvHWToneRecovery {
public:
    // Where the recovery bundle goes; without a folder none is written.
    virtual void SetRecoveryFolder(const QvStringEx& folder) = 0;
    // The recovery bundle a failed update left; empty when there is none.
    virtual QvStringEx GetRecoveryBundlePath() const = 0;

protected:
    ~IQvHWToneRecovery() = default;
};

// An engine whose carry-over of the device's patches depends on the version
// the update started from: it records that version in the data folder when
// an update begins and reads it back when the device is found in boot code.
class IQvHWUpdateStartRecord {
public:
    // The program's data folder; without one nothing is recorded.
    virtual void SetRecordFolder(const QvStringEx& folder) = 0;
    // After an update: the device was found in boot code without a record,
    // so a carry-over the update may have needed was not made.
    virtual bool CarryOverUnknown() const = 0;

protected:
    ~IQvHWUpdateStartRecord() = default;
};

// The first-generation wireless engine, whose unit may need one more pass
// through the pass-thru receiver, possibly under another device id.
class IQvHWPassThru {
public:
    // True when the run left the unit to be updated once more through the
    // pass-thru receiver.
    virtual bool NeedsPassThruPhase() const = 0;
    virtual void SetDeviceID(u32 deviceID) = 0;

protected:
    ~IQvHWPassThru() = default;
};

// Engines that may reach the device through an Osmar amplifier.
class IQvHWCompanionAmp {
public:
    // The amplifier's firmware version found by Detect; 0 when none.
    virtual u32 GetOsmarAmpVersion() const = 0;

protected:
    ~IQvHWCompanionAmp() = default;
};

// Engines that ask the server for the firmware of a release instead of
// writing a loaded file.
class IQvHWServerRelease {
public:
    virtual void SetReleaseVersion(QvVersion version) = 0;

protected:
    ~IQvHWServerRelease() = default;
};
