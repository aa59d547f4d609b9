/*
 * Plays a keyboard whose flash is erased and programmed by SysEx messages and whose tones are read
 * and replaced by dumps. Receive feeds the assembler, which passes messages to Handle, and that
 * picks a handler by the command byte. For flash, the host enters test mode, sets an address,
 * erases the sector around it and sends data, which moves the address on. Tone dumps need no test
 * mode and are only staged until a store copies them into tone memory. Faults lose or alter single
 * steps, and WorldStopped writes memories, log and counts to the dump folder.
 */
#include "SimZRDevice.h"

#include "SimDumpFiles.h"
#include "SimElementReader.h"
#include "SimIdentityModel.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr u8 kFamily = 0x03;
constexpr u8 kEnterTestMode = 0x20;
constexpr u8 kTestModeAck = 0x22;
constexpr u8 kComplete = 0x50;
constexpr u8 kErase = 0x6C;
constexpr u8 kData = 0x6D;
constexpr u8 kAddress = 0x6E;
constexpr u8 kToneDump = 0x71;
constexpr u8 kStore = 0x72;
constexpr u8 kDumpRequest = 0x73;
constexpr u8 kAllChannels = 0x7F;
constexpr size_t kShortLength = 7;     // F0 maker(3) family command F7
constexpr size_t kAddressLength = 15;  // and 8 nibbles
constexpr size_t kRequestLength = 11;  // and hi lo 00 01
// Nine bytes before the data, 160 of data and the closing F7 make 170.
constexpr size_t kDumpLength = 170;    // and model hi lo, 160 bytes
constexpr size_t kDumpDataAt = 9;
// A full data message is 8 + 3 * 64 = 200 bytes long and programs 128 bytes of flash.
constexpr size_t kMaxWords = 64;
constexpr SimFlashMode kMode = SimFlashMode::kNormal;  // the log's mode column; the device has one
// The family's default memory map: the erase sectors of its flash.
const SimZROptions::Sector kDefaultSectors[] = {
    {0x00000, 0x4000},  {0x04000, 0x2000},  {0x06000, 0x2000},  {0x08000, 0x8000},
    {0x10000, 0x10000}, {0x20000, 0x10000}, {0x30000, 0x10000}, {0x40000, 0x10000},
    {0x50000, 0x10000}, {0x60000, 0x10000}, {0x70000, 0x10000},
};

const SimZROptions& Options(const SimMidiEntry& settings)
{
    // The cast is unchecked, so the entry's options must be the ones SimZROptions::Read made.
    return static_cast<const SimZROptions&>(*settings.options);
}

// Lays the file over fill-value bytes of the given size; fails the element
// when it cannot be read or holds more.
std::vector<u8> ReadContent(SimElementReader& element, const char* key, size_t size, u8 fill)
{
    std::vector<u8> content(size, fill);
    const std::optional<std::string> path = element.Path(key);
    if (!path)
        return content;
    std::vector<u8> bytes;
    std::string error;
    // The limit is one byte above size, so that a file that is too long can be told from one that
    // just fits.
    if (path->empty() || !SimReadFileBytes(*path, size + 1, bytes, error))
        element.Fail(std::string("\"") + key + "\" of <midi> cannot be read: \"" + *path + "\": " + error);
    if (bytes.size() > size)
        element.Fail(std::string("\"") + key + "\" of <midi> holds more than " + std::to_string(size) + " bytes");
    // A shorter file leaves the fill value in the rest. The copy has no bound of its own and
    // relies on the check above not letting a longer file through.
    std::copy(bytes.begin(), bytes.end(), content.begin());
    return content;
}

