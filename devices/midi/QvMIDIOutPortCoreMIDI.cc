#include "QvMIDIOutPortCoreMIDI.h"

#include "QvMIDISysCoreMIDI.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

// One SysEx transfer of a port: the platform's request record and the bytes
// it reads, which the port owns so that a caller's buffer is never read after
// SendSysEx returned. The platform holds the record from the send to its
// completion; a port that goes before that leaves it to the completion.
struct QvMIDISysExTransfer {
    QvMidiSysExRequest request;  // the platform hands this back to Completed
    std::vector<u8> bytes;
    QvMIDIOutPortCoreMIDI* port = nullptr;  // null once the port has gone

    static void Completed(QvMidiSysExRequest* request);
};

namespace {

// Guards each transfer's port and the transfers whose ports have gone, which
// stay reachable here until the platform ends them. Never destroyed, since
// the platform may end one on its thread while the program exits.
std::mutex& TransferMutex()
{
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}

std::vector<QvMIDISysExTransfer*>& Orphans()
{
    static std::vector<QvMIDISysExTransfer*>& orphans = *new std::vector<QvMIDISysExTransfer*>;
    return orphans;
}

}  // namespace

void QvMIDISysExTransfer::Completed(QvMidiSysExRequest* request)
{
    auto* transfer = static_cast<QvMIDISysExTransfer*>(request->completionContext);
    std::lock_guard<std::mutex> lock(TransferMutex());
    if (transfer->port != nullptr) {
        transfer->port->TransferEnded(request->complete);
        return;
    }
    std::vector<QvMIDISysExTransfer*>& orphans = Orphans();
    orphans.erase(std::remove(orphans.begin(), orphans.end(), transfer), orphans.end());
    delete transfer;
}

QvMIDIOutPortCoreMIDI::QvMIDIOutPortCoreMIDI(std::shared_ptr<QvMIDISys_CoreMIDI> systemIn, QvMidiPlatform& platformIn,
                                             u32 destinationIndex)
    : system(std::move(systemIn)),
      platform(platformIn),
      destination(platform.GetDestination(destinationIndex)),
      name(QvMIDISys_CoreMIDI::GetEndpointName(platform, destination)),
      transfer(new QvMIDISysExTransfer)
{
    transfer->port = this;
    static_cast<void>(finished.InitManualReset());
}

QvMIDIOutPortCoreMIDI::~QvMIDIOutPortCoreMIDI()
{
    static_cast<void>(Close());  // a port the platform refuses to dispose dies with its client
    std::lock_guard<std::mutex> lock(TransferMutex());
    std::lock_guard<std::mutex> state(sendState);
    if (inFlight) {
        transfer->port = nullptr;
        Orphans().push_back(transfer);
    } else {
        delete transfer;
    }
}

QvStringEx QvMIDIOutPortCoreMIDI::GetName()
{
    return name;
}

bool QvMIDIOutPortCoreMIDI::IsOpen()
{
    return port != 0;
}

u32 QvMIDIOutPortCoreMIDI::GetDescriptorFlags()
{
    return QvMIDISys_CoreMIDI::GetPortFlags(name);
}

QvResult QvMIDIOutPortCoreMIDI::Open()
{
    if (port != 0) {
        const QvResult closed = Close();
        if (QvFailed(closed))
            return closed;
    }
    QvMidiRef created = 0;
    if (system->Client() == 0 || platform.OutputPortCreate(system->Client(), "QvMIDI_OUT", created) != kQvMidiOK)
        return kQvMIDIErrOpenFailed;
    port = created;
    return kQvOK;
}

QvResult QvMIDIOutPortCoreMIDI::Close()
{
    if (port == 0)
        return kQvOK;
    if (platform.PortDispose(port) != kQvMidiOK)
        return kQvMIDIErrCloseFailed;
    port = 0;
    return kQvOK;
}

QvResult QvMIDIOutPortCoreMIDI::SendSysEx(const u8* data, u32 length)
{
    if (data == nullptr && length != 0)
        return kQvMIDIErrInvalidParameter;
    {
        std::lock_guard<std::mutex> state(sendState);
        if (inFlight || senderWaiting)
            return kQvMIDIBusy;
        inFlight = true;
        senderWaiting = true;
    }
    transfer->bytes.assign(data, data + length);
    transfer->request = {destination, transfer->bytes.data(), length, false, &QvMIDISysExTransfer::Completed, transfer};
    static_cast<void>(finished.Reset());
    const QvMidiResult started = platform.SendSysEx(&transfer->request);
    if (started != kQvMidiOK) {
        std::lock_guard<std::mutex> state(sendState);
        inFlight = false;
        senderWaiting = false;
        return started == kQvMidiStatusBusy ? kQvMIDIBusy : kQvMIDIErrSendFailed;
    }
    const bool ended = finished.Wait(kSysExWaitMs);
    std::lock_guard<std::mutex> state(sendState);
    senderWaiting = false;
    return ended ? kQvOK : kQvMIDIErrTimeout;
}

void QvMIDIOutPortCoreMIDI::TransferEnded(bool completed)
{
    // Fired before the port is free again, so a late end never wakes the
    // sender of a later transfer.
    std::lock_guard<std::mutex> state(sendState);
    if (completed)
        static_cast<void>(finished.Fire());
    inFlight = false;
}

u32 QvMIDIOutPortCoreMIDI::ShortMessageLength(u8 status)
{
    switch (status < 0xF0 ? status & 0xF0 : status) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0:
    case 0xF2: return 3;
    case 0xC0:
    case 0xD0:
    case 0xF1:
    case 0xF3: return 2;
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF: return 1;
    default: return 0;
    }
}

QvResult QvMIDIOutPortCoreMIDI::SendEvent(const _QvMIDIEvent& event)
{
    const u32 length = ShortMessageLength(event.status);
    if (length == 0)
        return kQvMIDIErrInvalidParameter;
    QvMidiPlatformPacket packet;
    packet.timeStamp = 0;  // now
    packet.length = u16(length);
    const u8 bytes[3] = {event.status, event.data1, event.data2};
    std::copy(bytes, bytes + length, packet.data);
    if (platform.Send(port, destination, &packet, 1) != kQvMidiOK)
        return kQvMIDIErrSendFailed;
    return kQvOK;
}
