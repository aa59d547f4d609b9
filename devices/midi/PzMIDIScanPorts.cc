// PzMIDI::ScanPorts: the port scan, apart from the unit's bookkeeping.
#include "PzMIDI.h"

#include "QvClock.h"
#include "QvMIDIDeviceIO.h"
#include "QvPortScanListener.h"

#include <memory>
#include <vector>

namespace {

// The maker's USB devices may miss the first inquiry after their port opens.
constexpr u32 kWakeUSBMs = 500;
constexpr u32 kDetectTimeoutMs = 1000;

using Listeners = std::vector<std::unique_ptr<QvPortScanListener>>;

Listeners OpenListeners(IQvMIDISys* system)
{
    QvArray<QvStringEx> names(8, 8);
    system->GetMIDIInPortNames(names);
    Listeners listeners;
    for (u32 i = 0; i < names.GetCount(); ++i) {
        listeners.push_back(std::make_unique<QvPortScanListener>(system, *names.Get(i)));
        // A listener whose port does not open never reports a reply.
        static_cast<void>(listeners.back()->Open());
    }
    return listeners;
}

// Detects the devices behind out and the listener's port, reporting a pair
// when any answered. False when the callback cancelled.
bool DetectPair(IQvMIDIOutPort* out, QvPortScanListener& listener, u32 index, u32 count, PzMIDI::ScanCallback callback,
                void* context)
{
    QvMIDIDeviceIO link(kQvMIDISysExRingSize);
    listener.Close();
    bool goOn = true;
    if (QvSucceeded(link.AttachIOPorts(out, listener.GetInPort())) && QvSucceeded(link.OpenIOPorts()) &&
        QvSucceeded(link.DetectConnectedDevices(kDetectTimeoutMs)) && link.GetNumDetectedDevices() > 0) {
        PzMIDI::PortPair pair;
        pair.inPortName = listener.GetInPortName();
        pair.outPortName = out->GetName();
        for (u32 i = 0; i < link.GetNumDetectedDevices(); ++i) {
            const _QvMIDI_DEVICE record = link.GetNthDetectedDevice(i);
            pair.deviceIds.Append(record.deviceId);
            pair.devices.Append(record);
        }
        goOn = callback(PzMIDI::kScanPairFound, index, count, &pair, context);
    }
    static_cast<void>(link.CloseIOPorts());
    static_cast<void>(link.AttachIOPorts(nullptr, nullptr));  // a detach, before the listener takes its port back
    if (goOn)
        static_cast<void>(listener.Open());
    return goOn;
}

// Probes one output port; false when the callback cancelled.
bool ProbeOutPort(IQvMIDISys* system, const QvStringEx& name, Listeners& listeners, u32 waitMs, u32 index, u32 count,
                  PzMIDI::ScanCallback callback, void* context)
{
    IQvMIDIOutPort* out = system->AcquireMIDIOutPort(name);
    if (out == nullptr)
        return true;
    bool goOn = true;
    if (QvSucceeded(out->Open())) {
        if ((out->GetDescriptorFlags() & kQvMIDIPortFlagQvUSB) != 0) {
            static_cast<void>(out->SendSysEx(kQvMIDIDeviceInquiry, sizeof kQvMIDIDeviceInquiry));
            QvClock::SleepMs(kWakeUSBMs);
        }
        for (const auto& listener : listeners)
            listener->Reset();
        if (QvSucceeded(out->SendSysEx(kQvMIDIDeviceInquiry, sizeof kQvMIDIDeviceInquiry))) {
            QvClock::SleepMs(waitMs);
            for (const auto& listener : listeners) {
                if (listener->GotUDIResponse() && !DetectPair(out, *listener, index, count, callback, context)) {
                    goOn = false;
                    break;
                }
            }
        }
        static_cast<void>(out->Close());  // the port goes all the same
    }
    system->ReleaseMIDIOutPort(out);
    return goOn;
}

}  // namespace

QvResult PzMIDI::ScanPorts(IQvMIDISys* system, u32 waitMs, ScanCallback callback, void* context)
{
    if (system == nullptr || callback == nullptr)
        return kQvErrInvalidParameter;
    Listeners listeners = OpenListeners(system);
    QvArray<QvStringEx> outNames(8, 8);
    system->GetMIDIOutPortNames(outNames);
    const u32 count = outNames.GetCount();
    bool goOn = true;
    for (u32 j = 0; j < count && goOn; ++j) {
        goOn = callback(kScanProgress, j, count, nullptr, context) &&
               ProbeOutPort(system, *outNames.Get(j), listeners, waitMs, j, count, callback, context);
    }
    listeners.clear();  // each closes and gives its port back
    const QvResult status = goOn ? kScanFinished : kQvErrCancelled;
    static_cast<void>(callback(status, 0, 0, nullptr, context));
    return status;
}
