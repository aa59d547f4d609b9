// PzMIDI: the MIDI library unit. It counts its users (Init, Terminate) and
// shares one MIDI system per type among everyone who acquires it; a system
// goes with its last release, or at the unit's last Terminate, but never
// under a port that still holds it. Any thread: the slots and counts take a
// lock, since ports give their systems back on whatever thread releases them.
#pragma once

#include "IQvMIDISys.h"
#include "QvArray.h"
#include "QvMIDIDeviceRecord.h"
#include "QvStringEx.h"
#include "QvTypes.h"
#include "QvVersion.h"

class PzMIDI {
public:
    enum eMIDISysType : u32 {
        eMIDISys_CoreMIDI = 0,   // the platform's MIDI ports
        eMIDISys_USBDriver = 1,  // the MIDI ports of devices served by the maker's driver
    };

    // One more user; the first clears the slots. Hands the platform the
    // names of the maker's USB MIDI devices. Answers 0.
    [[nodiscard]] static QvResult Init();
    // One user fewer, never below none; the last empties both slots. Answers 0.
    [[nodiscard]] static QvResult Terminate();
    // The unit's version, 3.90.
    static QvVersion GetVersion();
    static i32 GetUserCount();

    // The shared system of that type, one reference more; the driver system
    // lists the device manager's devices (made here when there is none yet).
    // Any other type is the caller's fault: it fails an assertion and gives
    // the platform system.
    static IQvMIDISys* AcquireMIDISystem(eMIDISysType type);
    // One reference fewer; the last deletes the system unless a port still
    // holds it. Null, and a system the unit does not hold, are ignored.
    static void ReleaseMIDISystem(IQvMIDISys* system);

    // A pair of ports behind which devices answered, with the ids and
    // records of those devices in the order detection found them. Made by
    // the scan; a callback may copy it.
    struct PortPair {
        QvStringEx inPortName;
        QvStringEx outPortName;
        QvArray<u32> deviceIds{8, 8};
        QvArray<_QvMIDI_DEVICE> devices{8, 8};
    };
    // Scan status values: about to probe output port index of count; a pair
    // found behind output port index; the scan ran to its end; cancelled.
    static constexpr QvResult kScanProgress = 2;
    static constexpr QvResult kScanPairFound = 0;
    static constexpr QvResult kScanFinished = 3;
    // Answering false cancels the scan.
    using ScanCallback = bool (*)(QvResult status, u32 index, u32 count, PortPair* pair, void* context);
    // Finds which output port of the system reaches which input port and which
    // devices answer there: listens on every input port, sends the device
    // inquiry on one output port after the other (waiting waitMs after each)
    // and detects the devices of every pair that heard a reply. Runs on the
    // calling thread (a worker of the caller), where the callback runs too.
    // kScanFinished, kQvErrCancelled, or kQvErrInvalidParameter for a null
    // system (then without a callback).
    [[nodiscard]] static QvResult ScanPorts(IQvMIDISys* system, u32 waitMs, ScanCallback callback, void* context);
};

class PzMIDIUtils {
public:
    // True when the port name is the name under which the system lists one
    // of the maker's USB devices (compared case-sensitively).
    static bool IsQvUSBDevice(const QvStringEx& portName);
};
