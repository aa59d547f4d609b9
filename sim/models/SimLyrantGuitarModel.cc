/*
 * Simulates a guitar's flash update over a MIDI byte stream, beside its identity and brand
 * replies. Receive runs a state machine: header bytes collect until they form a whole short
 * message, which goes through the identity model to OtherMessage, or until CheckOpen recognises a
 * segment and turns the following bytes into its data. Segment bytes pass through DataFaults, then
 * gather as nibbles or go to the chunk decoder. Memory takes a segment's bytes only in Store,
 * after the end check passed. Replies, losses and refusals are logged as events, and the areas,
 * names and events can be dumped when the world stops.
 */
#include "SimLyrantGuitarModel.h"

#include "SimDumpFiles.h"
#include "SimElementReader.h"

#include <algorithm>
#include <utility>

namespace {

constexpr u8 kGuitarFamily = 0x07;
constexpr u8 kGuitarModel = 0x05;
constexpr u8 kBrandCommand = 0x18;
constexpr u8 kAmpFamily = 0x03;
constexpr u8 kTaken = 0x7F;
constexpr u8 kResend = 0x6E;
constexpr u8 kSumMismatch = 0x72;
// Room for the longest whole message handled here, the 26-byte name message. HeaderByte tests F7
// before this limit, so a message of 65 bytes with its F7 still gets through.
constexpr size_t kHeaderLimit = 64;

bool IsMaker(std::span<const u8> message)
{
    // The minimum of 5 covers F0, the three id bytes and one more, so callers may read message[4]
    // after a match. Anything further needs its own size check.
    return message.size() >= 5 &&
           std::equal(std::begin(kSimMakerMidiId), std::end(kSimMakerMidiId), message.begin() + 1);
}

bool IsBrandQuery(std::span<const u8> message)
{
    // F0, the manufacturer id, 07 05 18 00 00, F7.
    return message.size() == 10 && IsMaker(message) && message[4] == kGuitarFamily && message[5] == kGuitarModel &&
           message[6] == kBrandCommand && message[7] == 0x00 && message[8] == 0x00;
}

std::vector<u8> BrandReply(const SimLyrantGuitarOptions& options)
{
    if (options.brandReply)
        return *options.brandReply;
    return {0xF0,          kSimMakerMidiId[0], kSimMakerMidiId[1], kSimMakerMidiId[2],
            kGuitarFamily, kGuitarModel,       kBrandCommand,      u8(options.brand),
            0xF7};
}

const SimLyrantGuitarOptions& OptionsOf(const SimMidiEntry& settings)
{
    // Static, so that the returned reference stays valid after the call. The cast below is
    // unchecked: options given to this model must come from SimLyrantGuitarOptions::Read or be of
    // that type.
    static const SimLyrantGuitarOptions defaults;
    return settings.options ? static_cast<const SimLyrantGuitarOptions&>(*settings.options) : defaults;
}

// Six nibbles, low first, as one value.
u32 Nibbles24(std::span<const u8> nibbles)
{
    // The nibbles 4 3 2 1 0 0 give 0x001234. Missing nibbles count as zero, so callers that need
    // all six check the size themselves.
    u32 value = 0;
    for (size_t i = 0; i < 6 && i < nibbles.size(); ++i)
        value |= u32(nibbles[i] & 0x0F) << (4 * i);
    return value;
}

// Two nibbles a byte.
std::vector<u8> FromNibbles(std::span<const u8> nibbles, bool highFirst)
{
    // An odd last nibble is dropped by the division. The pair 01 02 becomes 0x12 with the high
    // nibble first and 0x21 with the low one first.
    std::vector<u8> bytes(nibbles.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const u8 first = nibbles[2 * i] & 0x0F;
        const u8 second = nibbles[2 * i + 1] & 0x0F;
        bytes[i] = highFirst ? u8(first << 4 | second) : u8(second << 4 | first);
    }
    return bytes;
}

const char* AreaName(int area)
{
    // Indexed by the value of Area, so the order here must follow that enum.
    static const char* const kNames[] = {"code", "boot", "user", "factory"};
    return kNames[area];
}

}  // namespace

