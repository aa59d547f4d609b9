/*
 * Plays the nodes behind port 3, which take slot images in checksummed chunks. Packet unpacks a
 * request, lets Answer run the command on the addressed node, then frames and sends the body that
 * comes back. The commands of a transfer build on one another: 5 opens it, 6 starts it, 7 appends
 * a chunk and 9 stores or rejects the whole. The mutex guards the nodes' state, while link time
 * and sending happen outside it. Faults pass through Fire, once per kind and node, and the state
 * is written to a dump folder if the scenario names one.
 */
#include "SimSINode.h"

#include "SimDriverHost.h"
#include "SimDriverMessages.h"
#include "SimServerThread.h"
#include "SimWorld.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

constexpr u8 kPort = 3;
constexpr i32 kChunkRefused = -2;
constexpr i32 kTransferIncomplete = -3;
constexpr i32 kNoTransfer = -4;
constexpr i32 kInjectedFailure = -5;

}  // namespace

// The fields of a request body, little-endian, each aligned to its width from
// the body's start; reading past the end marks the request short.
class SimSIReader {
public:
    explicit SimSIReader(std::span<const u8> body) : body(body) {}

    // Returns 0 both for a zero field and for a failed read, so a caller that cares has to ask
    // Short() afterwards. The mark is not cleared again. A width of 0 counts as a failed read,
    // which the chunk command relies on for a slot without a word size.
    u32 Field(u32 width)
    {
        if (width == 0 || width > 4) {
            shortRead = true;
            return 0;
        }
        // Rounds up to the next multiple of width: after a one-byte id, at is 1, and a four-byte
        // field starts at (1 + 3) / 4 * 4 = 4.
        at = (at + width - 1) / width * width;
        if (at + width > body.size()) {
            shortRead = true;
            at = body.size();
            return 0;
        }
        u32 value = 0;
        for (u32 i = 0; i < width; ++i)
            value |= u32(body[at + i]) << (8 * i);
        at += width;
        return value;
    }
    bool Short() const { return shortRead; }

private:
    std::span<const u8> body;
    size_t at = 0;
    bool shortRead = false;
};

namespace {

class Writer {
public:
    // The counterpart of SimSIReader::Field: zero bytes pad to a multiple of width, then the value
    // follows little-endian. With one byte written, a field of width 4 gets three bytes of padding
    // and starts at offset 4. A width of 0 writes nothing.
    void Field(u32 value, u32 width)
    {
        while (width != 0 && bytes.size() % width != 0)
            bytes.push_back(0);
        for (u32 i = 0; i < width; ++i)
            bytes.push_back(u8(i < 4 ? value >> (8 * i) : 0));
    }
    std::vector<u8> bytes;
};

// Writes the number of triples, then two ids and a value for each. An incomplete triple at the end
// is left out of both the count and the data: 7 numbers give 2 triples.
void WriteProperties(Writer& out, const std::vector<u32>& triples, const SimSINodeEntry& entry)
{
    out.Field(u32(triples.size() / 3), entry.valueWidth);
    for (size_t i = 0; i + 2 < triples.size(); i += 3) {
        out.Field(triples[i], entry.idWidth);
        out.Field(triples[i + 1], entry.idWidth);
        out.Field(triples[i + 2], entry.valueWidth);
    }
}

u32 CutToWidth(u32 value, u32 width)
{
    // Width 2 keeps the low 16 bits. Widths from 4 on are returned early because shifting a 32-bit
    // value by 32 is undefined.
    return width >= 4 ? value : value & ((1u << (8 * width)) - 1);
}

}  // namespace

SimSINodes::SimSINodes(std::shared_ptr<SimDriverHost> hostIn, const SimDriverEntry& driver)
    : host(std::move(hostIn)), dumpFolder(driver.siDump), pacer(driver.linkBytesPerSecond)
{
    for (const SimSINodeEntry& entry : driver.siNodes) {
        Node node;
        node.entry = entry;
        node.nextChunks = entry.nextChunks;
        // Indexing creates the empty state, so the slot shows up in Slots and in the dump before
        // any transfer.
        for (const SimSISlotEntry& slot : entry.slots)
            node.slots[slot.index];
        // emplace keeps the first node if an address is listed twice.
        nodes.emplace(entry.address, std::move(node));
    }
    std::lock_guard guard(mutex);
    WriteDump();
}

