// The MIDI system of a process that has none to offer: no devices or
// endpoints, and every client creation fails with kQvMidiErrNoBackend. It
// stands for a simulation that QUORVEL_SIM asks for but the program did not
// register. Any thread.
#pragma once

#include "QvMidiPlatform.h"

// Holds no state, so concurrent calls cannot disturb each other. ClientCreate never hands out a
// reference, so no reference a caller holds can belong to this backend: calls that take one answer
// kQvMidiErrInvalidRef, while ClientCreate and Restart, which take none, answer
// kQvMidiErrNoBackend.
class QvMidiNoSystem : public QvMidiPlatform {
public:
    QvMidiResult ClientCreate(const std::string&, QvMidiRef& client) override
    {
        // Cleared although the call fails, so that a caller's variable ends at 0, the reference
        // for none, and not at a stale value.
        client = 0;
        return kQvMidiErrNoBackend;
    }
    QvMidiResult ClientDispose(QvMidiRef) override { return kQvMidiErrInvalidRef; }
    // A loop bounded by this count never reaches GetDevice; a direct call gets 0 for whatever
    // index it passes.
    std::uint32_t GetNumberOfDevices() override { return 0; }
    QvMidiRef GetDevice(std::uint32_t) override { return 0; }
    std::uint32_t GetNumberOfSources() override { return 0; }
    QvMidiRef GetSource(std::uint32_t) override { return 0; }
    std::uint32_t GetNumberOfDestinations() override { return 0; }
    QvMidiRef GetDestination(std::uint32_t) override { return 0; }
    // Unlike the creation calls, this leaves the output argument untouched, as do the property
    // getters; callers must look at the result before reading it.
    QvMidiResult EndpointGetEntity(QvMidiRef, QvMidiRef&) override { return kQvMidiErrInvalidRef; }
    QvMidiResult EntityGetDevice(QvMidiRef, QvMidiRef&) override { return kQvMidiErrInvalidRef; }
    QvMidiResult GetStringProperty(QvMidiRef, const std::string&, std::string&) override
    {
        return kQvMidiErrInvalidRef;
    }
    QvMidiResult SetStringProperty(QvMidiRef, const std::string&, const std::string&) override
    {
        return kQvMidiErrInvalidRef;
    }
    QvMidiResult GetIntegerProperty(QvMidiRef, const std::string&, std::int32_t&) override
    {
        return kQvMidiErrInvalidRef;
    }
    QvMidiResult SetIntegerProperty(QvMidiRef, const std::string&, std::int32_t) override
    {
        return kQvMidiErrInvalidRef;
    }
    QvMidiResult InputPortCreate(QvMidiRef, const std::string&, QvMidiReadProc, void*, QvMidiRef& port) override
    {
        port = 0;
        return kQvMidiErrInvalidRef;
    }
    QvMidiResult OutputPortCreate(QvMidiRef, const std::string&, QvMidiRef& port) override
    {
        port = 0;
        return kQvMidiErrInvalidRef;
    }
    QvMidiResult PortDispose(QvMidiRef) override { return kQvMidiErrInvalidRef; }
    QvMidiResult PortConnectSource(QvMidiRef, QvMidiRef, void*) override { return kQvMidiErrInvalidRef; }
    QvMidiResult PortDisconnectSource(QvMidiRef, QvMidiRef) override { return kQvMidiErrInvalidRef; }
    QvMidiResult Send(QvMidiRef, QvMidiRef, const QvMidiPlatformPacket*, std::uint32_t) override
    {
        return kQvMidiErrInvalidRef;
    }
    // The request is refused at once: its fields stay as they were and completionProc is not
    // called, so nobody may wait for it after this result.
    QvMidiResult SendSysEx(QvMidiSysExRequest*) override { return kQvMidiErrInvalidRef; }
    QvMidiResult Restart() override { return kQvMidiErrNoBackend; }
    // Must not be empty, since "" means that clients can be made.
    std::string WhyUnavailable() override { return "this program has no simulated MIDI world"; }
};
