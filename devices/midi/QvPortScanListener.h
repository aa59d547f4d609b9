// One input port of a MIDI port scan, listening for any identity reply while
// the scan sends the device inquiry on one output port after another. Made,
// opened, reset and deleted by the scan on its thread; input arrives on the
// platform's MIDI thread, which sets the reply flag the scan reads. Its port
// is handed to a detection link while that runs, the listener closed
// meanwhile.
#pragma once

#include "IQvMIDISys.h"
#include "QvMIDIPacketizer.h"
#include "QvStringEx.h"

#include <atomic>

class QvPortScanListener : public IQvMIDIInputCallback {
public:
    static constexpr u32 kRingSize = 256;

    // Acquires the named input port (unopened); a null system or a name not
    // found leaves the port null.
    QvPortScanListener(IQvMIDISys* system, const QvStringEx& inPortName);
    // Closes, then gives the port back to its system.
    ~QvPortScanListener() override;
    QvPortScanListener(const QvPortScanListener&) = delete;
    QvPortScanListener& operator=(const QvPortScanListener&) = delete;

    // Opens the port and starts capture; kQvErrInvalidParameter without a
    // port. The flag and the ring start empty in every case.
    [[nodiscard]] QvResult Open();
    void Close();
    // Clears the flag and empties the ring before the next input.
    void Reset();

    bool GotUDIResponse() const { return replyFlag; }
    IQvMIDIInPort* GetInPort() const { return port; }
    QvStringEx GetInPortName() const;

    // Sets the flag at an identity reply of any manufacturer;
    // kQvMIDIErrSysExOverflow when a message overfills the ring.
    QvResult ProcSysexMessage(IQvMIDIInPort* from, const u8* bytes, u32 length) override;
    QvResult ProcMIDIEvent(IQvMIDIInPort*, const _QvMIDIEvent&) override { return kQvOK; }

private:
    IQvMIDISys* const system;
    IQvMIDIInPort* port = nullptr;
    std::atomic<bool> replyFlag{false};
    // The ring is the MIDI thread's: other threads ask for it to be emptied.
    std::atomic<bool> resetPending{false};
    QvMIDIPacketizer packetizer{kRingSize};
    QvArray<u32> completed{8, 8};
};