std::string SimLyrantGuitarOptions::Describe() const
{
    return ", brand " + std::to_string(brand) + (brandReply ? " (own reply bytes)" : "");
}

std::shared_ptr<const SimModelOptions> SimLyrantGuitarOptions::Read(SimElementReader& element,
                                                                    const SimMidiEntry& common)
{
    SimIdentityModel::CheckSettings(element, common);
    auto options = std::make_shared<SimLyrantGuitarOptions>();
    options->brand = element.Number("brand", kDefaultBrand, 0, 0x7F);
    options->brandReply = element.HexBytes("brand-reply");
    options->eraseMs = element.Number("erase-ms", options->eraseMs, 0, 600000);
    options->rebootMs = element.Number("reboot-ms", options->rebootMs, 0, 600000);
    options->dumpFolder = element.Text("dump", "");
    // Text without a default tells a missing attribute from an empty one: leaving out dump means
    // no dump, while dump="" is an error.
    if (element.Text("dump") && options->dumpFolder.empty())
        element.Fail("\"dump\" of <midi> is empty");
    return options;
}

// The model byte keeps only the low 7 bits of the device id, so it is a valid data byte in
// replies. The mode is fixed here for the model's life, and the areas get their final sizes, which
// Store and the sector erase rely on.
SimLyrantGuitarModel::SimLyrantGuitarModel(const SimMidiEntry& settings, SimFaultSwitches& faultsIn)
    : SimIdentityModel(settings, faultsIn),
      brandReply(BrandReply(OptionsOf(settings))),
      replyDelayMs(settings.replyDelayMs),
      model(u8(settings.deviceId.value_or(0) & 0x7F)),
      options(OptionsOf(settings)),
      mode(settings.updateMode ? SimFlashMode::kBoot : SimFlashMode::kNormal),
      faults(faultsIn),
      code(kCodeSize, kBefore),
      boot(kBootSize, kBefore),
      user(kToneSize, kBefore),
      factory(kToneSize, kBefore)
{
}

bool SimLyrantGuitarModel::Start(SimModelContext& contextIn, std::string&)
{
    // Kept as a bare pointer, so the context must outlive its use here. DataFaults tests it for
    // null, so its faults still end a segment when Start was not called.
    context = &contextIn;
    return true;
}

std::vector<u8>& SimLyrantGuitarModel::Memory(Area which)
{
    switch (which) {
    case Area::kCode: return code;
    case Area::kBoot: return boot;
    case Area::kUser: return user;
    case Area::kFactory: break;
    }
    return factory;
}

void SimLyrantGuitarModel::Reply(u8 command, SimModelLink& link, u32 delayMs)
{
    // Each reply that goes through here can use up one count of this fault, erase and name replies
    // included. The work it would confirm has already been done and stays done; only the answer is
    // missing.
    if (faults.TakeCounted(kSimFaultLySilent)) {
        events.Add(SimFlashDirection::kOut, 0, "reply-lost", mode, SimEventField("command", command));
        return;
    }
    std::vector<u8> reply = {
        0xF0, kSimMakerMidiId[0], kSimMakerMidiId[1], kSimMakerMidiId[2], kGuitarFamily, model, command, 0xF7};
    // Logged and counted before the move below, which gives the vector's content away.
    events.Add(SimFlashDirection::kOut, reply.size(), "reply", mode, SimEventField("command", command));
    events.CountBytes(SimFlashDirection::kOut, reply.size());
    link.Answer(std::move(reply), replyDelayMs + delayMs);
}

