// The platform MIDI system: the ports that the platform MIDI layer
// (QvMidiPlatform) lists, named "device:endpoint", over one platform client
// named "Qv_CoreMIDIClient". Made by PzMIDI through Create and shared: every
// port it hands out holds a reference to it, so the client lives as long as
// any of its ports. Any thread.
#pragma once

#include "IQvMIDISys.h"
#include "QvMidiPlatform.h"

#include <memory>

class QvMIDISys_CoreMIDI : public IQvMIDISys, public std::enable_shared_from_this<QvMIDISys_CoreMIDI> {
public:
    // A system over the platform; a client that cannot be made leaves it
    // without one, so its ports fail to open.
    static std::shared_ptr<QvMIDISys_CoreMIDI> Create(QvMidiPlatform& platform = QvMidiPlatform::Get());
    ~QvMIDISys_CoreMIDI() override;
    QvMIDISys_CoreMIDI(const QvMIDISys_CoreMIDI&) = delete;
    QvMIDISys_CoreMIDI& operator=(const QvMIDISys_CoreMIDI&) = delete;

    void GetMIDIOutPortNames(QvArray<QvStringEx>& names) override;
    IQvMIDIOutPort* AcquireMIDIOutPort(const QvStringEx& name) override;
    void ReleaseMIDIOutPort(IQvMIDIOutPort*& port) override;
    void GetMIDIInPortNames(QvArray<QvStringEx>& names) override;
    IQvMIDIInPort* AcquireMIDIInPort(const QvStringEx& name) override;
    void ReleaseMIDIInPort(IQvMIDIInPort*& port) override;

    // The port name of an endpoint: its device's name, then ":" and its own
    // name when that is not empty and differs from the device's. Each name
    // is UTF-8 with unconvertible bytes as "?", cut to at most 255 bytes at a
    // character boundary; "" for endpoint 0.
    static QvStringEx GetEndpointName(QvMidiPlatform& platform, QvMidiRef endpoint);
    // The descriptor flags of a platform port of that name: 3 for a maker's
    // USB port, else 1.
    static u32 GetPortFlags(const QvStringEx& portName);

    QvMidiRef Client() const { return client; }

private:
    explicit QvMIDISys_CoreMIDI(QvMidiPlatform& platformIn);

    // The names of one kind of endpoint, and the index of a name among them.
    using EndpointCount = u32 (QvMidiPlatform::*)();
    using EndpointAt = QvMidiRef (QvMidiPlatform::*)(u32 index);
    void ListEndpoints(EndpointCount count, EndpointAt at, QvArray<QvStringEx>& names);
    bool FindEndpoint(EndpointCount count, EndpointAt at, const QvStringEx& name, u32& index);

    QvMidiPlatform& platform;
    QvMidiRef client = 0;
};
