// A receiver for the in-port tests: records each delivery as a text line
// ("sysex F0 01 F7", "event F8 00 00") and the port it came from, so that
// cases compare whole outputs and a failure shows the difference. Deliveries
// arrive on the MIDI thread; the test reads and waits on its own thread.
#pragma once

#include "IQvMIDISys.h"
#include "QvHexBytes.h"
#include "QvWaitUntil.h"

#include <mutex>
#include <string>
#include <vector>

class QvMIDIReceiverLog : public IQvMIDIInputCallback {
public:
    QvResult ProcSysexMessage(IQvMIDIInPort* port, const u8* bytes, u32 length) override
    {
        Add(port, "sysex " + HexBytes(bytes, length));
        return kQvOK;
    }

    QvResult ProcMIDIEvent(IQvMIDIInPort* port, const _QvMIDIEvent& event) override
    {
        const u8 bytes[4] = {event.status, event.data1, event.data2, event.zero};
        Add(port, "event " + HexBytes(bytes, event.zero == 0 ? 3 : 4));
        return kQvOK;
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    // The ports the deliveries named, one per line.
    std::vector<IQvMIDIInPort*> Ports() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ports;
    }

    // True once at least count lines arrived; false after boundMs clock ms.
    bool WaitForLines(size_t count, u32 boundMs)
    {
        return QvWaitUntil([&] { return Lines().size() >= count; }, boundMs);
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
        ports.clear();
    }

private:
    void Add(IQvMIDIInPort* port, std::string line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::move(line));
        ports.push_back(port);
    }

    mutable std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<IQvMIDIInPort*> ports;
};
