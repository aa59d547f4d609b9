/*
 * Plays the receiving side of a keyboard's firmware transfer: a Begin announces size and name,
 * numbered pieces carry the packed image, and an End accepts it if the length matches. Receive
 * feeds an assembler that yields whole messages, and Handle passes each to the handler of its
 * command. HandlePiece has Unpack decode into a shared buffer, from which Answer appends to the
 * received bytes, so the two must run in that order. Scripts from the settings choose the replies,
 * and faults can flip a byte, unplug or reboot at a given piece. Drop ends a transfer from any
 * handler.
 */
#include "SimPianettaDevice.h"

#include "SimDumpFiles.h"
#include "SimElementReader.h"
#include "SimIdentityModel.h"

#include "QvClock.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u8 kBeginCommand = 0x01;
constexpr u8 kPieceCommand = 0x02;
constexpr u8 kEndCommand = 0x7B;
constexpr u8 kAbortCommand = 0x7D;
constexpr u8 kOtherCommand = 0x40;
constexpr u8 kAllChannels = 0x7F;
constexpr char kImageKind[] = "BIN ";
constexpr char kImageName[] = "PN.UpdateImage.Compressed";
constexpr size_t kBeginOverhead = 16;  // F0, maker, family, model, 01, "BIN ", four size groups, F7
constexpr size_t kPieceOverhead = 11;  // F0, maker, family, model, 02, number, count - 1, check, F7
constexpr size_t kPackedFirst = 9;
// One collector byte carrying the top bits, then up to seven data bytes.
constexpr size_t kGroup = 8;
constexpr u32 kMinSize = 64;
constexpr u32 kMaxSize = 32767;
constexpr u32 kPieceNumbers = 128;
constexpr SimFlashMode kMode = SimFlashMode::kNormal;  // the keyboard has one

// The cast is unchecked: the entry's options must come from SimPianettaOptions::Read.
const SimPianettaOptions& Options(const SimMidiEntry& settings)
{
    return static_cast<const SimPianettaOptions&>(*settings.options);
}

// Does not escape the value, so it must hold no quotes or backslashes. Callers pass fixed words,
// and the name received in a Begin is never logged.
std::string TextField(const char* name, const std::string& value)
{
    return std::string(",\"") + name + "\":\"" + value + "\"";
}

// An accept and a wrong number share 0x7F; they differ only in the piece number that Answer passes
// to Send.
u8 Command(SimPianettaAnswer answer)
{
    switch (answer) {
    case SimPianettaAnswer::kAccept:
    case SimPianettaAnswer::kWrongNumber: return 0x7F;
    case SimPianettaAnswer::kReject: return 0x7E;
    case SimPianettaAnswer::kWait: return 0x7C;
    case SimPianettaAnswer::kCancel: return 0x7D;
    case SimPianettaAnswer::kOther:
    case SimPianettaAnswer::kNone: break;
    }
    return kOtherCommand;
}

// "k:script;k:script" into the scripts by piece.
void ReadPieceScripts(SimElementReader& element, const std::string& text, SimPianettaOptions& options)
{
    std::string error;
    size_t at = 0;
    // Runs once even for empty text, whose blank entry is skipped. For "1:7F;3:7F" the entries end
    // at 4 and 9, and the start then moves to 10, past the size, which ends the loop.
    while (at <= text.size()) {
        const size_t end = std::min(text.find(';', at), text.size());
        const std::string entry = text.substr(at, end - at);
        at = end + 1;
        if (entry.find_first_not_of(' ') == std::string::npos)
            continue;
        const size_t colon = entry.find(':');
        u32 piece = 0;
        const std::string number = colon == std::string::npos ? "" : entry.substr(0, colon);
        // At most six digits keeps stoul within u32. An entry without a colon has an empty number
        // and fails here, before the colon's position is used below. A space before the number
        // also fails, and the code after each Fail relies on it not returning.
        if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos ||
            (piece = u32(std::stoul(number))) == 0)
            element.Fail("\"piece-reply\" of <midi>: \"" + entry + "\" is not a piece from 1, a colon and a script");
        std::optional<SimPianettaScript> script = SimPianettaScript::Parse(entry.substr(colon + 1), error);
        if (!script)
            element.Fail("\"piece-reply\" of <midi>: piece " + number + ": " + error);
        // When a piece is named twice, the later script wins.
        options.pieceScripts.insert_or_assign(piece, std::move(*script));
    }
}

}  // namespace