// "start:length,..." in ascending order, without gaps or overlaps, inside the flash.
std::vector<SimZROptions::Sector> ReadSectors(SimElementReader& element)
{
    const std::optional<std::string> text = element.Text("sectors");
    if (!text)
        return {std::begin(kDefaultSectors), std::end(kDefaultSectors)};
    std::vector<SimZROptions::Sector> sectors;
    size_t at = 0;
    u64 next = 0;
    while (at < text->size()) {
        // Without a further comma find gives npos, which min turns into the end of the text; at
        // then passes the end and the loop stops.
        const size_t end = std::min(text->find(',', at), text->size());
        const std::string pair = text->substr(at, end - at);
        const size_t colon = pair.find(':');
        char* rest = nullptr;
        // strtoull reports overflow only through errno and never resets it, so it is cleared once
        // here and tested after both numbers. Base 0 takes decimal as well as 0x numbers.
        errno = 0;
        const unsigned long long start = std::strtoull(pair.c_str(), &rest, 0);
        const bool startOk = colon != std::string::npos && rest == pair.c_str() + colon;
        const unsigned long long length = startOk ? std::strtoull(pair.c_str() + colon + 1, &rest, 0) : 0;
        // Comparing start with the end of the pair before keeps the list ascending and whole from
        // address 0: after "0:0x4000" the next pair has to start at 0x4000. The list may end
        // before the flash does; an erase beyond it then finds no sector.
        if (!startOk || errno != 0 || *rest != '\0' || length == 0 || start != next ||
            start + length > SimZROptions::kFlashSize)
            element.Fail("\"sectors\" of <midi> is not a list of adjoining start:length pairs inside the flash: \"" +
                         *text + "\"");
        sectors.push_back({u32(start), u32(length)});
        next = start + length;
        at = end + 1;
    }
    if (sectors.empty())
        element.Fail("\"sectors\" of <midi> is empty");
    return sectors;
}

}  // namespace

std::shared_ptr<const SimModelOptions> SimZROptions::Read(SimElementReader& element, const SimMidiEntry& common)
{
    SimIdentityModel::CheckSettings(element, common);
    // The family sits above the low 16 bits of the id. The optional is read without a test, so the
    // id has to be set by now.
    if ((*common.deviceId >> 16) != kFamily)
        element.Fail("\"device-id\" of <midi> is not of family 3: a zr-flash needs one");
    auto options = std::make_shared<SimZROptions>();
    // 0xFF is what an erase leaves, so flash that the file does not cover starts out erased and
    // can be programmed at once.
    options->flash = ReadContent(element, "memory", kFlashSize, 0xFF);
    options->tones = ReadContent(element, "tones", size_t(kToneCount) * kToneBytes, 0x00);
    options->sectors = ReadSectors(element);
    options->eraseMs = element.Number("erase-ms", options->eraseMs, 0, 600000);
    options->storeMs = element.Number("store-ms", options->storeMs, 0, 600000);
    options->rebootMs = element.Number("reboot-ms", options->rebootMs, 0, 600000);
    options->dumpFolder = element.Text("dump", "");
    // An empty folder later means that no dump is wanted, so an attribute that is present but
    // empty is refused rather than taken for a missing one.
    if (element.Text("dump") && options->dumpFolder.empty())
        element.Fail("\"dump\" of <midi> is empty");
    return options;
}

// Flash and tones are copied because the device changes them while the options stay as read. The
// settings and faults are held by reference and must outlive the device.
SimZRDevice::SimZRDevice(const SimMidiEntry& settingsIn, SimFaultSwitches& faultsIn)
    : settings(settingsIn),
      options(Options(settingsIn)),
      faults(faultsIn),
      identityReply(SimEncodeIdentityReply(settingsIn)),
      flash(options.flash),
      tones(options.tones)
{
}

bool SimZRDevice::Start(SimModelContext& contextIn, std::string&)
{
    // HandleData reboots and unplugs through this pointer, so Start has to come before the first
    // Receive.
    context = &contextIn;
    return true;
}

void SimZRDevice::Receive(std::span<const u8> bytes, SimModelLink& link)
{
    // Counts the raw bytes before assembly, so bytes that never complete a message are in the
    // total too.
    events.CountBytes(SimFlashDirection::kIn, bytes.size());
    assembler.Feed(bytes, [&](std::span<const u8> message) { Handle(message, link); });
}

