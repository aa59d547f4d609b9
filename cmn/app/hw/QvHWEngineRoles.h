// What some engine families take or answer beyond the engine base, for the
// job flows that drive them. A flow reaches a role with dynamic_cast on the
// engine and skips the step when the engine does not take it. Like the rest
// of the engine's set-up, the setters are called before StartUpdate and the
// getters after the final report.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"
#include "QvVersion.h"

#include <optional>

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

// What the window does before an engine's next run on a device updated in
// several runs of one engine.
enum class QvHWPhasePrompt {
    kNone,              // nothing is asked
    kNote,              // a note in the program's name
    kConfirm,           // OK or Cancel in the program's name; Cancel ends the update as cancelled
    kStop,              // a box titled with the device: the update ends as cancelled
    kPowerCycle,        // the device is power-cycled
    kPassThruReceiver,  // the receiver restarts as the pass-thru, reached under the next run's device id
    kPassThruUnit,      // the unit is turned on and found through the pass-thru
};

// What follows a successful run: the run's end to trace, the prompt with its
// text (a %s in it names the device), and the next run, if any, with its
// options word and the trace before it. The prompts are the window's to show.
struct QvHWNextPhase {
    const char* finished = nullptr;
    QvHWPhasePrompt prompt = QvHWPhasePrompt::kNone;
    const char* text = nullptr;
    const char* declined = nullptr;  // traced when the player declines the next run
    bool runsAgain = false;
    u32 options = 0;
    const char* starting = nullptr;
    // The Osmar's presets run starts once the patch wizard is through.
    bool patchWizard = false;
    // Set when the next run reaches the device under another id.
    u32 deviceID = 0;
};

class QvHWUpdateEngine;

// The phases of a family whose update takes several runs of one engine,
// each family's rules in its own folder. Unlike the roles above it is found
// by device id (FindUpdatePhases), since the rules follow the device whatever
// engine runs; they read the engine's roles and options word.
class IQvHWUpdatePhases {
public:
    // After a successful run of engine with options on deviceID: what
    // follows, or nothing when the update is complete.
    virtual std::optional<QvHWNextPhase> AfterRun(QvHWUpdateEngine& engine, u32 deviceID, u32 options) const = 0;

protected:
    ~IQvHWUpdatePhases() = default;
};
