// An output port of the platform MIDI system: one platform destination,
// written through an output port named "QvMIDI_OUT" on the system's client.
// Made by QvMIDISys_CoreMIDI::AcquireMIDIOutPort and deleted by its release;
// it holds its system. At most one SysEx is in flight: SendSysEx copies the
// message into a buffer of the port's and waits up to 30 s for the platform to
// finish it, on the caller's thread; the completion arrives on the platform's
// MIDI thread. A transfer still running when the port goes keeps its buffer
// until the platform ends it. Any thread may send; one thread opens and closes.
#pragma once

#include "IQvMIDISys.h"
#include "QvMidiPlatform.h"
#include "QvSyncEvent.h"

#include <memory>
#include <mutex>

class QvMIDISys_CoreMIDI;
struct QvMIDISysExTransfer;

class QvMIDIOutPortCoreMIDI : public IQvMIDIOutPort {
public:
    // How long SendSysEx waits for the platform to finish a message.
    static constexpr u32 kSysExWaitMs = 30000;

    QvMIDIOutPortCoreMIDI(std::shared_ptr<QvMIDISys_CoreMIDI> system, QvMidiPlatform& platform, u32 destinationIndex);
    ~QvMIDIOutPortCoreMIDI() override;
    QvMIDIOutPortCoreMIDI(const QvMIDIOutPortCoreMIDI&) = delete;
    QvMIDIOutPortCoreMIDI& operator=(const QvMIDIOutPortCoreMIDI&) = delete;

    QvStringEx GetName() override;
    bool IsOpen() override;
    // Closes a port already open first; kQvMIDIErrOpenFailed when the
    // platform makes no port.
    [[nodiscard]] QvResult Open() override;
    [[nodiscard]] QvResult Close() override;
    // 0 when the platform finished the message in time; kQvMIDIBusy (nothing
    // sent) while an earlier one is in flight, also after it timed out, or
    // while the platform's output is full;
    // kQvMIDIErrSendFailed when the platform refuses it; kQvMIDIErrTimeout
    // after 30 s.
    [[nodiscard]] QvResult SendSysEx(const u8* data, u32 length) override;
    // A short message of 1 to 3 bytes as its status says;
    // kQvMIDIErrInvalidParameter for a status that starts none,
    // kQvMIDIErrSendFailed when the platform refuses it.
    [[nodiscard]] QvResult SendEvent(const _QvMIDIEvent& event) override;
    u32 GetDescriptorFlags() override;
    u32 GetQvUSBDriverID() override { return 0; }

    // The bytes of a short message with this status: 1 to 3, or 0 for a
    // status that starts none.
    static u32 ShortMessageLength(u8 status);

private:
    friend struct QvMIDISysExTransfer;
    // On the platform's MIDI thread, when it has ended the transfer.
    void TransferEnded(bool completed);

    // Declared first: the system outlives everything the port gives back to it.
    const std::shared_ptr<QvMIDISys_CoreMIDI> system;
    QvMidiPlatform& platform;
    const QvMidiRef destination;
    const QvStringEx name;
    QvMidiRef port = 0;
    QvMIDISysExTransfer* transfer;  // the port's, or the platform's while in flight at the port's end
    // A send may start only when the platform holds no transfer and no
    // sender still waits: a sender that has not yet woken from its event
    // must not see it reset under it.
    std::mutex sendState;
    bool inFlight = false;       // guarded by sendState
    bool senderWaiting = false;  // guarded by sendState
    QvSyncEvent finished;        // manual reset
};