void SimZRDevice::Handle(std::span<const u8> message, SimModelLink& link)
{
    // The size is tested first, which keeps the indexes after it in bounds. The inquiry is F0 7E
    // channel 06 01 F7, and channel 7F addresses every device.
    if (message.size() == 6 && message[1] == 0x7E && message[3] == 0x06 && message[4] == 0x01 &&
        (message[2] == settings.channel || message[2] == kAllChannels)) {
        HandleInquiry(message, link);
        return;
    }
    if (message.size() < kShortLength ||
        !std::equal(std::begin(kSimMakerMidiId), std::end(kSimMakerMidiId), message.begin() + 1) ||
        message[4] != kFamily) {
        LogIn(message, "unknown");
        return;
    }
    // A break leads to the "unknown" entry at the end, while a handler that has run does its own
    // logging. Data and host dumps vary in length or are checked in their handlers, so they are
    // passed on at any length.
    switch (message[5]) {
    case kEnterTestMode:
        if (message.size() != kShortLength)
            break;
        // Set before the fault is looked at: with the acknowledgement silenced the device is in
        // test mode all the same.
        testMode = true;
        LogIn(message, "test-mode");
        if (!faults.Value(kSimFaultZRTestModeSilent))
            Send(Reply(kTestModeAck), settings.replyDelayMs, "test-mode-ack", {}, link);
        return;
    case kAddress:
        if (message.size() == kAddressLength) {
            HandleAddress(message);
            return;
        }
        break;
    case kErase:
        if (message.size() == kShortLength) {
            HandleErase(message, link);
            return;
        }
        break;
    case kData: HandleData(message); return;
    case kDumpRequest:
        if (message.size() == kRequestLength) {
            HandleDumpRequest(message, link);
            return;
        }
        break;
    case kToneDump: HandleHostDump(message); return;
    case kStore:
        if (message.size() == kShortLength) {
            HandleStore(message, link);
            return;
        }
        break;
    default: break;
    }
    LogIn(message, "unknown");
}

void SimZRDevice::HandleInquiry(std::span<const u8> message, SimModelLink& link)
{
    if (faults.TakeCounted(kSimFaultSilent)) {
        LogIn(message, "identity-inquiry", ",\"answered\":false");
        return;
    }
    LogIn(message, "identity-inquiry");
    std::vector<u8> reply = identityReply;
    std::string fields;
    // Testing testMode first keeps an inquiry outside test mode from using up the fault's count.
    // The change is made in a copy, so later replies are right again; a family byte of 03 goes out
    // as 02.
    if (testMode && faults.TakeCounted(kSimFaultZRPingCorrupt)) {
        const size_t at = 8;  // the family's low byte
        reply[at] ^= 0x01;
        fields = SimEventField("corrupted", at);
    }
    Send(std::move(reply), settings.replyDelayMs, "identity-reply", fields, link);
}

// Logs the refusal itself, so callers just return. The host gets no answer to a refused command.
bool SimZRDevice::InTestMode(std::span<const u8> message, const char* op)
{
    if (testMode)
        return true;
    LogIn(message, op, ",\"refused\":\"not-in-test-mode\"");
    return false;
}

void SimZRDevice::HandleAddress(std::span<const u8> message)
{
    if (!InTestMode(message, "address"))
        return;
    // Eight nibbles, highest first, give an address in 16-bit words: 0 0 0 0 8 0 0 0 is word
    // 0x8000, byte 0x10000. A refused address leaves the pointer where it was.
    u64 words = 0;
    for (size_t i = 6; i < 14; ++i) {
        if (message[i] > 0x0F) {
            LogIn(message, "address", ",\"refused\":\"malformed\"");
            return;
        }
        words = words << 4 | message[i];
    }
    if (words * 2 >= flash.size()) {
        LogIn(message, "address", SimEventField("address", words * 2) + ",\"refused\":\"range\"");
        return;
    }
    pointer = u32(words * 2);
    LogIn(message, "address", SimEventField("address", pointer));
}