void SimLyrantGuitarModel::Receive(std::span<const u8> bytes, SimModelLink& link)
{
    events.CountBytes(SimFlashDirection::kIn, bytes.size());
    for (u8 byte : bytes) {
        // MIDI lets real-time bytes appear inside a SysEx message, so they must neither end a
        // segment nor count as its data. The byte total above does include them.
        if (byte >= 0xF8)
            continue;  // real-time bytes pass
        if (byte == 0xF0) {
            // A new F0 gives up an open segment as refused. A header cut short the same way is
            // just replaced, with no event.
            if (stream == Stream::kOlder || stream == Stream::kCompressed || stream == Stream::kTail)
                Abort("a new message began");
            stream = Stream::kHeader;
            header.assign(1, 0xF0);
            continue;
        }
        switch (stream) {
        case Stream::kIdle:
            // A program change is a status byte C0 to CF and one data byte. The flag lasts across
            // calls, so the two may arrive in separate pieces.
            if ((byte & 0xF0) == 0xC0) {
                programPending = true;
            } else if (programPending && byte < 0x80) {
                programPending = false;
                events.Add(SimFlashDirection::kIn, 2, "program", mode, SimEventField("program", byte));
            } else {
                programPending = false;
            }
            break;
        case Stream::kHeader: HeaderByte(byte, link); break;
        case Stream::kOlder:
            if (byte == 0xF7) {
                OlderEnd(link);
            } else if (byte & 0x80) {
                // DataFaults may change the byte in place. When it returns false, the segment has
                // already been aborted, so the byte must not be added to the cleared data.
                Abort("a status byte inside the segment");
            } else if (DataFaults(byte)) {
                data.push_back(byte);
            }
            break;
        case Stream::kCompressed:
        case Stream::kTail:
            // F7 may end a compressed segment only in the tail. Inside the chunks it aborts like
            // any other status byte, because the declared length has not been reached.
            if (byte & 0x80 && !(stream == Stream::kTail && byte == 0xF7)) {
                Abort("a status byte inside the segment");
            } else if (DataFaults(byte)) {
                CompressedByte(byte, link);
            }
            break;
        }
    }
}

void SimLyrantGuitarModel::HeaderByte(u8 byte, SimModelLink& link)
{
    // The state goes back to idle before the message is handled. The call names the base class
    // because a plain Receive would come back to this class's override and feed the message in as
    // a new stream.
    if (byte == 0xF7) {
        header.push_back(0xF7);
        stream = Stream::kIdle;
        // Whole messages go the identity model's way: inquiries there, the rest to OtherMessage.
        SimIdentityModel::Receive(header, link);
        return;
    }
    // A stray status byte or an overlong message drops the header without an event. What is left
    // of it then arrives in the idle state, until the next F0.
    if (byte & 0x80 || header.size() >= kHeaderLimit) {
        stream = Stream::kIdle;
        return;
    }
    header.push_back(byte);
    // Checked after each byte, because the byte after an open header is already segment data and
    // no F7 separates the two.
    CheckOpen();
}

void SimLyrantGuitarModel::CheckOpen()
{
    // The exact sizes below let each form open once, on the last byte of its header: 7 bytes for
    // older tones, 8 for boot code, 13 for code with its six length nibbles, 20 for the compressed
    // form. The test for 7 here covers the reads of header[5] and header[6].
    if (!IsMaker(header) || header.size() < 7 || header[4] != kGuitarFamily)
        return;
    const u8 selector = header[5];
    const u8 command = header[6];
    if (selector == 0x00) {
        if (command == 0x62 && header.size() == 7)
            Open(Area::kUser, false, 0, "open-user");
        else if (command == 0x67 && header.size() == 7)
            Open(Area::kFactory, false, 0, "open-factory");
        else if (command == 0x60 && header.size() == 13)
            Open(Area::kCode, false, Nibbles24(std::span(header).subspan(7, 6)), "open-code");
        else if (command == 0x6F && header.size() == 8 && header[7] == 0x02)
            Open(Area::kBoot, false, 0, "open-boot");
    } else if (selector == kGuitarModel && header.size() == 20 &&
               (command == 0x5D || command == 0x62 || command == 0x67)) {
        // A compressed open with another value in its second six nibbles, or another last byte, is
        // logged as refused and gets no reply. Its area is not erased, since Open is not reached.
        if (Nibbles24(std::span(header).subspan(13, 6)) != SimLyrantChunkDecoder::kChunkCoded || header[19] != 0x01) {
            events.Add(SimFlashDirection::kIn, header.size(), "open-compressed", mode, ",\"refused\":true");
            stream = Stream::kIdle;
            return;
        }
        const Area which = command == 0x5D ? Area::kCode : command == 0x62 ? Area::kUser : Area::kFactory;
        Open(which, true, Nibbles24(std::span(header).subspan(7, 6)), "open-compressed");
    }
}

