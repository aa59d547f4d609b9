/*
 * Splits the bytes sent to a simulated amplifier into SysEx messages and sorts them into answered,
 * recorded and kept. Receive gathers one message at a time and hands it to Completed at its F7;
 * what is neither an inquiry nor a link message goes to Keep, which numbers it, appends it to the
 * stream and fires the faults set for that number. Offsets in the event log are positions in the
 * stream. WorldStopped first closes a message still open, then writes the dump.
 */
#include "SimOsmarAmp.h"

#include "SimDumpFiles.h"
#include "SimElementReader.h"
#include "SimIdentityModel.h"

#include <algorithm>

namespace {

constexpr u8 kAmpFamily = 0x03;
constexpr u8 kLinkCommands[] = {0x0F, 0x10};
constexpr size_t kLinkLength = 8;
constexpr u8 kAllChannels = 0x7F;
constexpr SimFlashMode kMode = SimFlashMode::kNormal;  // the amplifier has one

// The cast is unchecked: the entry's options must be set and must come from SimOsmarOptions::Read.
const SimOsmarOptions& Options(const SimMidiEntry& settings)
{
    return static_cast<const SimOsmarOptions&>(*settings.options);
}

}  // namespace

std::shared_ptr<const SimModelOptions> SimOsmarOptions::Read(SimElementReader& element, const SimMidiEntry& common)
{
    SimIdentityModel::CheckSettings(element, common);
    // The family sits above the low 16 bits, so an id of 0x030001 gives 3. The id is dereferenced
    // unchecked and must be set by this point.
    if ((*common.deviceId >> 16) != kAmpFamily)
        element.Fail("\"device-id\" of <midi> is not of family 3: an osmar-amp needs one");
    auto options = std::make_shared<SimOsmarOptions>();
    options->dumpFolder = element.Text("dump", "");
    // An absent dump and an empty one both read as "" above. The one-argument Text tells them
    // apart, so only a setting that is present but empty is refused.
    if (element.Text("dump") && options->dumpFolder.empty())
        element.Fail("\"dump\" of <midi> is empty");
    return options;
}

// Keeps references to the entry, its options and the fault switches, so all of them must outlive
// the model.
SimOsmarAmp::SimOsmarAmp(const SimMidiEntry& settingsIn, SimFaultSwitches& faultsIn)
    : settings(settingsIn),
      options(Options(settingsIn)),
      faults(faultsIn),
      identityReply(SimEncodeIdentityReply(settingsIn))
{
}

bool SimOsmarAmp::Start(SimModelContext& contextIn, std::string&)
{
    context = &contextIn;
    return true;
}

void SimOsmarAmp::Receive(std::span<const u8> bytes, SimModelLink& link)
{
    events.CountBytes(SimFlashDirection::kIn, bytes.size());
    for (const u8 byte : bytes) {
        // Tested first because real-time bytes may fall inside a SysEx message: they neither join
        // nor end the one that is open.
        if (byte >= 0xF8) {
            ++realtimeBytes;
        } else if (byte == 0xF0) {
            if (open)
                Keep(false);
            open = true;
            message.assign(1, byte);
        } else if (open) {
            message.push_back(byte);
            if (byte == 0xF7)
                Completed(link);
        } else {
            ++strayBytes;
            stream.push_back(byte);
            // The byte is already appended, so its own offset is the size minus one.
            events.Add(SimFlashDirection::kIn, 1, "stray", kMode, SimEventField("offset", stream.size() - 1));
        }
    }
}

bool SimOsmarAmp::IsInquiry() const
{
    return message.size() == 6 && message[1] == 0x7E && message[3] == 0x06 && message[4] == 0x01 &&
           (message[2] == settings.channel || message[2] == kAllChannels);
}

bool SimOsmarAmp::IsLinkMessage() const
{
    // The length is tested first, so the fixed indexes below stay in range: maker at 1 to 3,
    // family at 4, command at 5, value at 6.
    return message.size() == kLinkLength &&
           std::equal(std::begin(kSimMakerMidiId), std::end(kSimMakerMidiId), message.begin() + 1) &&
           message[4] == kAmpFamily &&
           std::find(std::begin(kLinkCommands), std::end(kLinkCommands), message[5]) != std::end(kLinkCommands);
}