void SimZRDevice::HandleErase(std::span<const u8> message, SimModelLink& link)
{
    if (!InTestMode(message, "erase"))
        return;
    // Any address inside a sector selects the whole of it: with the default map 0x5000 lies 0x1000
    // into the sector at 0x4000. Comparing start first keeps the unsigned subtraction from
    // wrapping.
    const auto sector = std::find_if(options.sectors.begin(), options.sectors.end(), [&](const auto& each) {
        return pointer >= each.start && pointer - each.start < each.length;
    });
    if (sector == options.sectors.end()) {
        LogIn(message, "erase", SimEventField("address", pointer) + ",\"refused\":\"no-sector\"");
        return;
    }
    // Asked only once a sector is found, so a refused erase does not use up the count. The host
    // sees a lost erase only by the missing completion.
    if (faults.TakeCounted(kSimFaultZREraseLost)) {
        LogIn(message, "erase", SimEventField("address", sector->start) + ",\"lost\":true");
        return;
    }
    ++erases;
    // The sector is cleared at once and only the completion is delayed by eraseMs. The pointer
    // stays, so data that follows lands at the address set before.
    std::fill_n(flash.begin() + sector->start, sector->length, u8(0xFF));
    LogIn(message, "erase", SimEventField("address", sector->start) + SimEventField("length", sector->length));
    Send(Reply(kComplete), options.eraseMs, "erase-complete", {}, link);
}

void SimZRDevice::HandleData(std::span<const u8> message)
{
    if (!InTestMode(message, "data"))
        return;
    // Counted before the form is checked, so malformed messages take a number too, while those
    // outside test mode do not. The faults below are matched against this number.
    const u64 number = ++dataMessages;
    const size_t count = message.size() > 7 ? message[6] : 0;
    if (count == 0 || count > kMaxWords || message.size() != 8 + 3 * count) {
        LogIn(message, "data", SimEventField("number", number) + ",\"refused\":\"malformed\"");
        return;
    }
    // Comes before decoding, so nothing of this message reaches the flash. Clearing the fault
    // makes it strike once.
    if (faults.Value(kSimFaultZRRebootAfter) == number) {
        faults.Clear(kSimFaultZRRebootAfter);
        LogIn(message, "data", SimEventField("number", number) + ",\"rebooted\":true");
        testMode = false;
        events.Note("reboot", kMode, SimEventField("down_ms", options.rebootMs));
        context->Reboot(options.rebootMs);
        return;
    }
    // The words are gathered here first, so that a bad one in the middle refuses the message with
    // the flash untouched.
    std::vector<u8> bytes;
    for (size_t i = 0; i < count; ++i) {
        const u8 b0 = message[7 + 3 * i];
        const u8 b1 = message[8 + 3 * i];
        const u8 b2 = message[9 + 3 * i];
        if (b0 > 0x3F || b1 > 0x3F || b2 > 0x0F) {
            LogIn(message, "data", SimEventField("number", number) + ",\"refused\":\"malformed\"");
            return;
        }
        // Six, six and four bits make a word, stored high byte first: 04 23 04 gives 0x1000 +
        // 0x230 + 0x4 = 0x1234, kept as 12 34.
        const u16 word = u16(b0 << 10 | b1 << 4 | b2);
        bytes.push_back(u8(word >> 8));
        bytes.push_back(u8(word));
    }
    // A message may end exactly at the end of the flash; the pointer then equals its size, and
    // further data is refused until a new address is set.
    if (u64(pointer) + bytes.size() > flash.size()) {
        LogIn(message, "data", SimEventField("number", number) + SimEventField("address", pointer) + ",\"refused\":\"range\"");
        return;
    }
    const bool flips = faults.Value(kSimFaultZRFlip) == number;
    LogIn(message, "data",
          SimEventField("number", number) + SimEventField("address", pointer) + SimEventField("words", count) +
              (flips ? ",\"flipped\":true" : ""));
    // Data over a sector that was not erased therefore mixes with the old: 0x21 written on 0x12
    // leaves 0x00.
    for (size_t i = 0; i < bytes.size(); ++i)
        flash[pointer + i] &= bytes[i];  // programming clears bits only
    if (flips) {
        faults.Clear(kSimFaultZRFlip);
        // Done after programming, as an exclusive-or can also set a bit, which programming cannot.
        // It hits the high byte of the message's first word.
        flash[pointer] ^= 0x01;
    }
    // Moves on by two bytes a word, so that a run of data messages needs only one address.
    pointer += u32(bytes.size());
    wordsStored += count;
    // Unlike the reboot, this strikes after the words are stored and counted.
    if (faults.Value(kSimFaultZRUnplugAfter) == number) {
        faults.Clear(kSimFaultZRUnplugAfter);
        testMode = false;
        events.Note("unplug", kMode);
        context->Unplug();
    }
}

