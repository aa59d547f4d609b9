// The device nodes behind one driver-served device that speak the SI message
// protocol, on the driver's packet hook (packets whose byte 2 is 3). Written
// from the protocol alone, with its own reader and writer of frames: each
// node answers Query with its interface version and widths, keeps an image
// table of slots, and takes an image in chunks, checking that chunk indexes
// follow each other and that the sums A and B, cut to the value width, match
// the elements; a mismatch answers a negative result. A new BeginSession
// drops an unfinished transfer. Scenario faults: silence, a late reply, a
// negative result or a reply from another address at command n, a reboot or
// an unplug at a chunk, a data byte changed on the link in one chunk, and a stored element
// flipped after the node acknowledged its image; each fires once. With
// si-dump on the driver the nodes write what they store there (manifest.json,
// with the faults fired so far, and one file of elements a stored slot) at
// the start, after every finished image and when a fault fires; with
// link-bytes-per-second every frame both ways takes its time on the link.
// Made by the device's SimKernelDriver; packets come on the senders'
// threads, tests read the nodes from any thread.
#pragma once

#include "SimLinkPacer.h"
#include "SimScenario.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class SimDriverHost;

class SimSINodes {
public:
    // What a node holds after the frames so far.
    struct SlotState {
        std::vector<u32> elements;  // the last finished image, host order
        u32 finishedTransfers = 0;
    };
    struct NodeCounters {
        u32 commands = 0;
        u32 chunks = 0;
        u64 bytesIn = 0;
        u64 bytesOut = 0;
        u64 chunkBytes = 0;  // SendChunk frames and their replies, both ways
        u32 checksumFailures = 0;
        std::vector<u32> chunkSizes;  // elements of each chunk received
        std::vector<u32> commandIds;  // in arrival order
    };

    SimSINodes(std::shared_ptr<SimDriverHost> host, const SimDriverEntry& driver);
    ~SimSINodes();
    SimSINodes(const SimSINodes&) = delete;
    SimSINodes& operator=(const SimSINodes&) = delete;

    // The packet hook: one request frame.
    void Packet(std::span<const u8> packet);

    std::map<u32, SlotState> Slots(u32 address) const;
    NodeCounters Counters(u32 address) const;
    // The clock milliseconds the link's sleeps lasted beyond their time.
    u64 PacingOvershootMs() const;

private:
    struct Transfer {
        u32 slot = 0;
        u32 wordCount = 0;
        u32 nextIndex = 0;
        bool started = false;
        std::vector<u32> elements;
    };
    // A scenario fault that took effect: its kind as the scenario names it,
    // the node's command number and, for the chunk faults, the chunk index.
    struct FiredFault {
        const char* kind;
        u32 command;
        std::optional<u32> chunk;
    };
    struct Node {
        SimSINodeEntry entry;
        std::map<u32, SlotState> slots;
        NodeCounters counters;
        std::vector<u32> nextChunks;
        std::optional<Transfer> transfer;
        std::vector<FiredFault> fired;
        std::vector<u8> heldBack;  // a late reply, sent before the next one
    };

    // The reply body of one command, or nothing for silence.
    std::optional<std::vector<u8>> Answer(Node& node, u32 command, class SimSIReader& request);
    // Whether the fault of that kind is still to fire; when so, it is
    // recorded as fired now and the dump written. Under the lock.
    bool Fire(Node& node, const char* kind, std::optional<u32> chunk = std::nullopt);
    // Writes the dump folder; called under the lock.
    void WriteDump() const;

    const std::shared_ptr<SimDriverHost> host;
    const std::string dumpFolder;
    SimLinkPacer pacer;
    mutable std::mutex mutex;
    std::map<u32, Node> nodes;
};
