// The MIDI systems and their ports. A MIDI system (IQvMIDISys) lists its
// output and input ports by name and hands out port objects; it belongs to the
// unit PzMIDI, which shares one per type among its users. A port object
// belongs to whoever acquired it and goes back through the same system's
// Release...Port; while it lives it keeps its system alive. Listing and
// acquiring may run on any thread; one port is used by one thread at a time.
// An in port delivers to its receiver on the platform's MIDI thread.
#pragma once

#include "QvArray.h"
#include "QvMIDICodes.h"
#include "QvMidiEvent.h"
#include "QvStringEx.h"
#include "QvTypes.h"

// Descriptor flags of a port: bit 0 is always set; bit 1 when the port
// reaches one of the maker's USB devices.
constexpr u32 kQvMIDIPortFlagPresent = 0x1;
constexpr u32 kQvMIDIPortFlagQvUSB = 0x2;

class IQvMIDIInPort;

// The receiver of an in port: a device link or a port-scan listener. Called
// on the platform's MIDI thread while the port captures; results are ignored.
class IQvMIDIInputCallback {
public:
    virtual ~IQvMIDIInputCallback() = default;
    // A piece of a SysEx message: the first piece starts with F0, the last
    // ends with F7; a message cut by a status byte ends without it.
    virtual QvResult ProcSysexMessage(IQvMIDIInPort* port, const u8* bytes, u32 length) = 0;
    virtual QvResult ProcMIDIEvent(IQvMIDIInPort* port, const _QvMIDIEvent& event) = 0;
};

// Calling order: acquire, Open, BeginInputCapture, traffic, StopInputCapture,
// Close, release. Input reaches the receiver only while capturing; when Close
// has returned, no delivery runs any more.
class IQvMIDIInPort {
public:
    virtual ~IQvMIDIInPort() = default;
    virtual QvStringEx GetName() = 0;
    virtual bool IsOpen() = 0;
    [[nodiscard]] virtual QvResult Open(IQvMIDIInputCallback* receiver) = 0;
    [[nodiscard]] virtual QvResult Close() = 0;
    [[nodiscard]] virtual QvResult BeginInputCapture() = 0;
    [[nodiscard]] virtual QvResult StopInputCapture() = 0;
    virtual u32 GetDescriptorFlags() = 0;
    // The USB product id of a driver port's device; 0 for platform ports.
    virtual u32 GetQvUSBDriverID() = 0;
};

class IQvMIDIOutPort {
public:
    virtual ~IQvMIDIOutPort() = default;
    virtual QvStringEx GetName() = 0;
    virtual bool IsOpen() = 0;
    [[nodiscard]] virtual QvResult Open() = 0;
    [[nodiscard]] virtual QvResult Close() = 0;
    // Sends one whole SysEx message; may answer kQvMIDIBusy while an earlier
    // one is still in flight.
    [[nodiscard]] virtual QvResult SendSysEx(const u8* data, u32 length) = 0;
    [[nodiscard]] virtual QvResult SendEvent(const _QvMIDIEvent& event) = 0;
    virtual u32 GetDescriptorFlags() = 0;
    virtual u32 GetQvUSBDriverID() = 0;
};

class IQvMIDISys {
public:
    virtual ~IQvMIDISys() = default;
    virtual void GetMIDIOutPortNames(QvArray<QvStringEx>& names) = 0;
    // A new, closed port of that name; null when there is none.
    virtual IQvMIDIOutPort* AcquireMIDIOutPort(const QvStringEx& name) = 0;
    // Deletes the port (closing it) and nulls the pointer. The system itself
    // may go with its last port: the caller must not use it afterwards
    // unless it holds the system from PzMIDI::AcquireMIDISystem.
    virtual void ReleaseMIDIOutPort(IQvMIDIOutPort*& port) = 0;
    virtual void GetMIDIInPortNames(QvArray<QvStringEx>& names) = 0;
    virtual IQvMIDIInPort* AcquireMIDIInPort(const QvStringEx& name) = 0;
    virtual void ReleaseMIDIInPort(IQvMIDIInPort*& port) = 0;
};