void SimZRDevice::HandleDumpRequest(std::span<const u8> message, SimModelLink& link)
{
    // Two 7-bit halves, high one first: 01 05 is tone 133. Handle has already checked the length.
    const u32 number = u32(message[6]) << 7 | message[7];
    if (message[6] > 0x7F || message[7] > 0x7F || message[8] != 0x00 || message[9] != 0x01 ||
        number >= SimZROptions::kToneCount) {
        LogIn(message, "dump-request", SimEventField("number", number) + ",\"refused\":true");
        return;
    }
    LogIn(message, "dump-request", SimEventField("number", number));
    u32 answered = number;
    // Only the number in the reply is changed; the data are still those of the tone asked for. The
    // modulo turns the last tone's number into 0.
    if (faults.TakeCounted(kSimFaultZRDumpNumber))
        answered = (number + 1) % SimZROptions::kToneCount;
    std::vector<u8> dump = {0xF0,
                            kSimMakerMidiId[0],
                            kSimMakerMidiId[1],
                            kSimMakerMidiId[2],
                            kFamily,
                            kToneDump,
                            u8(settings.deviceId.value_or(0) & 0x7F),
                            u8(answered >> 7),
                            u8(answered & 0x7F)};
    // Read from tone memory, so a dump that is staged but not yet stored does not show here.
    const auto tone = tones.begin() + std::ptrdiff_t(number) * SimZROptions::kToneBytes;
    dump.insert(dump.end(), tone, tone + SimZROptions::kToneBytes);
    dump.push_back(0xF7);
    Send(std::move(dump), settings.replyDelayMs, "dump", SimEventField("number", answered), link);
}

void SimZRDevice::HandleHostDump(std::span<const u8> message)
{
    // The number is read only at the right length; otherwise 0 stands in and the length test below
    // refuses the message.
    const u32 number = message.size() == kDumpLength ? (u32(message[7]) << 7 | message[8]) : 0;
    const bool wellFormed =
        message.size() == kDumpLength && message[7] <= 0x7F && message[8] <= 0x7F &&
        number < SimZROptions::kToneCount &&
        std::all_of(message.begin() + kDumpDataAt, message.end() - 1, [](u8 b) { return b < 0x80; });
    if (!wellFormed) {
        LogIn(message, "host-dump", ",\"refused\":\"malformed\"");
        return;
    }
    LogIn(message, "host-dump", SimEventField("number", number) + SimEventField("model", message[6]));
    // A second dump of the same tone before the store replaces the first.
    staged[number].assign(message.begin() + kDumpDataAt, message.end() - 1);
}