SimSINodes::~SimSINodes()
{
    // What the nodes saw last, commands that stored nothing included.
    std::lock_guard guard(mutex);
    WriteDump();
}

u64 SimSINodes::PacingOvershootMs() const
{
    return pacer.OversleptMs();
}

// Rewrites the whole dump from the current state. Callers hold the mutex, so it must not be locked
// here; Fire calls this in the middle of a command.
void SimSINodes::WriteDump() const
{
    if (dumpFolder.empty())
        return;
    namespace fs = std::filesystem;
    // Errors land in this code instead of being thrown, so a folder that cannot be made does not
    // stop the simulation.
    std::error_code failed;
    fs::create_directories(dumpFolder, failed);
    std::string manifest = "{\"model\": \"si-nodes\", \"nodes\": [";
    const char* nodeComma = "";
    for (const auto& [address, node] : nodes) {
        manifest += nodeComma + std::string("{\"address\": ") + std::to_string(address) + ", \"slots\": [";
        nodeComma = ", ";
        const char* slotComma = "";
        for (const auto& [index, slot] : node.slots) {
            // Stands for a slot the scenario does not list. Such a slot can arise from a transfer
            // of zero words, which command 9 finishes without a chunk.
            u32 wordSize = 4;
            for (const SimSISlotEntry& entry : node.entry.slots) {
                if (entry.index == index)
                    wordSize = entry.wordSize;
            }
            const std::string name = "node-" + std::to_string(address) + "-slot-" + std::to_string(index) + ".bin";
            // Elements little-endian, each of the slot's word size.
            std::vector<char> bytes;
            for (const u32 element : slot.elements) {
                // With word size 2, the element 0x1234 becomes the bytes 34 12.
                for (u32 i = 0; i < wordSize && i < 4; ++i)
                    bytes.push_back(char(element >> (8 * i)));
            }
            std::ofstream(fs::path(dumpFolder) / name, std::ios::binary | std::ios::trunc)
                .write(bytes.data(), std::streamsize(bytes.size()));
            manifest += slotComma + std::string("{\"index\": ") + std::to_string(index) +
                        ", \"word_size\": " + std::to_string(wordSize) +
                        ", \"transfers\": " + std::to_string(slot.finishedTransfers) +
                        ", \"elements\": " + std::to_string(slot.elements.size()) + ", \"file\": \"" + name + "\"}";
            slotComma = ", ";
        }
        manifest += "], \"commands\": " + std::to_string(node.counters.commands) +
                    ", \"checksum_failures\": " + std::to_string(node.counters.checksumFailures) + ", \"faults\": [";
        const char* faultComma = "";
        for (const FiredFault& fired : node.fired) {
            manifest += faultComma + std::string("{\"kind\": \"") + fired.kind +
                        "\", \"command\": " + std::to_string(fired.command);
            // This is the index from the request, counted from 0, while the scenario's chunk
            // positions count from 1: corruptChunk 3 is reported as chunk 2.
            if (fired.chunk)
                manifest += ", \"chunk\": " + std::to_string(*fired.chunk);
            manifest += "}";
            faultComma = ", ";
        }
        manifest += "]}";
    }
    manifest += "]}\n";
    // The manifest last and whole, so a reader never sees half of one.
    const fs::path target = fs::path(dumpFolder) / "manifest.json";
    const fs::path temporary = fs::path(dumpFolder) / "manifest.json.part";
    // The unnamed stream closes at the end of this statement, so the text is flushed before the
    // rename.
    std::ofstream(temporary, std::ios::trunc) << manifest;
    fs::rename(temporary, target, failed);
}

// Answers true the first time a kind is asked for on a node, records it with the command number
// and refreshes the dump; after that it answers false. Since asking uses the fault up, callers put
// it last in their conditions. The kind is kept as a pointer, so pass string literals.
bool SimSINodes::Fire(Node& node, const char* kind, std::optional<u32> chunk)
{
    for (const FiredFault& fired : node.fired) {
        if (std::strcmp(fired.kind, kind) == 0)
            return false;
    }
    node.fired.push_back({kind, node.counters.commands, chunk});
    WriteDump();
    return true;
}

