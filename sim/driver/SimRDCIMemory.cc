/*
 * Answers read and write requests for 4096-byte blocks out of one memory image loaded from the
 * scenario's file. Packet checks a request, finds its block through Slot, updates image and file
 * and builds the reply under the mutex, then waits out the link time and sends without it.
 * Scenario faults are picked by the running request number. A reply held back by the late fault
 * stays in heldBack until a later answered request takes it along.
 */
#include "SimRDCIMemory.h"

#include "SimDriverHost.h"
#include "SimDriverMessages.h"
#include "SimServerThread.h"
#include "SimWorld.h"

#include <algorithm>
#include <fstream>

namespace {

constexpr u8 kPort = 0x0A;
constexpr u8 kDevice = 0x40;
constexpr u8 kRead = 0;
constexpr u8 kBlockReply = 1;
constexpr u8 kWrite = 2;
constexpr u8 kStatusReply = 3;
// The byte of a block and the bit of it that the flip fault changes.
constexpr u64 kFlippedByte = 2000;
constexpr u8 kFlippedBit = 0x10;

// Little-endian: the bytes 02 00 0A 40 give 0x400A0002. The caller makes sure that four bytes
// exist from at on.
u32 Word(std::span<const u8> bytes, size_t at)
{
    return u32(bytes[at]) | u32(bytes[at + 1]) << 8 | u32(bytes[at + 2]) << 16 | u32(bytes[at + 3]) << 24;
}

void Append(std::vector<u8>& bytes, u32 value)
{
    for (u32 shift = 0; shift < 32; shift += 8)
        bytes.push_back(u8(value >> shift));
}

}  // namespace

SimRDCIMemory::SimRDCIMemory(std::shared_ptr<SimDriverHost> hostIn, const SimRDCIMemoryEntry& entryIn)
    : host(std::move(hostIn)), entry(entryIn), pacer(entryIn.linkBytesPerSecond)
{
    // 512 blocks (2 MiB) for a J5, 129 blocks (528384 bytes) for a J4, the last being the edit
    // buffer.
    const u64 blocks = entry.j5 ? u64(kJ5Banks) * kJ5Tones : kJ4Blocks + 1;
    // Zeroed before the read, so the part a short file does not supply keeps its zeros.
    memory.assign(blocks * kBlockBytes, 0);
    std::ifstream in(entry.file, std::ios::binary);
    if (in)
        in.read(reinterpret_cast<char*>(memory.data()), std::streamsize(memory.size()));
}

// Maps a block number to its byte offset, the same in memory and file. On a J5, 0x00020003 is bank
// 2, tone 3: (2 * 64 + 3) * 4096 = 536576. On a J4 the edit buffer follows the 128 numbered
// blocks, at 524288.
std::optional<u64> SimRDCIMemory::Slot(u32 blockNumber) const
{
    if (!entry.j5) {
        if (blockNumber == kEditBuffer)
            return u64(kJ4Blocks) * kBlockBytes;
        if (blockNumber < kJ4Blocks)
            return u64(blockNumber) * kBlockBytes;
        return std::nullopt;
    }
    const u32 bank = blockNumber >> 16;
    const u32 tone = blockNumber & 0xFFFF;
    if (bank >= kJ5Banks || tone >= kJ5Tones)
        return std::nullopt;
    return (u64(bank) * kJ5Tones + tone) * kBlockBytes;
}