std::string SimPianettaOptions::Describe() const
{
    std::string text = std::string(", handshake ") + (handshake ? "on" : "off") + ", Begin answered \"" +
                       beginScript.Describe() + "\"";
    for (const auto& [piece, script] : pieceScripts)
        text += ", piece " + std::to_string(piece) + " \"" + script.Describe() + "\"";
    return text + ", reboot " + std::to_string(rebootMs) + " ms";
}

std::shared_ptr<const SimModelOptions> SimPianettaOptions::Read(SimElementReader& element, const SimMidiEntry& common)
{
    SimIdentityModel::CheckSettings(element, common);
    if ((*common.deviceId >> 16) == 0)
        element.Fail("\"device-id\" of <midi> has no family: a pianetta needs one");
    auto options = std::make_shared<SimPianettaOptions>();
    options->handshake = element.Bool("handshake", true);
    std::string error;
    // The default depends on the handshake, which is therefore read first. A script given
    // explicitly is followed even with the handshake off.
    const std::string begin = element.Text("begin-reply", options->handshake ? "7F" : "none");
    std::optional<SimPianettaScript> script = SimPianettaScript::Parse(begin, error);
    if (!script)
        element.Fail("\"begin-reply\" of <midi>: " + error);
    options->beginScript = std::move(*script);
    ReadPieceScripts(element, element.Text("piece-reply", ""), *options);
    options->rebootMs = element.Number("reboot-ms", kDefaultRebootMs, 0, 600000);
    options->dumpFolder = element.Text("dump", "");
    if (element.Text("dump") && options->dumpFolder.empty())
        element.Fail("\"dump\" of <midi> is empty");
    return options;
}

// Takes the family from the bits above 16 and the model from the low seven: 0x110023 gives family
// 0x11 and model 0x23. The entry and the fault switches are held by reference and must outlive the
// device.
SimPianettaDevice::SimPianettaDevice(const SimMidiEntry& settingsIn, SimFaultSwitches& faultsIn)
    : settings(settingsIn),
      options(Options(settingsIn)),
      faults(faultsIn),
      family(u8(settingsIn.deviceId.value_or(0) >> 16)),
      model(u8(settingsIn.deviceId.value_or(0) & 0x7F)),
      identityReply(SimEncodeIdentityReply(settingsIn))
{
}

bool SimPianettaDevice::Start(SimModelContext& contextIn, std::string&)
{
    context = &contextIn;
    return true;
}

bool SimPianettaDevice::Rebooting() const
{
    // Zero means that no reboot has happened yet.
    return rebootEndsMs != 0 && QvClock::NowMs() < rebootEndsMs;
}

void SimPianettaDevice::Receive(std::span<const u8> bytes, SimModelLink& link)
{
    // Counted before the reboot test, so bytes lost to a reboot are part of the bytes in as well.
    events.CountBytes(SimFlashDirection::kIn, bytes.size());
    if (Rebooting()) {
        lostBytes += bytes.size();
        return;
    }
    size_t seen = 0;
    // One delivery may hold several messages or only part of one. When a piece triggers the
    // reboot, the later messages of the same delivery are only added up as lost.
    assembler.Feed(bytes, [&](std::span<const u8> message) {
        if (!rebooted)
            Handle(message, link);
        else
            seen += message.size();
    });
    if (rebooted) {
        // What followed the rebooting piece in this delivery never arrived.
        rebooted = false;
        lostBytes += seen;
        // Replaced only after Feed has returned, because the flag is set from inside its callback.
        // This drops any partial message, so the device starts afresh after the reboot.
        assembler = SimSysExAssembler();
    }
}