void SimLyrantGuitarModel::Open(Area which, bool compressed, u32 length, const char* op)
{
    // Starts every per-segment counter afresh, so fault positions count from the segment's first
    // data byte. An area erased here stays at FF if the segment is later aborted or fails its
    // check, as only Store writes the data.
    area = which;
    declared = length;
    data.clear();
    segmentBytes = 0;
    chunkBytes = 0;
    events.Add(SimFlashDirection::kIn, header.size(), op, mode,
               std::string(",\"area\":\"") + AreaName(int(which)) + "\"" + SimEventField("length", length));
    // The guitar clears code, boot code and compressed areas itself; older
    // tone segments go over what the tone erase left.
    if (compressed || which == Area::kCode || which == Area::kBoot)
        std::fill(Memory(which).begin(), Memory(which).end(), u8(0xFF));
    // A length of zero has no chunk whose completion could lead on to the tail, so the tail is
    // expected at once.
    if (compressed) {
        decoder.Begin(length);
        stream = length == 0 ? Stream::kTail : Stream::kCompressed;
    } else {
        stream = Stream::kOlder;
    }
}

bool SimLyrantGuitarModel::DataFaults(u8& byte)
{
    // Counted before the comparison, so a fault value of 1 hits the first byte after the open
    // header and 0 hits nothing.
    ++segmentBytes;
    // Clears a fault as it fires, so it strikes one segment and not the sender's next attempt. A
    // position beyond the end of a short segment stays set for a later one.
    const auto hits = [&](const char* kind) {
        const std::optional<u32> at = faults.Value(kind);
        if (!at || *at != segmentBytes)
            return false;
        faults.Clear(kind);
        return true;
    };
    // Corruption comes before the two faults below, so all three can fire on the same byte.
    // Flipping bit 0 keeps a data byte below 0x80: 04 becomes 05.
    if (hits(kSimFaultLyCorrupt)) {
        byte ^= 0x01;
        events.Note("corrupted", mode, SimEventField("at", segmentBytes));
    }
    if (hits(kSimFaultLyRebootAfter)) {
        // Aborting first logs the refusal ahead of the reboot and leaves the stream idle, so a
        // following Unplugged does not count the same segment again. The unplug fault below keeps
        // the same order.
        Abort("reboot");
        events.Note("reboot", mode, SimEventField("down_ms", options.rebootMs));
        if (context != nullptr)
            context->Reboot(options.rebootMs);
        return false;
    }
    if (hits(kSimFaultLyUnplugAfter)) {
        Abort("unplug");
        events.Note("unplug", mode);
        if (context != nullptr)
            context->Unplug();
        return false;
    }
    return true;
}

void SimLyrantGuitarModel::Abort(const char* why)
{
    // Outside a segment nothing is counted or logged. An abort sends no reply, and the text in why
    // goes into the event's JSON unescaped, so it must hold no quotes or backslashes.
    if (stream == Stream::kOlder || stream == Stream::kCompressed || stream == Stream::kTail) {
        ++segmentsRefused;
        events.Note("segment-aborted", mode, std::string(",\"why\":\"") + why + "\"");
    }
    stream = Stream::kIdle;
    data.clear();
}