void SimZRDevice::HandleStore(std::span<const u8> message, SimModelLink& link)
{
    // The staged tones are kept, so a later store that is not silenced still writes them.
    if (faults.Value(kSimFaultZRStoreSilent)) {
        LogIn(message, "store", SimEventField("staged", staged.size()) + ",\"lost\":true");
        return;
    }
    LogIn(message, "store", SimEventField("staged", staged.size()));
    for (const auto& [number, bytes] : staged)
        std::copy(bytes.begin(), bytes.end(), tones.begin() + std::ptrdiff_t(number) * SimZROptions::kToneBytes);
    // Counts tones, not store messages. A store with nothing staged adds 0 and is still answered.
    stores += staged.size();
    staged.clear();
    Send(Reply(kComplete), options.storeMs, "store-complete", {}, link);
}

std::vector<u8> SimZRDevice::Reply(u8 command) const
{
    return {0xF0, kSimMakerMidiId[0], kSimMakerMidiId[1], kSimMakerMidiId[2], kFamily, command, 0xF7};
}

void SimZRDevice::Send(std::vector<u8> bytes, u32 delayMs, const char* op, const std::string& fields,
                       SimModelLink& link)
{
    // The size is taken before the bytes are moved into the link. The entry is logged when the
    // answer is handed over, not when its delay has passed.
    events.CountBytes(SimFlashDirection::kOut, bytes.size());
    events.Add(SimFlashDirection::kOut, bytes.size(), op, kMode, fields);
    link.Answer(std::move(bytes), delayMs);
}

void SimZRDevice::LogIn(std::span<const u8> message, const char* op, const std::string& fields)
{
    events.Add(SimFlashDirection::kIn, message.size(), op, kMode, fields);
}

void SimZRDevice::Unplugged()
{
    // Flash and tone memory stay; test mode, staged tones and a message half received are gone.
    testMode = false;
    staged.clear();
    // Without a fresh assembler, the first bytes after plugging in again could be joined to the
    // half message from before.
    assembler = SimSysExAssembler();
}

void SimZRDevice::WorldStopped()
{
    if (!options.dumpFolder.empty())
        SimWriteModelDump(options.dumpFolder, "zr-flash", context,
                          [&](std::string& error) { return WriteDump(error); });
}

bool SimZRDevice::WriteDump(std::string& error) const
{
    const auto view = [](const std::vector<u8>& bytes) {
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    const std::string& folder = options.dumpFolder;
    // The chain stops at the first failure with its reason in error. The manifest comes last, so
    // it is written only when the files it names have been.
    return SimWriteDumpFile(folder + "/flash.bin", view(flash), error) &&
           SimWriteDumpFile(folder + "/tones.bin", view(tones), error) &&
           events.Write(folder + "/events.jsonl", error) &&
           SimWriteDumpFile(folder + "/manifest.json", Manifest(), error);
}

std::string SimZRDevice::Manifest() const
{
    std::string text = "{\n";
    text += "  \"model\": \"zr-flash\",\n";
    text += "  \"device_id\": " + std::to_string(settings.deviceId.value_or(0)) + ",\n";
    text += "  \"flash_size\": " + std::to_string(flash.size()) + ",\n";
    text += "  \"tone_count\": " + std::to_string(SimZROptions::kToneCount) + ",\n";
    // Lost and refused erases are not in this count, whereas data_messages below includes refused
    // ones.
    text += "  \"erases\": " + std::to_string(erases) + ",\n";
    text += "  \"data_messages\": " + std::to_string(dataMessages) + ",\n";
    text += "  \"words_stored\": " + std::to_string(wordsStored) + ",\n";
    text += "  \"tones_stored\": " + std::to_string(stores) + ",\n";
    text += "  \"bytes_in\": " + std::to_string(events.Bytes(SimFlashDirection::kIn)) + ",\n";
    text += "  \"bytes_out\": " + std::to_string(events.Bytes(SimFlashDirection::kOut)) + ",\n";
    text += "  \"events_dropped\": " + std::to_string(events.Dropped()) + ",\n";
    text += "  \"files\": {\"flash\": \"flash.bin\", \"tones\": \"tones.bin\", \"events\": \"events.jsonl\"}\n";
    return text + "}\n";
}