bool SimPianettaDevice::IsInquiry(std::span<const u8> message) const
{
    // Byte 2 addresses the inquiry: either this device's channel or 0x7F for all.
    return message.size() == 6 && message[1] == 0x7E && message[3] == 0x06 && message[4] == 0x01 &&
           (message[2] == settings.channel || message[2] == kAllChannels);
}

void SimPianettaDevice::Handle(std::span<const u8> message, SimModelLink& link)
{
    if (IsInquiry(message)) {
        LogIn(message, "inquiry");
        if (!faults.TakeCounted(kSimFaultSilent)) {
            events.CountBytes(SimFlashDirection::kOut, identityReply.size());
            events.Add(SimFlashDirection::kOut, identityReply.size(), "identity", kMode);
            link.Answer(identityReply, settings.replyDelayMs);
        }
        return;
    }
    // Eight bytes is the shortest message with a command: F0, three maker bytes, family, model,
    // command, F7. It also keeps index 7, which HandlePiece reads before any length check of its
    // own, in range.
    const bool ours = message.size() >= 8 &&
                      std::equal(std::begin(kSimMakerMidiId), std::end(kSimMakerMidiId), message.begin() + 1) &&
                      message[4] == family && message[5] == model;
    if (!ours) {
        LogIn(message, "foreign");
        return;
    }
    switch (message[6]) {
    case kBeginCommand: HandleBegin(message, link); break;
    case kPieceCommand: HandlePiece(message, link); break;
    case kEndCommand: HandleEnd(message); break;
    case kAbortCommand: HandleAbort(message); break;
    default: LogIn(message, "unknown", SimEventField("command", message[6]));
    }
}

void SimPianettaDevice::HandleBegin(std::span<const u8> message, SimModelLink& link)
{
    // Refused Begins count too, so the begin script moves on with every Begin that arrives.
    const u32 arrival = u32(begins++);
    // Comes before the checks: even a malformed Begin ends the transfer that was running.
    if (state == State::kReceiving)
        Drop("begin");
    const char* refused = nullptr;
    if (message.size() < kBeginOverhead || std::memcmp(message.data() + 7, kImageKind, 4) != 0) {
        refused = "form";
        announcedSize = 0;
        announcedName.clear();
    } else {
        // Seven bits per byte, lowest group first: 10 02 00 00 is 16 + 2 * 128 = 272. The name
        // fills what lies between the size and the F7, and may be empty.
        announcedSize = u32(message[11]) | u32(message[12]) << 7 | u32(message[13]) << 14 | u32(message[14]) << 21;
        announcedName.assign(message.begin() + 15, message.end() - 1);
        if (announcedSize < kMinSize || announcedSize > kMaxSize)
            refused = "size";
        else if (announcedName != kImageName)
            refused = "name";
    }
    std::string fields = SimEventField("size", announcedSize);
    if (refused != nullptr) {
        LogIn(message, "begin", fields + TextField("refused", refused));
        Drop(refused);
        if (options.handshake)
            Send(SimPianettaAnswer::kCancel, 0, 0, link);
        return;
    }
    LogIn(message, "begin", fields);
    state = State::kReceiving;
    dropReason.clear();
    received.clear();
    piecesKept = 0;
    arrivals = 0;
    // A scripted cancel or reject ends the transfer just opened, yet the rest of the script's
    // replies still go out. Replies to a Begin are given piece number 0.
    for (const SimPianettaReply& reply : options.beginScript.Arrival(arrival)) {
        if (reply.answer == SimPianettaAnswer::kCancel || reply.answer == SimPianettaAnswer::kReject)
            Drop(reply.answer == SimPianettaAnswer::kCancel ? "cancelled" : "rejected");
        Send(reply.answer, 0, reply.delayMs, link);
    }
}