void SimLyrantGuitarModel::Store(Area which, const std::vector<u8>& bytes)
{
    std::vector<u8>& memory = Memory(which);
    // Writing starts at the area's first byte, and whatever exceeds its size is dropped. Over
    // erased FF the bytes land unchanged; over the initial 5A, writing 0F leaves 0A.
    const size_t count = std::min(bytes.size(), memory.size());
    for (size_t i = 0; i < count; ++i)
        memory[i] &= bytes[i];  // flash: a write only clears bits
    // The fault counts bytes from 1 while the event logs the offset: a value of 1 flips memory[0]
    // and logs 0. A position past the stored bytes leaves the fault set for a later segment.
    if (const std::optional<u32> at = faults.Value(kSimFaultLyFlip); at && *at >= 1 && *at <= count) {
        faults.Clear(kSimFaultLyFlip);
        memory[*at - 1] ^= 0x01;
        events.Note("flipped", mode,
                    std::string(",\"area\":\"") + AreaName(int(which)) + "\"" + SimEventField("at", *at - 1));
    }
    // Replaces the earlier length instead of adding to it, since each segment starts again at
    // offset 0.
    written[which] = u32(count);
    ++segmentsStored;
}

void SimLyrantGuitarModel::OlderEnd(SimModelLink& link)
{
    stream = Stream::kIdle;
    // Built now, because data is cleared before the outcome is handled.
    const std::string fields =
        std::string(",\"area\":\"") + AreaName(int(area)) + "\"" + SimEventField("nibbles", data.size());
    // Two nibbles make a byte, so an odd count is refused in every area, also for tones, which
    // carry no sum.
    bool good = data.size() % 2 == 0;
    std::vector<u8> bytes;
    // Two words take 12 nibbles plus 6 for the sum, 18 in all, and (18 - 6) / 6 + 1 = 3 must equal
    // the declared count. The size test comes first because the unsigned subtraction would wrap
    // below 6.
    if (area == Area::kCode) {
        // Words of 3 bytes, then 6 nibbles of the 24-bit word sum.
        good = good && data.size() >= 6 && (data.size() - 6) % 6 == 0 && (data.size() - 6) / 6 + 1 == declared;
        if (good) {
            bytes = FromNibbles(std::span(data).first(data.size() - 6), false);
            u32 sum = 0;
            for (size_t i = 0; i + 3 <= bytes.size(); i += 3)
                sum += u32(bytes[i]) | u32(bytes[i + 1]) << 8 | u32(bytes[i + 2]) << 16;
            // The sum is cut to 24 bits on the device's side too: the words 000001 and FFFFFF add
            // up to 000000.
            good = (sum & 0xFFFFFF) == Nibbles24(std::span(data).last(6));
        }
    } else if (area == Area::kBoot) {
        // Boot code ends in two sum nibbles, high one first like its data. The sum wraps at 8
        // bits, so FF and 02 give 01.
        good = good && data.size() >= 2;
        if (good) {
            bytes = FromNibbles(std::span(data).first(data.size() - 2), true);
            u8 sum = 0;
            for (const u8 b : bytes)
                sum = u8(sum + b);
            good = sum == u8((data[data.size() - 2] & 0x0F) << 4 | (data.back() & 0x0F));
        }
    } else {
        bytes = FromNibbles(data, false);
    }
    // The byte count of 1 stands for the F7 alone; the data is reported as a number of nibbles.
    events.Add(SimFlashDirection::kIn, 1, "segment-end", mode, fields + (good ? "" : ",\"sum\":\"mismatch\""));
    data.clear();
    if (!good) {
        ++segmentsRefused;
        Reply(kSumMismatch, link);
        return;
    }
    // The area is updated before the answer is queued, so a 7F reply means that the bytes are in
    // memory.
    Store(area, bytes);
    Reply(kTaken, link);
}