void SimRDCIMemory::Packet(std::span<const u8> packet)
{
    if (packet.size() < 12 || packet[2] != kPort)
        return;
    const u32 header = Word(packet, 0);
    const u32 count = header & 0xFFFF;
    // The count covers the words after the header and must match exactly: 2 for a 12-byte read,
    // 1026 for a 4108-byte write. A packet dropped here is not counted and so does not shift the
    // faults' request numbers.
    if (size_t(count) * 4 + 4 != packet.size() || u8(header >> 24) != kDevice)
        return;
    const u32 commandWord = Word(packet, 4);
    const u8 command = u8(commandWord >> 24);
    const u8 source = u8(commandWord >> 8);
    const u8 sequence = u8(commandWord);
    const u32 blockNumber = Word(packet, 8);
    std::vector<u8> toSend;
    std::vector<u8> late;
    {
        std::lock_guard guard(mutex);
        const u32 number = ++counters.requests;
        counters.bytesIn += packet.size();
        // Tested before the command is looked at, so the request is counted but changes no block.
        // If both positions name this request, the reboot wins.
        if (number == entry.unplugAt || number == entry.rebootAt) {
            LeaveTheBus(number == entry.rebootAt);
            return;
        }
        const std::optional<u64> slot = Slot(blockNumber);
        std::vector<u8> payload;
        u8 replyCommand = kStatusReply;
        if (command == kRead && count == 2) {
            ++counters.reads;
            replyCommand = kBlockReply;
            const u32 words = number == entry.shortAt ? 1023 : 1024;
            payload.assign(size_t(words) * 4, 0);
            if (slot)
                std::copy_n(memory.begin() + std::ptrdiff_t(*slot), payload.size(), payload.begin());
        } else if (command == kWrite && packet.size() == 12 + kBlockBytes) {
            ++counters.writes;
            // Noted before the status is decided, so refused writes are listed too.
            counters.writtenBlocks.push_back(blockNumber);
            u32 status = slot ? 0 : 1;
            if (number == entry.statusAt)
                status = entry.status;
            if (status == 0) {
                std::copy_n(packet.begin() + 12, kBlockBytes, memory.begin() + std::ptrdiff_t(*slot));
                // Flipped before the file is written, so memory and file both hold the changed
                // byte while the status stays 0.
                if (number == entry.flipAt)
                    memory[*slot + kFlippedByte] ^= kFlippedBit;
                // Opening for in and out keeps the other blocks but fails on a missing file, which
                // the second open creates. Seeking past the end leaves a gap that reads back as
                // zeros.
                std::fstream out(entry.file, std::ios::binary | std::ios::in | std::ios::out);
                if (!out)
                    out.open(entry.file, std::ios::binary | std::ios::out);
                if (out) {
                    out.seekp(std::streamoff(*slot));
                    out.write(reinterpret_cast<const char*>(memory.data() + *slot), kBlockBytes);
                }
            }
            Append(payload, status);
        } else {
            // Counted as a request, but without a reply, and a held-back reply stays held.
            return;
        }
        std::vector<u8> reply;
        // The count includes the command word: 1025 for a full block, 1024 for the short one, 2
        // for a status.
        Append(reply, u32(source) << 24 | u32(kPort) << 16 | u32(payload.size() / 4 + 1));
        const u8 from = number == entry.foreignAt ? u8(kDevice + 1) : kDevice;
        Append(reply, u32(replyCommand) << 24 | u32(from) << 8 | sequence);
        reply.insert(reply.end(), payload.begin(), payload.end());
        // Taken out before this reply may be put there, so the older reply goes out first. A
        // silent request loses its own reply but still releases the held one.
        late.swap(heldBack);
        if (number == entry.lateAt)
            heldBack = std::move(reply);
        else if (number != entry.silentAt)
            toSend = std::move(reply);
        counters.bytesOut += toSend.size() + late.size();
    }
    // The mutex is free by now, so Block and GetCounters do not wait for the link time, and a
    // delivery that leads straight to another Packet call does not deadlock.
    pacer.Pace(packet.size() + late.size() + toSend.size());
    if (!late.empty())
        Send(late);
    if (!toSend.empty())
        Send(toSend);
}

void SimRDCIMemory::Send(const std::vector<u8>& packet)
{
    if (auto* messages = dynamic_cast<SimDriverMessages*>(&host->Handler()))
        static_cast<void>(messages->SendDevicePacket(packet));
}

void SimRDCIMemory::LeaveTheBus(bool comesBack)
{
    // Never on this thread, which the device's own driver is calling.
    if (const std::shared_ptr<SimWorld> world = SimWorld::Current()) {
        // The task carries copies and looks the world up again when it runs, so it does not need
        // this object to be alive.
        static_cast<void>(world->Server().Post([id = host->Device().id, comesBack, downMs = entry.rebootMs] {
            if (const std::shared_ptr<SimWorld> current = SimWorld::Current())
                static_cast<void>(comesBack ? current->Reboot(id, downMs) : current->Unplug(id));
        }));
    }
}

std::vector<u8> SimRDCIMemory::Block(u32 blockNumber) const
{
    std::lock_guard guard(mutex);
    const std::optional<u64> slot = Slot(blockNumber);
    if (!slot)
        return {};
    return std::vector<u8>(memory.begin() + std::ptrdiff_t(*slot),
                           memory.begin() + std::ptrdiff_t(*slot + kBlockBytes));
}

// The file keeps its old content until a write request stores that block. Bytes of another length
// than kBlockBytes are refused as well.
bool SimRDCIMemory::SetBlock(u32 blockNumber, const std::vector<u8>& bytes)
{
    std::lock_guard guard(mutex);
    const std::optional<u64> slot = Slot(blockNumber);
    if (!slot || bytes.size() != kBlockBytes)
        return false;
    std::copy(bytes.begin(), bytes.end(), memory.begin() + std::ptrdiff_t(*slot));
    return true;
}

SimRDCIMemory::Counters SimRDCIMemory::GetCounters() const
{
    std::lock_guard guard(mutex);
    return counters;
}