// Decodes a piece into the shared buffer and returns null, or the word for what is wrong with it.
// After a collector error the buffer still holds the groups decoded before it, and the piece's
// event shows that count.
const char* SimPianettaDevice::Unpack(std::span<const u8> message)
{
    unpacked.clear();
    if (message.size() < kPieceOverhead + 1)
        return "form";
    const size_t count = size_t(message[8]) + 1;
    // The count byte is one less than the packed length, so 0 means 1. A remainder of 1 would
    // leave a collector with no data after it, which is refused.
    if (message.size() != kPieceOverhead + count || count % kGroup == 1)
        return "form";
    const std::span<const u8> packed = message.subspan(kPackedFirst, count);
    u8 check = 0;
    for (const u8 byte : packed)
        check ^= byte;
    // The check is the XOR of all packed bytes, collectors included.
    if (check != message[kPackedFirst + count])
        return "check";
    for (size_t group = 0; group < count; group += kGroup) {
        const u8 collector = packed[group];
        const size_t inGroup = std::min(kGroup - 1, count - group - 1);
        // Bits for data bytes that a short last group lacks must be zero: with three data bytes,
        // bits 6 to 4 are used and the mask is 0x0F.
        if ((collector & ((1u << (kGroup - 1 - inGroup)) - 1)) != 0)
            return "collector";
        // Bit 6 of the collector is the top bit of the first data byte, bit 5 that of the second,
        // and so on: collector 0x40 turns 0x05 into 0x85.
        for (size_t j = 0; j < inGroup; ++j)
            unpacked.push_back(u8(packed[group + 1 + j] | ((collector >> (6 - j)) & 1) << 7));
    }
    return nullptr;
}

void SimPianettaDevice::HandlePiece(std::span<const u8> message, SimModelLink& link)
{
    // Counts every piece message, refused and idle ones too. The piece faults compare against this
    // number, not against the pieces kept.
    const u64 number = ++pieces;
    const u8 pieceNumber = message[7];
    // Tested before the state, so the reboot also happens when no transfer is running. The piece
    // is logged but neither kept nor answered.
    if (faults.Value(kSimFaultPianettaRebootAfter) == number) {
        faults.Clear(kSimFaultPianettaRebootAfter);
        LogIn(message, "piece", SimEventField("number", pieceNumber));
        Drop("reboot");
        events.Note("reboot", kMode, SimEventField("ms", options.rebootMs));
        // The end time makes later deliveries vanish, while the flag covers the rest of this one.
        // With a reboot of 0 ms only the flag has an effect.
        rebootEndsMs = QvClock::NowMs() + options.rebootMs;
        rebooted = true;
        return;
    }
    if (state != State::kReceiving) {
        LogIn(message, "piece", SimEventField("number", pieceNumber) + TextField("refused", "idle"));
        return;
    }
    const char* refused = Unpack(message);
    // Numbers start at 0 and wrap after 127, so the 129th kept piece carries 0 again. A damaged
    // piece keeps its earlier refusal, whatever its number.
    if (refused == nullptr && pieceNumber != piecesKept % kPieceNumbers)
        refused = "number";
    if (refused == nullptr && received.size() + unpacked.size() > announcedSize)
        refused = "overflow";
    std::string fields = SimEventField("number", pieceNumber) + SimEventField("count", unpacked.size());
    if (refused != nullptr) {
        LogIn(message, "piece", fields + TextField("refused", refused));
        // Only a bad check can be repaired, by asking for the same piece again while the received
        // bytes stay. Without the handshake there is no way to ask, so the transfer is dropped as
        // for any other refusal.
        const bool resend = std::strcmp(refused, "check") == 0 && options.handshake;
        if (!resend)
            Drop(refused);
        if (options.handshake)
            Send(resend ? SimPianettaAnswer::kReject : SimPianettaAnswer::kCancel, pieceNumber, 0, link);
        return;
    }
    LogIn(message, "piece", fields);
    // Scripts count pieces from 1 and without wrapping, unlike the number in the message: the
    // piece after 128 kept ones is 129 here.
    const auto script = options.pieceScripts.find(piecesKept + 1);
    // Counts the arrivals of the piece now awaited, so a script can reject it first and accept it
    // when resent. Pieces refused above never get here and do not advance the script.
    const u32 arrival = arrivals++;
    if (script != options.pieceScripts.end())
        Answer(script->second.Arrival(arrival), pieceNumber, link);
    else
        Answer({SimPianettaReply{options.handshake ? SimPianettaAnswer::kAccept : SimPianettaAnswer::kNone, 0}},
               pieceNumber, link);
    // Reached only by a piece that passed the checks, after its replies were handed to the link.
    if (faults.Value(kSimFaultPianettaUnplugAfter) == number) {
        faults.Clear(kSimFaultPianettaUnplugAfter);
        events.Note("unplug", kMode);
        context->Unplug();
    }
}