void SimOsmarAmp::Completed(SimModelLink& link)
{
    open = false;
    if (IsInquiry()) {
        events.Add(SimFlashDirection::kIn, message.size(), "inquiry", kMode);
        // The inquiry is logged before this, so the dump shows it even when the fault suppresses
        // the answer.
        if (!faults.TakeCounted(kSimFaultSilent)) {
            events.CountBytes(SimFlashDirection::kOut, identityReply.size());
            events.Add(SimFlashDirection::kOut, identityReply.size(), "identity", kMode);
            link.Answer(identityReply, settings.replyDelayMs);
        }
        return;
    }
    if (IsLinkMessage()) {
        events.Add(SimFlashDirection::kIn, message.size(), "link", kMode,
                   SimEventField("command", message[5]) + SimEventField("value", message[6]));
        // Builds the inside of a JSON array: two messages give "[15, 1], [16, 0]", which Manifest
        // wraps in brackets.
        links += std::string(links.empty() ? "" : ", ") + "[" + std::to_string(message[5]) + ", " +
                 std::to_string(message[6]) + "]";
        return;
    }
    Keep(true);
}

void SimOsmarAmp::Keep(bool complete)
{
    const u64 number = ++kept;
    unterminated += complete ? 0 : 1;
    std::string fields = SimEventField("number", number) + SimEventField("offset", stream.size());
    // With more than two bytes the middle index misses the leading F0 and a closing F7: 3 bytes
    // flip index 1, 8 bytes flip index 4. The logged position counts from the start of the stream,
    // so it is taken before the insert.
    if (faults.Value(kSimFaultOsmarFlip) == number && message.size() > 2) {
        faults.Clear(kSimFaultOsmarFlip);
        const size_t at = message.size() / 2;
        message[at] ^= 0x01;
        fields += SimEventField("flipped", stream.size() + at);
    }
    stream.insert(stream.end(), message.begin(), message.end());
    events.Add(SimFlashDirection::kIn, message.size(), complete ? "message" : "unterminated", kMode, fields);
    message.clear();
    // Comes last, so message k is already in the stream and the event log when the device leaves.
    if (faults.Value(kSimFaultOsmarUnplugAfter) == number) {
        faults.Clear(kSimFaultOsmarUnplugAfter);
        events.Note("unplug", kMode);
        context->Unplug();
    }
}

void SimOsmarAmp::Unplugged()
{
    // A message cut by the unplug is kept as it came, marked unterminated.
    if (open) {
        open = false;
        Keep(false);
    }
}

void SimOsmarAmp::WorldStopped()
{
    if (open) {
        open = false;
        Keep(false);
    }
    if (!options.dumpFolder.empty())
        SimWriteModelDump(options.dumpFolder, "osmar", context, [&](std::string& error) { return WriteDump(error); });
}

bool SimOsmarAmp::WriteDump(std::string& error) const
{
    const std::string& folder = options.dumpFolder;
    // The manifest is written last, and only when the stream and the events were written; the
    // first failure ends the chain.
    return SimWriteDumpFile(folder + "/stream.bin",
                            std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()), error) &&
           events.Write(folder + "/events.jsonl", error) &&
           SimWriteDumpFile(folder + "/manifest.json", Manifest(), error);
}

std::string SimOsmarAmp::Manifest() const
{
    std::string text = "{\n";
    text += "  \"model\": \"osmar-amp\",\n";
    text += "  \"device_id\": " + std::to_string(settings.deviceId.value_or(0)) + ",\n";
    text += "  \"messages_kept\": " + std::to_string(kept) + ",\n";
    text += "  \"unterminated\": " + std::to_string(unterminated) + ",\n";
    text += "  \"stream_bytes\": " + std::to_string(stream.size()) + ",\n";
    text += "  \"stray_bytes\": " + std::to_string(strayBytes) + ",\n";
    text += "  \"realtime_bytes\": " + std::to_string(realtimeBytes) + ",\n";
    text += "  \"link\": [" + links + "],\n";
    text += "  \"bytes_in\": " + std::to_string(events.Bytes(SimFlashDirection::kIn)) + ",\n";
    text += "  \"bytes_out\": " + std::to_string(events.Bytes(SimFlashDirection::kOut)) + ",\n";
    text += "  \"events_dropped\": " + std::to_string(events.Dropped()) + ",\n";
    text += "  \"files\": {\"stream\": \"stream.bin\", \"events\": \"events.jsonl\"}\n";
    return text + "}\n";
}
