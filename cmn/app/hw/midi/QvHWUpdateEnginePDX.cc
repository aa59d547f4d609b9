#include "QvHWUpdateEnginePDX.h"

#include "PzMIDI.h"
#include "QvMIDIDeviceIO.h"
#include "QvScopeExit.h"

#include <utility>

QvHWUpdateEnginePDX::QvHWUpdateEnginePDX(QvMIDIDeviceIO* link, u32 expectedDeviceID, IQvMIDIInPort** inSlot,
                                         IQvMIDIOutPort** outSlot)
    : QvHWUpdateEngineMIDI(link, expectedDeviceID, kQvPDXTraits), inPortSlot(inSlot), outPortSlot(outSlot)
{
}

QvResult QvHWUpdateEnginePDX::DoUpdate()
{
    switched = false;
    const QvResult result = QvHWUpdateEngineMIDI::DoUpdate();
    if (switched)
        static_cast<void>(Close());  // it always answers 0 with a link
    return result;
}

QvResult QvHWUpdateEnginePDX::SwitchMode(u8 mode)
{
    if (Link() == nullptr)
        return kQvErrInvalidParameter;
    IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    const QvScopeExit releaseSystem([system] { PzMIDI::ReleaseMIDISystem(system); });
    IQvMIDIInPort* in = Link()->GetInputPort();
    IQvMIDIOutPort* out = Link()->GetOutputPort();
    if (system == nullptr || in == nullptr || out == nullptr)
        return kQvErrInvalidParameter;
    // The port objects die with the device's reboot; their names come back.
    const QvStringEx inName = in->GetName();
    const QvStringEx outName = out->GetName();

    QvResult result = SendModeAndWait(mode);
    if (QvFailed(result))
        return result;
    switched = true;
    result = TakePortsAgain(*system, inName, outName);
    if (QvFailed(result))
        return result;
    return CheckUpdateMode(mode);
}

QvResult QvHWUpdateEnginePDX::TakePortsAgain(IQvMIDISys& system, const QvStringEx& inName, const QvStringEx& outName)
{
    ReleaseOldPorts(system);
    if (inPortSlot == nullptr || outPortSlot == nullptr) {
        // Nowhere to keep them: the link takes ports of its own.
        static_cast<void>(Link()->AttachSysIOPorts(&outName, &inName));
    } else {
        IQvMIDIInPort* in = system.AcquireMIDIInPort(inName);
        IQvMIDIOutPort* out = system.AcquireMIDIOutPort(outName);
        if (in != nullptr && out != nullptr) {
            const QvResult attached = Link()->AttachIOPorts(out, in);
            *inPortSlot = in;
            *outPortSlot = out;
            if (QvFailed(attached)) {
                ReleaseOldPorts(system);
                return attached;
            }
        } else {
            if (in != nullptr)
                system.ReleaseMIDIInPort(in);
            if (out != nullptr)
                system.ReleaseMIDIOutPort(out);
        }
    }
    // Without both ports it fails to open them, and that is the answer.
    const QvResult opened = QvHWUpdateEngineMIDI::Open(kUnknownDevice);
    // Ports that lead nowhere are no better than none: the flows scan again.
    if (QvFailed(opened))
        ReleaseOldPorts(system);
    return opened;
}

void QvHWUpdateEnginePDX::ReleaseOldPorts(IQvMIDISys& system)
{
    // The device object must never hold a released port, not even briefly.
    IQvMIDIInPort* oldIn = inPortSlot != nullptr ? std::exchange(*inPortSlot, nullptr) : nullptr;
    IQvMIDIOutPort* oldOut = outPortSlot != nullptr ? std::exchange(*outPortSlot, nullptr) : nullptr;
    // Closes them, and lets go of ports the link took itself.
    static_cast<void>(Link()->ReleaseIOPorts());  // the ports go either way
    if (oldIn != nullptr)
        system.ReleaseMIDIInPort(oldIn);
    if (oldOut != nullptr)
        system.ReleaseMIDIOutPort(oldOut);
}