// Decides from the replies whether the piece is kept, then sends them all. Waits, wrong numbers
// and silence do not refuse, so such a piece is still appended.
void SimPianettaDevice::Answer(const std::vector<SimPianettaReply>& replies, u8 number, SimModelLink& link)
{
    const auto refuses = [](const SimPianettaReply& reply) {
        return reply.answer == SimPianettaAnswer::kReject || reply.answer == SimPianettaAnswer::kCancel;
    };
    // The first refusal decides. A reject leaves the kept count as it was, so the same number is
    // expected again; a cancel drops the transfer.
    const auto refusal = std::find_if(replies.begin(), replies.end(), refuses);
    if (refusal == replies.end()) {
        const size_t first = received.size();
        received.insert(received.end(), unpacked.begin(), unpacked.end());
        ++piecesKept;
        arrivals = 0;
        // Flips the lowest bit of this piece's first byte after it passed its check, so the image
        // is wrong though the piece was accepted.
        if (faults.Value(kSimFaultPianettaFlip) == pieces && !unpacked.empty()) {
            faults.Clear(kSimFaultPianettaFlip);
            received[first] ^= 0x01;
            events.Note("flip", kMode, SimEventField("offset", first));
        }
    } else if (refusal->answer == SimPianettaAnswer::kCancel) {
        Drop("cancelled");
    }
    // A wrong number is an accept naming the following piece: 5 is answered with 6, and 127 with
    // 0.
    for (const SimPianettaReply& reply : replies)
        Send(reply.answer, reply.answer == SimPianettaAnswer::kWrongNumber ? u8((number + 1) % kPieceNumbers) : number,
             reply.delayMs, link);
}

// Checks the total length and sends no reply, whatever the outcome. Only here does a received
// image become the one written to the dump.
void SimPianettaDevice::HandleEnd(std::span<const u8> message)
{
    std::string fields = SimEventField("length", received.size()) + SimEventField("size", announcedSize);
    if (state != State::kReceiving) {
        LogIn(message, "end", fields + TextField("refused", "idle"));
        return;
    }
    if (received.size() != announcedSize) {
        LogIn(message, "end", fields + TextField("refused", "length"));
        Drop("length");
        return;
    }
    ++ends;
    LogIn(message, "end", fields);
    // An image that ended properly stays until another End replaces it; a later transfer that is
    // dropped does not touch it.
    image = std::move(received);
    received.clear();
    state = State::kEnded;
}

void SimPianettaDevice::HandleAbort(std::span<const u8> message)
{
    ++aborts;
    // Logged before Drop, which clears the received bytes and with them the length.
    LogIn(message, "abort", SimEventField("length", received.size()));
    if (state == State::kReceiving)
        Drop("abort");
}

// Ends a transfer and remembers the reason for the manifest. It may be called with none running,
// as for a refused Begin: state and reason are then still set, but no event is noted.
void SimPianettaDevice::Drop(const char* why)
{
    if (state == State::kReceiving)
        events.Note("dropped", kMode, SimEventField("length", received.size()) + TextField("because", why));
    state = State::kDropped;
    dropReason = why;
    received.clear();
}