void SimSINodes::Packet(std::span<const u8> packet)
{
    if (packet.size() < 8 || packet[2] != kPort)
        return;
    const u32 words = u32(packet[0]) | u32(packet[1]) << 8;
    // The count covers the words after the first four bytes, so the smallest request, with a count
    // of 1, has 8 bytes. Bytes beyond the count do not reach the reader.
    if (words < 1 || packet.size() < 4 + size_t(words) * 4)
        return;
    const u8 destination = packet[3];
    const u8 source = packet[4];
    const u8 sequence = packet[5];
    std::vector<u8> frame;
    std::vector<u8> late;
    {
        std::lock_guard guard(mutex);
        const auto found = nodes.find(destination);
        if (found == nodes.end())
            return;
        Node& node = found->second;
        // Taken before the command runs, so a reply held from an earlier command goes out even if
        // this one gets no answer.
        late.swap(node.heldBack);
        node.counters.bytesIn += packet.size();
        ++node.counters.commands;
        SimSIReader request(packet.subspan(8, size_t(words) * 4 - 4));
        // Command ids are below 256, so the first byte names the command at every width.
        const u32 command = packet.size() > 8 ? packet[8] : 0;
        node.counters.commandIds.push_back(command);
        // Steps over the command id so that Answer starts at the first argument. Command 1 has a
        // one-byte id at every node, since its answer is what reports the widths.
        static_cast<void>(request.Field(command == 1 ? 1 : node.entry.idWidth));
        const std::optional<std::vector<u8>> body = Answer(node, command, request);
        const u32 number = node.counters.commands;
        // The command has already taken effect at this point; a silent fault loses the reply, not
        // the work.
        const bool silent = body && number == node.entry.silentAt && Fire(node, "silent-at");
        if (body && !silent) {
            const bool foreign = number == node.entry.foreignAt && Fire(node, "foreign-at");
            const u8 from = foreign ? u8(destination + 1) : destination;
            // Four bytes precede the body, which keeps its alignment. A bare result code makes a
            // payload of 8 bytes, a word count of 2 and a frame of 12 bytes.
            std::vector<u8> payload = {from, sequence, 0, 0};
            payload.insert(payload.end(), body->begin(), body->end());
            while (payload.size() % 4 != 0)
                payload.push_back(0);
            const u32 replyWords = u32(payload.size() / 4);
            frame = {u8(replyWords), u8(replyWords >> 8), kPort, source};
            frame.insert(frame.end(), payload.begin(), payload.end());
            // Counted when built, so a reply held back below is already included.
            node.counters.bytesOut += frame.size();
            if (command == 7)
                node.counters.chunkBytes += packet.size() + frame.size();
            // heldBack was emptied into late above, so the swap also leaves frame empty and
            // nothing of this reply is sent now.
            if (number == node.entry.lateAt && Fire(node, "late-at"))
                node.heldBack.swap(frame);
        }
    }
    // The request's and the replies' time on the link in one sleep, so that
    // the link's floor is not raised by a scheduler's wake-up per frame.
    pacer.Pace(packet.size() + late.size() + frame.size());
    // Sent after the mutex is released, the older reply first, so a delivery that leads back into
    // Packet does not deadlock.
    auto* messages = dynamic_cast<SimDriverMessages*>(&host->Handler());
    for (const std::vector<u8>* reply : {&late, &frame}) {
        if (!reply->empty() && messages != nullptr)
            static_cast<void>(messages->SendDevicePacket(*reply));
    }
}