void SimLyrantGuitarModel::CompressedByte(u8 byte, SimModelLink& link)
{
    // Tail bytes are only gathered here; their number and value are judged in TailEnd.
    if (stream == Stream::kTail) {
        if (byte != 0xF7) {
            data.push_back(byte);
            return;
        }
        TailEnd(link);
        return;
    }
    ++chunkBytes;
    const SimLyrantChunkDecoder::Step step = decoder.Feed(byte);
    if (step == SimLyrantChunkDecoder::Step::kMore)
        return;
    // The chunk's event carries the bytes that brought it, as they came.
    const u64 received = std::exchange(chunkBytes, 0);
    switch (step) {
    case SimLyrantChunkDecoder::Step::kMore: return;
    case SimLyrantChunkDecoder::Step::kMalformed:
        events.Add(SimFlashDirection::kIn, received, "chunk", mode, ",\"refused\":\"malformed\"");
        Abort("malformed chunk");
        return;
    // The sum mismatch leaves the segment open: the decoder goes back to before this chunk, and
    // the next bytes are read as the chunk sent again. The number is read before the rollback.
    case SimLyrantChunkDecoder::Step::kChunkBad:
        events.Add(SimFlashDirection::kIn, received, "chunk", mode,
                   SimEventField("number", decoder.Chunks()) + ",\"sum\":\"mismatch\"");
        decoder.RollBack();
        Reply(kSumMismatch, link);
        return;
    case SimLyrantChunkDecoder::Step::kChunkGood: break;
    }
    const u32 number = decoder.Chunks();
    // An unset fault compares unequal to every number. Clearing it lets the same chunk pass when
    // it is sent again, as the rollback makes room for it.
    if (faults.Value(kSimFaultLyBadChunk) == number) {
        faults.Clear(kSimFaultLyBadChunk);
        decoder.RollBack();
        events.Add(SimFlashDirection::kIn, received, "chunk", mode,
                   SimEventField("number", number) + ",\"faulty\":true");
        Reply(kSumMismatch, link);
        return;
    }
    // The faults are tried in turn and each returns, so a chunk meets at most one of them and uses
    // up at most one count.
    if (faults.TakeCounted(kSimFaultLyResend)) {
        decoder.RollBack();
        events.Add(SimFlashDirection::kIn, received, "chunk", mode,
                   SimEventField("number", number) + ",\"resend\":true");
        Reply(kResend, link);
        return;
    }
    // This must be tested before Keep. Left to Reply, the same fault would drop only the answer,
    // and the chunk sent again would then be decoded as the next one.
    if (faults.TakeCounted(kSimFaultLySilent)) {
        // Lost on its way: nothing of it is kept, and nothing answers it.
        decoder.RollBack();
        events.Add(SimFlashDirection::kIn, received, "chunk", mode, SimEventField("number", number) + ",\"lost\":true");
        return;
    }
    decoder.Keep();
    events.Add(SimFlashDirection::kIn, received, "chunk", mode,
               SimEventField("number", number) + SimEventField("decoded", decoder.Decoded().size()));
    Reply(kTaken, link);
    // The last chunk is answered before the tail begins. Data is still unused at this point in a
    // compressed segment and now collects the tail's nibbles.
    if (decoder.Done()) {
        stream = Stream::kTail;
        data.clear();
    }
}

