// Stand-in ports for the MIDI link's tests: an out port that writes what it
// is sent as text lines ("sysex F0 ...", "event 90 3C 40") and can answer
// busy or hand each SysEx to a responder; an in port that delivers bytes to
// its receiver only while capturing, as a platform in port does. The test
// drives them on its own threads; the lines take a lock.
#pragma once

#include "IQvMIDISys.h"
#include "QvMIDILinkBytes.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class FakeMIDIOutPort : public IQvMIDIOutPort {
public:
    explicit FakeMIDIOutPort(u32 flags = kQvMIDIPortFlagPresent) : descriptorFlags(flags) {}

    QvStringEx GetName() override { return "Fake Out"; }
    bool IsOpen() override { return open; }
    QvResult Open() override
    {
        open = openResult >= 0;
        return openResult;
    }
    QvResult Close() override
    {
        open = false;
        return kQvOK;
    }
    QvResult SendSysEx(const u8* data, u32 length) override
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            ++sendCalls;
            if (busyAnswers > 0) {
                --busyAnswers;
                return kQvMIDIBusy;
            }
            lines.push_back("sysex " + HexBytes(data, length));
        }
        if (responder)
            responder(QvBytes(data, data + length));
        return sendResult;
    }
    QvResult SendEvent(const _QvMIDIEvent& event) override
    {
        const u8 bytes[] = {event.status, event.data1, event.data2};
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back("event " + HexBytes(bytes, 3));
        return kQvOK;
    }
    u32 GetDescriptorFlags() override { return descriptorFlags; }
    u32 GetQvUSBDriverID() override { return 0; }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return lines;
    }

    u32 descriptorFlags;
    QvResult openResult = kQvOK;
    QvResult sendResult = kQvOK;
    u32 busyAnswers = 0;  // the next SendSysEx calls that answer busy
    u32 sendCalls = 0;
    // Called with each SysEx sent, on the sender's thread, after it is logged.
    std::function<void(const QvBytes&)> responder;

private:
    bool open = false;
    std::mutex mutex;
    std::vector<std::string> lines;
};

class FakeMIDIInPort : public IQvMIDIInPort {
public:
    explicit FakeMIDIInPort(const char* portName = "Fake In") : name(portName) {}

    QvStringEx GetName() override { return name; }
    bool IsOpen() override { return receiver != nullptr; }
    QvResult Open(IQvMIDIInputCallback* to) override
    {
        receiver = to;
        return kQvOK;
    }
    QvResult Close() override
    {
        capturing = false;
        receiver = nullptr;
        return kQvOK;
    }
    QvResult BeginInputCapture() override
    {
        capturing = receiver != nullptr;
        return capturing ? kQvOK : kQvMIDIErrNotOpen;
    }
    QvResult StopInputCapture() override
    {
        capturing = false;
        return kQvOK;
    }
    u32 GetDescriptorFlags() override { return kQvMIDIPortFlagPresent; }
    u32 GetQvUSBDriverID() override { return 0; }

    // One SysEx piece; what the receiver answered, or 0 when not capturing.
    QvResult Deliver(const QvBytes& piece)
    {
        return capturing ? receiver->ProcSysexMessage(this, piece.data(), u32(piece.size())) : kQvOK;
    }
    void DeliverEvent(const _QvMIDIEvent& event)
    {
        if (capturing)
            static_cast<void>(receiver->ProcMIDIEvent(this, event));
    }

    bool capturing = false;

private:
    QvStringEx name;
    IQvMIDIInputCallback* receiver = nullptr;
};
