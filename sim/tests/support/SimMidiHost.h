// A host on the simulated MIDI world for the models' suites: a client with an
// output port to one destination and an input port on one source, which keeps
// every byte it reads and the largest packet. Made and used on the test's
// thread; the read procedure runs on the world's MIDI server thread.
#pragma once

#include "SimMidiWorld.h"

#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

// Its address goes to the input port as the context of Read, so a host has to stay in place, and
// alive, for as long as the world may deliver to it. Connect comes before Send; mutex guards the
// two members that the server thread writes, received and largestPacket.
class SimMidiHost {
public:
    using Bytes = std::vector<u8>;

    explicit SimMidiHost(SimMidiWorld& midiIn) : midi(midiIn) {}

    testing::AssertionResult Connect(const std::string& destinationName, const std::string& sourceName)
    {
        // Find answers 0 for a name that is not listed, so 0 marks a missing endpoint here.
        destination = Find(midi.GetNumberOfDestinations(), &QvMidiPlatform::GetDestination, destinationName);
        const QvMidiRef source = Find(midi.GetNumberOfSources(), &QvMidiPlatform::GetSource, sourceName);
        if (destination == 0 || source == 0)
            return testing::AssertionFailure() << "no endpoints " << destinationName << ", " << sourceName;
        // Each call needs a ref that an earlier one filled in, and the chain stops at the first
        // failure. The source is connected last, once the port that will receive its bytes exists.
        if (midi.ClientCreate("host", client) != kQvMidiOK || midi.OutputPortCreate(client, "out", out) != kQvMidiOK ||
            midi.InputPortCreate(client, "in", Read, this, in) != kQvMidiOK ||
            midi.PortConnectSource(in, source, nullptr) != kQvMidiOK)
            return testing::AssertionFailure() << "the ports cannot be made";
        return testing::AssertionSuccess();
    }

    // Sends bytes in packets of at most 256 bytes, in one call.
    testing::AssertionResult Send(const Bytes& bytes)
    {
        // The division rounds up: 300 bytes make (300 + 255) / 256 = 2 packets, and no bytes make
        // none.
        std::vector<QvMidiPlatformPacket> packets((bytes.size() + QvMidiPlatformPacket::kMaxBytes - 1) /
                                                  QvMidiPlatformPacket::kMaxBytes);
        for (size_t i = 0; i < packets.size(); ++i) {
            const size_t at = i * QvMidiPlatformPacket::kMaxBytes;
            // The last packet takes the remainder, 44 of 300 bytes.
            packets[i].length = u16(std::min<size_t>(QvMidiPlatformPacket::kMaxBytes, bytes.size() - at));
            std::copy_n(bytes.begin() + std::ptrdiff_t(at), packets[i].length, packets[i].data);
        }
        if (midi.Send(out, destination, packets.data(), u32(packets.size())) != kQvMidiOK)
            return testing::AssertionFailure() << "the send failed";
        return testing::AssertionSuccess();
    }

    Bytes Received() const
    {
        // The copy is made under the lock, so a test can walk its result while Read goes on
        // appending.
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    size_t LargestPacket() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return largestPacket;
    }
    testing::AssertionResult WaitForBytes(size_t count) const
    {
        // The count runs from the first byte ever received, not from the last Send; to wait for a
        // new reply, add what had come before.
        if (QvWaitUntil([&] { return Received().size() >= count; }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "only " << Received().size() << " of " << count << " bytes came";
    }

private:
    QvMidiRef Find(u32 count, QvMidiRef (QvMidiPlatform::*at)(u32), const std::string& name)
    {
        // An exact match is wanted and the first one wins; an endpoint whose name cannot be read
        // is passed over.
        for (u32 i = 0; i < count; ++i) {
            std::string found;
            const QvMidiRef ref = (midi.*at)(i);
            if (midi.GetStringProperty(ref, kQvMidiPropertyName, found) == kQvMidiOK && found == name)
                return ref;
        }
        return 0;
    }

    static void Read(const QvMidiPlatformPacket* packets, u32 count, void* self, void*)
    {
        // self is the pointer Connect gave to InputPortCreate.
        auto* host = static_cast<SimMidiHost*>(self);
        std::lock_guard<std::mutex> lock(host->mutex);
        for (u32 i = 0; i < count; ++i) {
            host->received.insert(host->received.end(), packets[i].data, packets[i].data + packets[i].length);
            host->largestPacket = std::max<size_t>(host->largestPacket, packets[i].length);
        }
    }

    SimMidiWorld& midi;
    QvMidiRef client = 0;
    QvMidiRef out = 0;
    QvMidiRef in = 0;
    QvMidiRef destination = 0;
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex;
    Bytes received;
    size_t largestPacket = 0;
};