void SimLyrantGuitarModel::TailEnd(SimModelLink& link)
{
    stream = Stream::kIdle;
    // The sum runs over the decoded bytes of the whole segment, not the packed ones: 01 02 FF give
    // 0x102, sent as the nibbles 2 0 1 0 0 0.
    u32 sum = 0;
    for (const u8 b : decoder.Decoded())
        sum += b;
    // The size is tested because Nibbles24 would read a short tail as if it ended in zeros.
    const bool good = data.size() == 6 && Nibbles24(data) == (sum & 0xFFFFFF);
    events.Add(SimFlashDirection::kIn, data.size() + 1, "tail", mode,
               std::string(",\"area\":\"") + AreaName(int(area)) + "\"" + (good ? "" : ",\"sum\":\"mismatch\""));
    data.clear();
    if (!good) {
        ++segmentsRefused;
        Reply(kSumMismatch, link);
        return;
    }
    // The whole segment reaches memory here in one step. The 7F replies to single chunks only
    // meant that the decoder had kept them.
    Store(area, decoder.Decoded());
    Reply(kTaken, link);
}

void SimLyrantGuitarModel::OtherMessage(std::span<const u8> message, SimModelLink& link)
{
    // The brand query shares the "silent" fault with inquiries. Its answer bypasses Reply, so it
    // is neither logged as an event nor subject to ly-silent.
    if (IsBrandQuery(message)) {
        if (!faults.TakeCounted(kSimFaultSilent))
            link.Answer(brandReply, replyDelayMs);
        return;
    }
    if (!IsMaker(message) || message.size() < 7)
        return;
    const u8 family = message[4];
    const u8 selector = message[5];
    // Eight bytes leave room for one value before F7, and only 0 and 1 are taken. These messages
    // are recorded without a reply, and nothing else in this model depends on the two switches.
    if (family == kAmpFamily && message.size() == 8 && message[6] <= 1) {
        if (selector == 0x0F) {
            passThrough = message[6] == 1;
            events.Add(SimFlashDirection::kIn, message.size(), "pass-through", mode, SimEventField("on", message[6]));
        } else if (selector == 0x23) {
            largeBuffers = message[6] == 1;
            // Counts each such message, even one that repeats the current setting.
            ++largeBufferSwitches;
            events.Add(SimFlashDirection::kIn, message.size(), "large-buffers", mode, SimEventField("on", message[6]));
        }
        return;
    }
    if (family != kGuitarFamily)
        return;
    const u8 command = message[6];
    if (selector == kGuitarModel && command == 0x64 && message.size() == 8) {
        events.Add(SimFlashDirection::kIn, message.size(), "alt-tones", mode);
        return;
    }
    if (selector != 0x00)
        return;
    // The length tells the two uses of command 63 apart: 8 bytes erase all user tones, 9 bytes
    // carry a sector number.
    if ((command == 0x63 || command == 0x68) && message.size() == 8) {
        std::vector<u8>& memory = command == 0x63 ? user : factory;
        std::fill(memory.begin(), memory.end(), u8(0xFF));
        ++toneErases;
        events.Add(SimFlashDirection::kIn, message.size(), command == 0x63 ? "erase-user" : "erase-factory", mode);
        // The memory is already erased; the erase time only delays the reply.
        Reply(kTaken, link, options.eraseMs);
    } else if (command == 0x63 && message.size() == 9) {
        const u32 sector = message[7];
        // Testing the lower bound first keeps the unsigned subtraction from wrapping. Sector 64
        // starts at offset 0, and sector 127 ends at 64 * 0x1000 = 0x40000, exactly the area's
        // size. A sector outside the user tones changes no memory but is still counted and
        // answered.
        if (sector >= kFirstToneSector && (sector - kFirstToneSector + 1) * kSectorSize <= user.size())
            std::fill_n(user.begin() + (sector - kFirstToneSector) * kSectorSize, kSectorSize, u8(0xFF));
        ++sectorErases;
        events.Add(SimFlashDirection::kIn, message.size(), "erase-sector", mode, SimEventField("sector", sector));
        Reply(kTaken, link, options.eraseMs);
    } else if (command == 0x1D && message.size() == 26) {
        // The 18 name bytes take positions 7 to 24, with F7 at 25. The name waits here unanswered
        // until a store-name message gives its location.
        pendingName.assign(message.begin() + 7, message.begin() + 25);
        events.Add(SimFlashDirection::kIn, message.size(), "name", mode);
    } else if (command == 0x61 && message.size() == 9) {
        // Copied, so one name can be stored at several locations. A store without a name before it
        // saves an empty string.
        names[message[7]] = pendingName;
        events.Add(SimFlashDirection::kIn, message.size(), "store-name", mode, SimEventField("location", message[7]));
        Reply(kTaken, link);
    }
}

