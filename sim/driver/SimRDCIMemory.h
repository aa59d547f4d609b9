// The device memory behind one driver-served device's command channel, on
// the driver's packet hook (packets whose byte 2 is 0x0A). Written from the
// protocol alone, with its own packet reader and writer: read block (0)
// answers a block reply (1) of 1024 words, write block (2) a status reply
// (3) of one word, both from the device address 0x40 to the request's source
// with its sequence number. A J4 memory holds blocks 0 to 127 and the edit
// buffer (0xFFFFFFFF), a J5 memory banks 0 to 7 of 64 tones (bank << 16 |
// tone); other block numbers are answered with status 1 or an all-zero
// block. The blocks live in the scenario's file: J4 blocks 0 to 127 then the
// edit buffer, J5 bank by bank; a missing or short file reads as zeros and
// every write goes to the file at once. Scenario faults: silence, a late
// reply, a short block, a reply from another address, a write status, a
// written block stored with a bit flipped yet answered as taken, the cable
// pulled with the request on the wire (no reply, nothing stored, the device
// leaves the bus), or a reboot there (the same, and the device is back after
// its reboot time), at request n. The requests count from the device's
// plugging in: back from a reboot, it counts afresh from its stored blocks.
// With the driver's link-bytes-per-second each request and its reply take
// their time on the link. Packets come on the senders' threads; tests read
// from any.
#pragma once

#include "SimLinkPacer.h"
#include "SimScenario.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class SimDriverHost;

class SimRDCIMemory {
public:
    static constexpr u32 kBlockBytes = 4096;
    static constexpr u32 kJ4Blocks = 128;
    static constexpr u32 kJ5Banks = 8;
    static constexpr u32 kJ5Tones = 64;
    static constexpr u32 kEditBuffer = 0xFFFFFFFFu;

    struct Counters {
        u32 requests = 0;
        u32 reads = 0;
        u32 writes = 0;
        u64 bytesIn = 0;
        u64 bytesOut = 0;
        std::vector<u32> writtenBlocks;  // in arrival order
    };

    SimRDCIMemory(std::shared_ptr<SimDriverHost> host, const SimRDCIMemoryEntry& entry);

    // The packet hook: one request.
    void Packet(std::span<const u8> packet);

    // A block as stored now; empty for a number the memory has no block of.
    std::vector<u8> Block(u32 blockNumber) const;
    // For tests: replaces a block in memory only (kBlockBytes); false for a
    // number the memory has no block of.
    bool SetBlock(u32 blockNumber, const std::vector<u8>& bytes);
    Counters GetCounters() const;
    // The clock milliseconds the link's sleeps lasted beyond their time.
    u64 PacingOvershootMs() const { return pacer.OversleptMs(); }

private:
    // The block's place in the file, or nothing.
    std::optional<u64> Slot(u32 blockNumber) const;
    void Send(const std::vector<u8>& packet);
    // The device leaves the bus, on the world's thread; after a reboot it is
    // back once the scenario's reboot time has passed.
    void LeaveTheBus(bool comesBack);

    const std::shared_ptr<SimDriverHost> host;
    const SimRDCIMemoryEntry entry;
    mutable std::mutex mutex;
    std::vector<u8> memory;
    Counters counters;
    std::vector<u8> heldBack;  // a late reply, sent before the next one
    SimLinkPacer pacer;
};
