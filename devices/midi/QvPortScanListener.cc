/*
 * Listens on one input port and raises a flag when an identity reply arrives. Opening resets the
 * state, opens the port with this object as receiver and starts capture; each input call then
 * feeds the packetizer and tests the messages it completes. Only the input callback touches the
 * packetizer, so a reset from another thread just leaves a request for it.
 */
#include "QvPortScanListener.h"

#include "QvMIDICodes.h"
#include "QvMIDIRecognition.h"

QvPortScanListener::QvPortScanListener(IQvMIDISys* systemIn, const QvStringEx& inPortName) : system(systemIn)
{
    if (system != nullptr)
        port = system->AcquireMIDIInPort(inPortName);
}

QvPortScanListener::~QvPortScanListener()
{
    // Input must stop before the port goes back, since the port calls into this object.
    Close();
    if (port != nullptr)
        system->ReleaseMIDIInPort(port);
}

QvResult QvPortScanListener::Open()
{
    Reset();
    if (port == nullptr)
        return kQvErrInvalidParameter;
    QvResult result = port->Open(this);
    if (QvSucceeded(result))
        result = port->BeginInputCapture();
    return result;
}

void QvPortScanListener::Close()
{
    replyFlag = false;
    if (port == nullptr)
        return;
    // A port that will not stop or close delivers nothing the scan still reads.
    static_cast<void>(port->StopInputCapture());
    static_cast<void>(port->Close());
}

void QvPortScanListener::Reset()
{
    resetPending = true;
    replyFlag = false;
}

QvStringEx QvPortScanListener::GetInPortName() const
{
    return port != nullptr ? port->GetName() : QvStringEx("");
}

QvResult QvPortScanListener::ProcSysexMessage(IQvMIDIInPort*, const u8* bytes, u32 length)
{
    // The exchange reads and clears the request in one step, so a reset asked for meanwhile is not
    // lost.
    if (resetPending.exchange(false))
        packetizer.Reset();
    if (!packetizer.FeedSysExBytes(bytes, length, completed)) {
        packetizer.Reset();
        return kQvMIDIErrSysExOverflow;
    }
    for (u32 i = 0; i < completed.GetCount(); ++i) {
        u8 m[kQvMIDIRecognitionBytes] = {};
        const u32 messageLength = packetizer.GetSysExPacket(*completed.Get(i), m, sizeof m);
        if (QvMIDIIsAnyIdentityReply(m, messageLength))
            replyFlag = true;
    }
    return kQvOK;
}