void SimLyrantGuitarModel::Unplugged()
{
    // Flash and names stay; a segment half received and the path's switches are gone.
    if (stream == Stream::kOlder || stream == Stream::kCompressed || stream == Stream::kTail)
        Abort("unplugged");
    // Also needed after the check above, which leaves a half-received header in place.
    stream = Stream::kIdle;
    header.clear();
    programPending = false;
}

void SimLyrantGuitarModel::WorldStopped()
{
    if (!options.dumpFolder.empty())
        SimWriteModelDump(options.dumpFolder, "lyrant-guitar", context,
                          [&](std::string& error) { return WriteDump(error); });
}

bool SimLyrantGuitarModel::WriteDump(std::string& error) const
{
    const auto view = [](const std::vector<u8>& bytes) {
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    // One line per location with a tab before the name, in rising order because the map is sorted
    // by location.
    std::string nameLines;
    for (const auto& [location, name] : names)
        nameLines += std::to_string(location) + "\t" + name + "\n";
    const std::string& folder = options.dumpFolder;
    // The chain stops at the first write that fails and leaves its error to the caller. The
    // manifest comes last, so it is written only once all the other files have succeeded.
    return SimWriteDumpFile(folder + "/code.bin", view(code), error) &&
           SimWriteDumpFile(folder + "/boot.bin", view(boot), error) &&
           SimWriteDumpFile(folder + "/user.bin", view(user), error) &&
           SimWriteDumpFile(folder + "/factory.bin", view(factory), error) &&
           SimWriteDumpFile(folder + "/names.txt", nameLines, error) && events.Write(folder + "/events.jsonl", error) &&
           SimWriteDumpFile(folder + "/manifest.json", Manifest(), error);
}

std::string SimLyrantGuitarModel::Manifest() const
{
    // Gives the length of the last segment stored in an area, or 0 when there was none; erases do
    // not change it.
    const auto length = [&](Area which) {
        const auto found = written.find(which);
        return std::to_string(found == written.end() ? 0 : found->second);
    };
    // The values put in below are numbers and true or false, so nothing needs JSON escaping. The
    // last entry must stay without a comma.
    std::string text = "{\n";
    text += "  \"model\": \"lyrant-guitar\",\n";
    text += "  \"code_written\": " + length(Area::kCode) + ",\n";
    text += "  \"boot_written\": " + length(Area::kBoot) + ",\n";
    text += "  \"user_written\": " + length(Area::kUser) + ",\n";
    text += "  \"factory_written\": " + length(Area::kFactory) + ",\n";
    text += "  \"segments_stored\": " + std::to_string(segmentsStored) + ",\n";
    text += "  \"segments_refused\": " + std::to_string(segmentsRefused) + ",\n";
    text += "  \"tone_erases\": " + std::to_string(toneErases) + ",\n";
    text += "  \"sector_erases\": " + std::to_string(sectorErases) + ",\n";
    text += "  \"names\": " + std::to_string(names.size()) + ",\n";
    text += "  \"pass_through\": " + std::string(passThrough ? "true" : "false") + ",\n";
    text += "  \"large_buffers\": " + std::string(largeBuffers ? "true" : "false") + ",\n";
    text += "  \"large_buffer_switches\": " + std::to_string(largeBufferSwitches) + ",\n";
    text += "  \"bytes_in\": " + std::to_string(events.Bytes(SimFlashDirection::kIn)) + ",\n";
    text += "  \"events_dropped\": " + std::to_string(events.Dropped()) + "\n";
    text += "}\n";
    return text;
}