// Runs one command on the node and returns the reply's body, or nothing if the node stays mute.
// Packet holds the mutex and has already counted the command, which is why failAt can be compared
// with the counter. Commands 1, 3, 4 and 5 answer without a result code, so failAt has no effect
// on them.
std::optional<std::vector<u8>> SimSINodes::Answer(Node& node, u32 command, SimSIReader& request)
{
    const SimSINodeEntry& entry = node.entry;
    const u32 id = entry.idWidth;
    const u32 value = entry.valueWidth;
    const bool failHere = node.counters.commands == entry.failAt;
    Writer out;
    // The injected failure takes the place of the command's result.
    bool failFired = false;
    auto failing = [&] {
        // Fire says yes once, but command 9 asks twice, before storing and again in result. The
        // flag keeps the second answer the same; without it the reply would report success for an
        // image that was not stored.
        failFired = failFired || (failHere && Fire(node, "fail-at"));
        return failFired;
    };
    // The code takes four bytes at any field width; -2 goes out as FE FF FF FF.
    auto result = [&](i32 code) { out.Field(u32(failing() ? kInjectedFailure : code), 4); };
    switch (command) {
    case 1:
        for (u32 field : {entry.interfaceVersion, entry.auxWidth, entry.valueWidth, entry.idWidth})
            out.Field(field, 1);
        break;
    case 2:
        // Drops an open transfer, whatever it had collected.
        node.transfer.reset();
        result(0);
        break;
    case 3: {
        out.Field(u32(entry.slots.size()), id);
        out.Field(u32(entry.byteMap.size() / 2), value);
        for (size_t i = 0; i + 1 < entry.byteMap.size(); i += 2) {
            out.Field(entry.byteMap[i], id);
            out.Field(entry.byteMap[i + 1], id);
        }
        WriteProperties(out, entry.tableProperties, entry);
        break;
    }
    case 4: {
        const u32 index = request.Field(id);
        const SimSISlotEntry* slot = nullptr;
        for (const SimSISlotEntry& candidate : entry.slots) {
            if (candidate.index == index)
                slot = &candidate;
        }
        // An unknown index is answered with the default values of an entry, as this reply has no
        // code to refuse with.
        const SimSISlotEntry none;
        const SimSISlotEntry& info = slot ? *slot : none;
        out.Field(info.kind, id);
        out.Field(info.version, 4);
        out.Field(info.slotClass, id);
        out.Field(info.wordSize, id);
        out.Field(0, id);
        out.Field(info.guarded, id);
        WriteProperties(out, {}, entry);
        break;
    }
    case 5: {
        // Replaces a transfer that is still open. The slot is not checked here; a slot the
        // scenario lacks shows when its first element is read in command 7.
        Transfer transfer;
        transfer.slot = request.Field(id);
        // The value is not used, but it has to be read to reach the word count behind it.
        static_cast<void>(request.Field(value));  // flags
        transfer.wordCount = request.Field(value);
        node.transfer = transfer;
        out.Field(entry.maxChunk, value);
        WriteProperties(out, entry.transferProperties, entry);
        break;
    }
    case 6:
        // Command 7 refuses chunks until this mark is set.
        if (node.transfer)
            node.transfer->started = true;
        result(node.transfer ? 0 : kNoTransfer);
        break;
    case 7: {
        ++node.counters.chunks;
        const u32 index = request.Field(value);
        const u32 sumA = request.Field(value);
        const u32 sumB = request.Field(value);
        const u32 count = request.Field(value);
        // Noted as the sender stated it, before the chunk is checked, so refused chunks are in the
        // list too.
        node.counters.chunkSizes.push_back(count);
        // Position 3 names the chunk with index 2. The test for 0 matters because index 0xFFFFFFFF
        // plus 1 wraps to 0.
        if (entry.unplugAtChunk != 0 && index + 1 == entry.unplugAtChunk && node.transfer &&
            Fire(node, "unplug-at-chunk", index)) {
            // The cable is pulled with this chunk on the wire: no reply, and the
            // device leaves the bus on the world's thread, never on this one,
            // which the device's own driver is calling.
            node.transfer.reset();
            if (const std::shared_ptr<SimWorld> world = SimWorld::Current()) {
                static_cast<void>(world->Server().Post([id = host->Device().id] {
                    if (const std::shared_ptr<SimWorld> current = SimWorld::Current())
                        static_cast<void>(current->Unplug(id));
                }));
            }
            return std::nullopt;
        }
        // Images stored by earlier transfers stay; the sender has to begin again with command 5.
        if (entry.rebootAtChunk != 0 && index + 1 == entry.rebootAtChunk && node.transfer &&
            Fire(node, "reboot-at-chunk", index)) {
            // The node restarts: the transfer is gone and this chunk gets no reply.
            node.transfer.reset();
            return std::nullopt;
        }
        // Stays 0 without a transfer or for an unlisted slot; the first Field call then marks the
        // request short and the chunk is refused.
        u32 wordSize = 0;
        for (const SimSISlotEntry& slot : entry.slots) {
            if (node.transfer && slot.index == node.transfer->slot)
                wordSize = slot.wordSize;
        }
        std::vector<u32> elements;
        u32 a = 0;
        u32 b = 0;
        // count comes from the sender, so the loop also ends when the body does, however large the
        // number is.
        for (u32 i = 0; i < count && !request.Short(); ++i) {
            u32 element = request.Field(wordSize);
            // Changed before it is summed, so the sums no longer match those sent and the chunk is
            // refused like one damaged on the way.
            if (i == 0 && index + 1 == entry.corruptChunk && Fire(node, "corrupt-chunk", index))
                element ^= 0x5A;  // one byte changed on the link
            elements.push_back(element);
            // a is the plain sum and b the sum of the running sums, which also reveals swapped
            // elements: 1, 2, 3 give a = 6 and b = 1 + 3 + 6 = 10, while 2, 1, 3 give 6 and 11.
            a += element;
            b += a;
        }
        i32 code = 0;
        // The test for a transfer comes first because the others look into it. Chunks must arrive
        // in order, so a repeat of an accepted one is refused, as is one that skips ahead.
        if (!node.transfer || !node.transfer->started || request.Short() || index != node.transfer->nextIndex) {
            code = kChunkRefused;
        } else if (CutToWidth(a, value) != sumA || CutToWidth(b, value) != sumB) {
            ++node.counters.checksumFailures;
            code = kChunkRefused;
        } else {
            node.transfer->elements.insert(node.transfer->elements.end(), elements.begin(), elements.end());
            ++node.transfer->nextIndex;
        }
        // An injected failure changes the code alone; an accepted chunk stays appended.
        result(code);
        u32 next = entry.maxChunk;
        // The scenario's sizes are used up one per answered chunk, refused ones included, then
        // maxChunk applies: with sizes 16 and 8 and a maxChunk of 64 the replies say 16, 8, 64,
        // 64.
        if (!node.nextChunks.empty()) {
            next = node.nextChunks.front();
            node.nextChunks.erase(node.nextChunks.begin());
        }
        out.Field(next, value);
        break;
    }
    case 9: {
        i32 code = kNoTransfer;
        if (node.transfer && node.transfer->started) {
            // The total must match the word count given to command 5, neither fewer nor more.
            code = node.transfer->elements.size() == node.transfer->wordCount ? 0 : kTransferIncomplete;
            // Asked before storing, so an injected failure leaves the slot with its previous
            // image.
            if (code == 0 && !failing()) {
                SlotState& slot = node.slots[node.transfer->slot];
                slot.elements = node.transfer->elements;
                ++slot.finishedTransfers;
                // Counts elements from 1, with 0 for no flip; the size test keeps the fault for a
                // later, longer image.
                if (entry.flipElement != 0 && entry.flipElement <= slot.elements.size() && Fire(node, "flip-element")) {
                    // The image was acknowledged; one stored bit goes bad afterwards.
                    slot.elements[entry.flipElement - 1] ^= 1;
                }
                // Needed although Fire has just dumped: that dump was made before the bit changed.
                WriteDump();
            }
        }
        // The transfer ends whatever the outcome, so after an incomplete one the sender starts
        // over with command 5.
        node.transfer.reset();
        result(code);
        break;
    }
    case 10:
        result(0);
        out.Field(request.Field(id), id);
        out.Field(request.Field(id), id);
        break;
    case 8:
    case 11: result(0); break;
    case 12:
        result(0);
        // A braced list is evaluated from left to right, so the first id is read first. Both ids
        // come back at value width, followed by a zero.
        for (u32 field : {request.Field(id), request.Field(id), 0u})
            out.Field(field, value);
        break;
    default: result(-1); break;
    }
    return out.bytes;
}

// Returns a copy made under the mutex, which later commands do not change; an unknown address
// gives an empty map.
std::map<u32, SimSINodes::SlotState> SimSINodes::Slots(u32 address) const
{
    std::lock_guard guard(mutex);
    const auto found = nodes.find(address);
    return found != nodes.end() ? found->second.slots : std::map<u32, SlotState>{};
}

// An unknown address gives fresh counters, which do not tell it from a node that has had no
// command yet.
SimSINodes::NodeCounters SimSINodes::Counters(u32 address) const
{
    std::lock_guard guard(mutex);
    const auto found = nodes.find(address);
    return found != nodes.end() ? found->second.counters : NodeCounters{};
}
