/*
 * Connects one platform source to the packet parser and the parser to a receiver. Open makes the
 * port, BeginInputCapture connects the source, and CoreMIDIInProc then takes the packets to
 * ParseIncomingPacket on the platform's thread. The owner's thread does not touch the parser; it
 * steers the other side through the atomics receiver, capturing and resetPending.
 */
#include "QvMIDIInPortCoreMIDI.h"

#include "QvClock.h"
#include "QvMIDISysCoreMIDI.h"

#include <utility>

namespace {

// How long the platform is given to settle a new connection before capture starts.
constexpr u32 kConnectPauseMs = 100;

}  // namespace

// Members are initialised in the order the header declares them: source must stay ahead of name,
// which is looked up from it.
QvMIDIInPortCoreMIDI::QvMIDIInPortCoreMIDI(std::shared_ptr<QvMIDISys_CoreMIDI> systemIn, QvMidiPlatform& platformIn,
                                           u32 sourceIndex)
    : system(std::move(systemIn)),
      platform(platformIn),
      source(platform.GetSource(sourceIndex)),
      name(QvMIDISys_CoreMIDI::GetEndpointName(platform, source))
{
}

QvMIDIInPortCoreMIDI::~QvMIDIInPortCoreMIDI()
{
    static_cast<void>(Close());  // a port the platform refuses to dispose dies with its client
}

QvStringEx QvMIDIInPortCoreMIDI::GetName()
{
    return name;
}

bool QvMIDIInPortCoreMIDI::IsOpen()
{
    return port != 0;
}

u32 QvMIDIInPortCoreMIDI::GetDescriptorFlags()
{
    return QvMIDISys_CoreMIDI::GetPortFlags(name);
}

QvResult QvMIDIInPortCoreMIDI::Open(IQvMIDIInputCallback* receiverIn)
{
    if (port != 0) {
        const QvResult closed = Close();
        if (QvFailed(closed))
            return closed;
    }
    QvMidiRef created = 0;
    if (system->Client() == 0 ||
        platform.InputPortCreate(system->Client(), "QvMIDI_IN", &CoreMIDIInProc, this, created) != kQvMidiOK)
        return kQvMIDIErrOpenFailed;
    // Stored only once the platform has made the port, so after a failed creation IsOpen stays
    // false.
    port = created;
    receiver.store(receiverIn);
    return kQvOK;
}

QvResult QvMIDIInPortCoreMIDI::Close()
{
    static_cast<void>(StopInputCapture());  // the port goes in any case, and its connection with it
    if (port == 0)
        return kQvOK;
    // When this returns, the platform runs no delivery to this port any more.
    if (platform.PortDispose(port) != kQvMidiOK)
        return kQvMIDIErrCloseFailed;
    port = 0;
    return kQvOK;
}

QvResult QvMIDIInPortCoreMIDI::BeginInputCapture()
{
    if (capturing.load())
        return kQvOK;
    if (port == 0 || source == 0)
        return kQvMIDIErrNotOpen;
    if (platform.PortConnectSource(port, source, this) != kQvMidiOK)
        return kQvMIDIErrPortsUnavailable;
    // capturing is still false here, so packets that arrive during the pause are parsed without a
    // receiver. The reset requested next discards the state they leave.
    QvClock::SleepMs(kConnectPauseMs);
    ResetParser();
    capturing.store(true);
    return kQvOK;
}

QvResult QvMIDIInPortCoreMIDI::StopInputCapture()
{
    if (!capturing.load())
        return kQvOK;
    if (port == 0 || source == 0)
        return kQvMIDIErrNotOpen;
    if (platform.PortDisconnectSource(port, source) != kQvMidiOK)
        return kQvMIDIErrCloseFailed;
    capturing.store(false);
    ResetParser();
    return kQvOK;
}

void QvMIDIInPortCoreMIDI::ResetParser()
{
    resetPending.store(true);
}

void QvMIDIInPortCoreMIDI::ParseIncomingPacket(const QvMidiPlatformPacket* packet)
{
    if (packet == nullptr)
        return;
    // exchange clears the request as it reads it, so one request causes one reset, before this
    // packet's first byte is parsed.
    if (resetPending.exchange(false))
        parser.Reset();
    IQvMIDIInputCallback* const target = capturing.load() ? receiver.load() : nullptr;
    parser.Parse(*packet, target, this);
}

// port is the this pointer given to InputPortCreate, so the object has to outlive the platform
// port; the destructor therefore closes it.
void QvMIDIInPortCoreMIDI::CoreMIDIInProc(const QvMidiPlatformPacket* packets, u32 count, void* port, void*)
{
    auto* self = static_cast<QvMIDIInPortCoreMIDI*>(port);
    for (u32 i = 0; i < count; ++i)
        self->ParseIncomingPacket(&packets[i]);
}