void SimPianettaDevice::Send(SimPianettaAnswer answer, u8 number, u32 delayMs, SimModelLink& link)
{
    if (answer == SimPianettaAnswer::kNone)
        return;
    // The other answers carry 0 in the number byte, so a reply is nine bytes long in either case.
    const bool numbered = answer == SimPianettaAnswer::kAccept || answer == SimPianettaAnswer::kReject ||
                          answer == SimPianettaAnswer::kWrongNumber;
    const u8 command = Command(answer);
    std::vector<u8> reply = {0xF0,
                             kSimMakerMidiId[0],
                             kSimMakerMidiId[1],
                             kSimMakerMidiId[2],
                             family,
                             model,
                             command,
                             u8(numbered ? number : 0),
                             0xF7};
    events.CountBytes(SimFlashDirection::kOut, reply.size());
    // Logs the script's own delay, without the reply delay from the settings that is added below.
    // It must come before the move, as it reads the reply.
    events.Add(SimFlashDirection::kOut, reply.size(), "reply", kMode,
               SimEventField("command", command) + SimEventField("number", reply[7]) + SimEventField("delay_ms", delayMs));
    link.Answer(std::move(reply), settings.replyDelayMs + delayMs);
}

void SimPianettaDevice::LogIn(std::span<const u8> message, const char* op, const std::string& fields)
{
    events.Add(SimFlashDirection::kIn, message.size(), op, kMode, fields);
}

// Forgets a half-received message and an unfinished transfer. The last finished image and a reboot
// still under way are left as they are.
void SimPianettaDevice::Unplugged()
{
    // The image being rebuilt lives in working memory only.
    assembler = SimSysExAssembler();
    if (state == State::kReceiving)
        Drop("unplug");
}

// Does not drop a transfer still running, so the manifest can report the state as receiving.
void SimPianettaDevice::WorldStopped()
{
    if (!options.dumpFolder.empty())
        SimWriteModelDump(options.dumpFolder, "pianetta", context,
                          [&](std::string& error) { return WriteDump(error); });
}

bool SimPianettaDevice::WriteDump(std::string& error) const
{
    const std::string& folder = options.dumpFolder;
    // The manifest comes last and is written only when the image and the events were. Without a
    // finished transfer the image file is written empty.
    return SimWriteDumpFile(folder + "/image.bin",
                            std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), error) &&
           events.Write(folder + "/events.jsonl", error) &&
           SimWriteDumpFile(folder + "/manifest.json", Manifest(), error);
}

std::string SimPianettaDevice::Manifest() const
{
    // Indexed by the numeric value of the state, so the names must stay in the order of its
    // enumerators.
    static const char* const kStateNames[] = {"idle", "receiving", "ended", "dropped"};
    std::string text = "{\n";
    text += "  \"model\": \"pianetta\",\n";
    text += "  \"device_id\": " + std::to_string(settings.deviceId.value_or(0)) + ",\n";
    text += "  \"state\": \"" + std::string(kStateNames[int(state)]) + "\",\n";
    // Goes in unescaped, which holds because each reason given to Drop is a fixed word. An
    // accepted Begin empties it again.
    text += "  \"dropped_because\": \"" + dropReason + "\",\n";
    text += "  \"announced_size\": " + std::to_string(announcedSize) + ",\n";
    text += "  \"image_bytes\": " + std::to_string(image.size()) + ",\n";
    text += "  \"begins\": " + std::to_string(begins) + ",\n";
    text += "  \"ends\": " + std::to_string(ends) + ",\n";
    text += "  \"aborts\": " + std::to_string(aborts) + ",\n";
    text += "  \"pieces_in\": " + std::to_string(pieces) + ",\n";
    text += "  \"bytes_in\": " + std::to_string(events.Bytes(SimFlashDirection::kIn)) + ",\n";
    text += "  \"bytes_out\": " + std::to_string(events.Bytes(SimFlashDirection::kOut)) + ",\n";
    text += "  \"messages_in\": " + std::to_string(events.Messages(SimFlashDirection::kIn)) + ",\n";
    text += "  \"messages_out\": " + std::to_string(events.Messages(SimFlashDirection::kOut)) + ",\n";
    text += "  \"bytes_lost_rebooting\": " + std::to_string(lostBytes) + ",\n";
    text += "  \"events_dropped\": " + std::to_string(events.Dropped()) + ",\n";
    text += "  \"files\": {\"image\": \"image.bin\", \"events\": \"events.jsonl\"}\n";
    return text + "}\n";
}
