// An input port of the platform MIDI system: one platform source, read
// through an input port named "QvMIDI_IN" on the system's client. Made by
// QvMIDISys_CoreMIDI::AcquireMIDIInPort and deleted by its release; it holds
// its system. Open, Close and the capture calls run on the owner's thread;
// packets are parsed and delivered on the platform's MIDI thread, and reach
// the receiver only while capturing. When Close has returned no delivery runs.
#pragma once

#include "IQvMIDISys.h"
#include "QvMIDIInPacketParser.h"
#include "QvMidiPlatform.h"

#include <atomic>
#include <memory>

class QvMIDISys_CoreMIDI;

class QvMIDIInPortCoreMIDI : public IQvMIDIInPort {
public:
    QvMIDIInPortCoreMIDI(std::shared_ptr<QvMIDISys_CoreMIDI> system, QvMidiPlatform& platform, u32 sourceIndex);
    ~QvMIDIInPortCoreMIDI() override;
    QvMIDIInPortCoreMIDI(const QvMIDIInPortCoreMIDI&) = delete;
    QvMIDIInPortCoreMIDI& operator=(const QvMIDIInPortCoreMIDI&) = delete;

    QvStringEx GetName() override;
    bool IsOpen() override;
    // Closes a port already open first; kQvMIDIErrOpenFailed when the
    // platform makes no port.
    [[nodiscard]] QvResult Open(IQvMIDIInputCallback* receiver) override;
    // Stops capture first; kQvMIDIErrCloseFailed when the platform refuses.
    [[nodiscard]] QvResult Close() override;
    // Connects the source, waits 100 ms for the platform to settle, then
    // captures from a fresh parser state. kQvMIDIErrNotOpen without port or
    // source, kQvMIDIErrPortsUnavailable when the connection is refused.
    [[nodiscard]] QvResult BeginInputCapture() override;
    [[nodiscard]] QvResult StopInputCapture() override;
    // 3 for a maker's USB port, else 1.
    u32 GetDescriptorFlags() override;
    u32 GetQvUSBDriverID() override { return 0; }

    // One packet from the platform, on its MIDI thread.
    void ParseIncomingPacket(const QvMidiPlatformPacket* packet);

private:
    static void CoreMIDIInProc(const QvMidiPlatformPacket* packets, u32 count, void* port, void* connection);
    // The parser starts afresh at the next packet (asked from the owner's thread).
    void ResetParser();

    // Declared first: the system outlives everything the port gives back to it.
    const std::shared_ptr<QvMIDISys_CoreMIDI> system;
    QvMidiPlatform& platform;
    const QvMidiRef source;
    const QvStringEx name;
    QvMidiRef port = 0;
    std::atomic<IQvMIDIInputCallback*> receiver{nullptr};
    std::atomic<bool> capturing{false};
    std::atomic<bool> resetPending{false};
    QvMIDIInPacketParser parser;  // the MIDI thread's
};
