/*
 * Plays the device end of a MIDI flash update: bytes are assembled into messages, their data is
 * stored in the memory of the current mode, and identity, status and patch messages go back.
 * SimFlashOptions::Read checks the settings once, and the constructor takes the mode and both
 * memories from them. Receive feeds Handle, which sorts messages by length, maker, family and
 * command; the handlers share the mode, the message counters and the fault switches that make a
 * chosen step go wrong. Start must come first, since unplugging and leaving the bus use its
 * context. WorldStopped writes a dump that "resume" can read.
 */
#include "SimMidiFlashDevice.h"

#include "SimDumpFiles.h"
#include "SimElementReader.h"
#include "SimIdentityModel.h"

#include "QvClock.h"
#include "QvTrace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <zlib.h>

namespace {

constexpr u8 kHandshakeFamily = 0x11;
constexpr u8 kHandshakeCommand = 0x09;
constexpr u8 kModeCommand = 0x5D;
constexpr u8 kStatusCommand = 0x5E;
constexpr u8 kDataCommand = 0x60;
// These three are values of a mode message's byte 8. Another value is logged and ignored, and so
// is 0 unless the device is a TesselLive.
constexpr u8 kEndOfUpdate = 0;
constexpr u8 kEnterBootCode = 1;
constexpr u8 kLeaveBootCode = 3;
constexpr u8 kStatusRefused = 4;
// An identity inquiry with this channel byte is answered whatever channel the device is set to.
constexpr u8 kAllChannels = 0x7F;
constexpr u8 kPdxFamily = 0x11;
constexpr u8 kTessel4Family = 0x12;
constexpr u8 kTesselLiveFamily = 0x14;
constexpr u8 kGS70Family = 0x15;
constexpr u8 kKelForm = 0x01;  // byte 4 of the older KEL devices' messages
constexpr u32 kKelBootId = 0x300;
constexpr SimVersion kKelBootVersion{1, 0, 0, 'b'};
// Where a data message's address starts: F0, maker id, family, model, 60;
// the older KEL form has no model byte. Count, nibbles and F7 follow.
constexpr size_t kDataAddressAt = 7;
constexpr size_t kKelDataAddressAt = 6;
constexpr size_t kDataTail = 6;  // four address bytes, count, F7
constexpr size_t kMaxDataBytes = 127;
const u8 kBootRequest[] = {0xF0, 0x00, 0x7F, 0x01, 0xF7};
// The manifest's line of the mode the device was left in, as WriteDump writes it.
constexpr char kFinalModeBoot[] = "\"final_mode\": \"boot\"";
constexpr char kFinalModeNormal[] = "\"final_mode\": \"normal\"";
constexpr size_t kMaxManifestBytes = 65536;
constexpr char kPatchesFile[] = "patches.bin";
constexpr u8 kPatchRequestCommand = 0x7C;
constexpr u8 kPatchCommand = 0x7B;
constexpr u8 kPatchAckCommand = 0x7E;
constexpr size_t kPatchRequestBytes = 12;
// The message byte carrying bits 0-6 of a patch's byte 158 (its group of
// bytes 154 to 159 starts at 12 + 22 × 8; byte 158 is its fifth).
constexpr size_t kPatchAtOfChecksum = 12 + 22 * 8 + 1 + 4;

// Bounds both the image file as read and the inflated size its head may state.
constexpr size_t kMaxImageBytes = 64u << 20;
constexpr size_t kHeadBytes = 20;  // header word, version, product id, compression, size

// The caller must make sure that four bytes are there from at on; nothing is checked here.
u32 BigEndian(const std::vector<u8>& bytes, size_t at)
{
    return u32(bytes[at]) << 24 | u32(bytes[at + 1]) << 16 | u32(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The bytes of a data message, F0 00 3F 2A family model 60 a3 a2 a1 a0 n
// (2n nibbles) F7, or the older KEL form without family and model; false
// when its form is wrong.
bool DecodeData(std::span<const u8> message, bool kel, u32& address, std::vector<u8>& decoded)
{
    decoded.clear();
    const size_t at = kel ? kKelDataAddressAt : kDataAddressAt;
    // The shortest message carries one byte as two nibbles: 7 + 6 + 2 = 15 bytes, or 14 in the
    // older KEL form. Below that the count byte may not exist, so this test comes before it is
    // read.
    if (message.size() < at + kDataTail + 2)
        return false;
    const size_t count = message[at + 4];
    // The length must fit the count exactly: with 3 bytes in the usual form that is 7 + 6 + 6 =
    // 19. This also keeps the nibble loop inside the message.
    if (count == 0 || count > kMaxDataBytes || message.size() != at + kDataTail + 2 * count)
        return false;
    // Four 7-bit groups, highest first, make a 28-bit address: 00 04 00 00 is 4 << 14 = 0x10000.
    address = u32(message[at]) << 21 | u32(message[at + 1]) << 14 | u32(message[at + 2]) << 7 | message[at + 3];
    const size_t nibbles = at + 5;
    for (size_t i = 0; i < count; ++i) {
        const u8 high = message[nibbles + 2 * i];
        const u8 low = message[nibbles + 1 + 2 * i];
        // On a wrong nibble decoded is left partly filled, so callers may use it only after true.
        if (high > 0x0F || low > 0x0F)
            return false;
        decoded.push_back(u8(high << 4 | low));
    }
    return true;
}

// A flash image file: "FORM" size type, then chunks of id, size and bytes
// (padded to an even size); "HEAD" holds the version word and whether
// "data" is a zlib stream, "data" the message streams the engine sends.
std::string ReadImage(const std::string& path, u32 deviceId, SimFlashOptions::Image& image)
{
    std::vector<u8> file;
    std::string error;
    if (!SimReadFileBytes(path, kMaxImageBytes, file, error))
        return error;
    if (file.size() < 12 || std::memcmp(file.data(), "FORM", 4) != 0 ||
        (std::memcmp(file.data() + 8, "QvFF", 4) != 0 && std::memcmp(file.data() + 8, "QvFL", 4) != 0))
        return "not a \"QvFF\" or \"QvFL\" flash image";
    const u8* head = nullptr;
    std::span<const u8> data;
    // The first 12 bytes are "FORM", its size and the type. The size is not compared with the
    // file's; the walk ends when no whole chunk header is left. If an id comes twice, the later
    // chunk counts.
    for (size_t at = 12; at + 8 <= file.size();) {
        const size_t size = BigEndian(file, at + 4);
        // The loop condition makes this subtraction safe from wrapping, whereas at + 8 + size
        // could be compared wrongly if it overflowed.
        if (size > file.size() - at - 8)
            return "a chunk passes the end of the file";
        const u8* bytes = file.data() + at + 8;
        if (std::memcmp(file.data() + at, "HEAD", 4) == 0 && size >= kHeadBytes)
            head = bytes;
        else if (std::memcmp(file.data() + at, "data", 4) == 0)
            data = {bytes, size};
        // The size field leaves out the padding: a chunk of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    if (head == nullptr || data.data() == nullptr)
        return "no \"HEAD\" or no \"data\" chunk";
    const std::vector<u8> words(head, head + kHeadBytes);
    const u32 version = BigEndian(words, 4);
    const char letter = char(version & 0xFF);
    // The top byte and the next two nibbles are the digits and the low byte is the letter:
    // 0x01230062 gives 1, 2, 3 and 'b'. Each digit must be 0 to 9, and a low byte of 0 means no
    // letter.
    if (version >> 24 > 9 || (version >> 20 & 0xF) > 9 || (version >> 16 & 0xF) > 9 ||
        (letter != 0 && (letter < 'a' || letter > 'z')))
        return "its version word is not X.YZ with an optional letter";
    image.version = {u8(version >> 24), u8(version >> 20 & 0xF), u8(version >> 16 & 0xF), letter};
    std::vector<u8> payload(data.begin(), data.end());
    // Only a compression word of 1 inflates the data; with another value the chunk's bytes are
    // taken as they stand.
    if (BigEndian(words, 12) == 1) {
        uLongf size = BigEndian(words, 16);
        // The stated size comes from the file, so it is bounded before that much memory is
        // allocated.
        if (size > kMaxImageBytes)
            return "its stated size passes " + std::to_string(kMaxImageBytes) + " bytes";
        payload.assign(size, 0);
        // uncompress writes the real length back into size, so a stream that ends early is refused
        // as well as one that does not fit.
        if (uncompress(payload.data(), &size, data.data(), uLong(data.size())) != Z_OK || size != payload.size())
            return "its \"data\" chunk does not inflate to its stated size";
    }
    const bool kel = (deviceId >> 16) == 0;
    const u8 family = u8(deviceId >> 16);
    SimSysExAssembler messages(kMaxImageBytes);
    std::vector<u8> decoded;
    // The image is cut into messages as received bytes are. Messages for other makers, families or
    // commands, and data messages of a wrong form, are passed over; only an image that leaves no
    // run at all is an error.
    messages.Feed(payload, [&](std::span<const u8> message) {
        u32 address = 0;
        const bool ours = message.size() > 6 &&
                          std::equal(std::begin(kSimMakerMidiId), std::end(kSimMakerMidiId), message.begin() + 1) &&
                          (kel ? message[4] == kKelForm && message[5] == kDataCommand
                               : message[4] == family && message[6] == kDataCommand);
        if (ours && DecodeData(message, kel, address, decoded))
            image.runs.emplace_back(address, decoded);
    });
    return image.runs.empty() ? "it holds no data message for the device" : "";
}

// The cast is unchecked: the entry's options must be set and must be the SimFlashOptions that Read
// returned.
const SimFlashOptions& Options(const SimMidiEntry& settings)
{
    return static_cast<const SimFlashOptions&>(*settings.options);
}

// Works on a copy of the entry, so the boot code's id and version replace the normal ones in the
// reply alone. settings.deviceId must hold a value.
std::vector<u8> IdentityReply(const SimMidiEntry& settings, SimFlashMode mode)
{
    SimMidiEntry answering = settings;
    if (mode == SimFlashMode::kBoot) {
        answering.deviceId = Options(settings).bootId;
        answering.version = Options(settings).bootVersion;
        // The older KEL boot code gives its version as raw digits and a letter number.
        if ((*settings.deviceId >> 16) == 0)
            answering.encoding = SimEncoding::kRaw;
    }
    answering.updateMode = mode == SimFlashMode::kBoot;
    return SimEncodeIdentityReply(answering);
}

// True also promises at least 7 bytes, which lets Handle and HandleKel read bytes 4 to 6 without a
// further length test.
bool IsMakerMessage(std::span<const u8> message)
{
    return message.size() >= 7 &&
           std::equal(std::begin(kSimMakerMidiId), std::end(kSimMakerMidiId), message.begin() + 1);
}

bool WriteFile(const std::string& path, const std::string& text, std::string& error)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), std::streamsize(text.size()));
    // Closing before the test flushes the stream, so a write that fails only at the flush is
    // reported too.
    file.close();
    if (!file)
        error = path + ": cannot be written";
    return bool(file);
}

// The memories and the mode a dump folder holds; fails the element when it
// cannot be read or holds more than the memory.
void ReadResumed(SimElementReader& element, const std::string& folder, SimFlashOptions& options)
{
    const auto fail = [&](const std::string& reason) {
        element.Fail("\"resume\" of <midi> cannot be used: \"" + folder + "\": " + reason);
    };
    std::vector<u8> images[2];
    std::string error;
    for (const SimFlashMode mode : {SimFlashMode::kNormal, SimFlashMode::kBoot}) {
        const std::string name = std::string("memory-") + SimFlashModeName(mode) + ".bin";
        // Index 0 is the normal memory and 1 the boot memory; the moves at the end rely on this
        // order.
        std::vector<u8>& image = images[int(mode == SimFlashMode::kBoot)];
        // The limit is one byte above the memory size, so that a file just too large can still be
        // read and then refused by the size test with its own message.
        if (!SimReadFileBytes(folder + "/" + name, options.memorySize + size_t(1), image, error))
            fail(name + ": " + error);
        if (image.size() > options.memorySize)
            fail(name + " holds more than the memory size, " + std::to_string(options.memorySize) + " bytes");
    }
    std::vector<u8> manifest;
    if (!SimReadFileBytes(folder + "/manifest.json", kMaxManifestBytes, manifest, error))
        fail("manifest.json: " + error);
    const std::string text(manifest.begin(), manifest.end());
    // A plain text search, not a JSON parser: the manifest must have the key, the colon and the
    // single space just as Manifest writes them.
    const bool boot = text.find(kFinalModeBoot) != std::string::npos;
    if (!boot && text.find(kFinalModeNormal) == std::string::npos)
        fail("manifest.json names no final mode");
    // The two memories resume from separate files, unlike a "memory" setting, which gives both the
    // same contents.
    options.initialMemory = std::make_shared<std::vector<u8>>(std::move(images[0]));
    options.initialBootMemory = std::make_shared<std::vector<u8>>(std::move(images[1]));
    options.startsInBootCode = boot;
}

// A TesselLive's patches: the patch-banks file, else patches.bin of the
// dump folder resumed from when it has one.
void ReadPatchBanks(SimElementReader& element, SimFlashOptions& options)
{
    std::optional<std::string> path = element.Text("patch-banks");
    const std::optional<std::string> resumed = element.Text("resume");
    struct stat info {};
    // A dump without patches.bin is no error: the path stays empty and options.patchBanks is not
    // set here. An explicit "patch-banks" wins over the folder's file.
    if (!path && resumed && ::stat((*resumed + "/" + kPatchesFile).c_str(), &info) == 0)
        path = *resumed + "/" + kPatchesFile;
    if (!path)
        return;
    auto banks = std::make_shared<std::vector<u8>>();
    std::string error;
    if (!SimReadFileBytes(*path, kSimFloorBanksBytes + 1, *banks, error))
        element.Fail("\"patch-banks\" of <midi> cannot be read: \"" + *path + "\": " + error);
    else if (banks->size() != kSimFloorBanksBytes)
        element.Fail("\"patch-banks\" of <midi> does not hold " + std::to_string(kSimFloorBanksBytes) + " bytes: \"" +
                     *path + "\"");
    options.patchBanks = std::move(banks);
}

}  // namespace

std::string SimFlashOptions::Describe() const
{
    char id[16];
    std::snprintf(id, sizeof id, "0x%06X", unsigned(bootId));
    return std::string(", boot code ") + id + " " + SimFormatVersion(bootVersion) + ", reboot " +
           std::to_string(rebootMs) + " ms, memory " + std::to_string(memorySize) + " bytes";
}

// Reads and checks the settings in an order that matters: the memory size bounds the files of
// "memory" and "resume", and "resume" overrides the start mode taken from the common settings. The
// result is shared as read-only options.
std::shared_ptr<const SimModelOptions> SimFlashOptions::Read(SimElementReader& element, const SimMidiEntry& common)
{
    SimIdentityModel::CheckSettings(element, common);
    // Bits 16 and up of a device id are its family, and family 0 marks the older KEL devices. They
    // have boot defaults of their own; other devices default to their normal id and version.
    const bool kel = (*common.deviceId >> 16) == 0;
    auto options = std::make_shared<SimFlashOptions>();
    options->bootId = element.Number("boot-id", kel ? kKelBootId : *common.deviceId, 0, 0x7FFFFF);
    // The boot code may have another model number but not another family, because Handle compares
    // messages with the family in both modes.
    if ((options->bootId >> 16) != (*common.deviceId >> 16) || !SimIdentityCarries(options->bootId))
        element.Fail("\"boot-id\" of <midi> is not a device id of the device's family");
    options->bootVersion = element.Version("boot-version").value_or(kel ? kKelBootVersion : *common.version);
    const std::string modeReply = element.Text("mode-reply", "none");
    if (modeReply != "none" && modeReply != "status")
        element.Fail("\"mode-reply\" of <midi> is not none or status: \"" + modeReply + "\"");
    options->modeReply = modeReply == "status";
    options->rebootMs = element.Number("reboot-ms", kDefaultRebootMs, 0, 600000);
    options->memorySize = element.Number("memory-size", kDefaultMemorySize, 1, kMaxMemorySize);
    auto initial = std::make_shared<std::vector<u8>>();
    if (const std::optional<std::string> path = element.Text("memory")) {
        std::string error;
        if (path->empty() || !SimReadFileBytes(*path, options->memorySize + size_t(1), *initial, error))
            element.Fail("\"memory\" of <midi> cannot be read: \"" + *path + "\": " + error);
        if (initial->size() > options->memorySize)
            element.Fail("\"memory\" of <midi> holds more than the memory size, " +
                         std::to_string(options->memorySize) + " bytes");
    }
    // Both modes start from one shared vector. If "memory" is not given it is empty.
    options->initialMemory = initial;
    options->initialBootMemory = std::move(initial);
    options->startsInBootCode = common.updateMode;
    if (const std::optional<std::string> folder = element.Text("resume")) {
        if (element.Text("memory"))
            element.Fail("\"resume\" and \"memory\" of <midi> exclude each other");
        // Replaces both initial memories and the start mode set just above, so it has to come
        // after them.
        ReadResumed(element, *folder, *options);
    }
    if ((*common.deviceId >> 16) == kTesselLiveFamily)
        ReadPatchBanks(element, *options);
    // The image is only a reference to compare the memory with; it is not loaded into the device.
    if (const std::optional<std::string> path = element.Path("image")) {
        auto image = std::make_shared<SimFlashOptions::Image>();
        const std::string error = ReadImage(*path, *common.deviceId, *image);
        if (!error.empty())
            element.Fail("\"image\" of <midi> cannot be used: \"" + *path + "\": " + error);
        options->image = std::move(image);
    }
    options->dumpFolder = element.Text("dump", "");
    // Leaving "dump" out means no dump, which is stored as an empty folder name, so a name given
    // as empty must be refused here.
    if (element.Text("dump") && options->dumpFolder.empty())
        element.Fail("\"dump\" of <midi> is empty");
    return options;
}

// The replies are built once, normal first and boot second, and picked by mode later. The
// initialisers of mode and memory read options, so that member has to be declared ahead of both.
SimMidiFlashDevice::SimMidiFlashDevice(const SimMidiEntry& settingsIn, SimFaultSwitches& faultsIn)
    : settings(settingsIn),
      options(Options(settingsIn)),
      faults(faultsIn),
      replies{IdentityReply(settingsIn, SimFlashMode::kNormal), IdentityReply(settingsIn, SimFlashMode::kBoot)},
      mode(options.startsInBootCode ? SimFlashMode::kBoot : SimFlashMode::kNormal),
      memory(options.memorySize, *options.initialMemory, *options.initialBootMemory)
{
    // A message decodes to at most 127 bytes, so this one buffer serves each data message without
    // growing.
    decoded.reserve(kMaxDataBytes);
    // patchBanks exists on a TesselLive only; Handle and WriteDump test the pointer instead of the
    // family.
    if (IsTesselLive())
        patchBanks = std::make_unique<SimFloorPatchBanks>(options.patchBanks.get());
}

bool SimMidiFlashDevice::Start(SimModelContext& contextIn, std::string&)
{
    // Until this is set there is nothing to unplug or to log to, which is why WorldStopped tests
    // for null.
    context = &contextIn;
    return true;
}

bool SimMidiFlashDevice::Rebooting() const
{
    // An end time of 0 means no reboot has happened yet. The time is not reset afterwards; the
    // clock simply passes it, and with a reboot time of 0 ms the device hears again at once.
    return rebootEndsMs != 0 && QvClock::NowMs() < rebootEndsMs;
}

u32 SimMidiFlashDevice::CurrentId() const
{
    // Messages sent before and after a mode change can carry different model bytes, as the boot id
    // may differ from the normal one.
    return mode == SimFlashMode::kBoot ? options.bootId : settings.deviceId.value_or(0);
}

bool SimMidiFlashDevice::IsTessel4() const
{
    const u32 id = settings.deviceId.value_or(0);
    // Takes in models 0 and 1 of the family: 0x120001 passes, 0x120002 does not.
    return Family() == kTessel4Family && (id & 0xFFFF) <= 1;
}

// A Tessel IV answers no data message of its normal operation, stored or not.
bool SimMidiFlashDevice::AnswersData() const
{
    return !(IsTessel4() && mode == SimFlashMode::kNormal);
}

bool SimMidiFlashDevice::IsGS70() const
{
    return Family() == kGS70Family;
}

bool SimMidiFlashDevice::IsPdx() const
{
    return Family() == kPdxFamily;
}

bool SimMidiFlashDevice::IsTesselLive() const
{
    return Family() == kTesselLiveFamily;
}

// The statuses with which the device keeps what it received.
bool SimMidiFlashDevice::Stores(u8 status) const
{
    // HandleData stores the bytes only on these statuses, and HandleEnd reboots only on them.
    // Status 6 counts for a TesselLive alone.
    return status == 0 || status == 7 || (status == 6 && IsTesselLive());
}

// Bytes that arrive during a reboot go into lostBytes only, not into the log's byte count. The
// others are counted before assembly, so bytes that never form a message are included.
void SimMidiFlashDevice::Receive(std::span<const u8> bytes, SimModelLink& link)
{
    if (Rebooting()) {
        lostBytes += bytes.size();
        return;
    }
    events.CountBytes(SimFlashDirection::kIn, bytes.size());
    assembler.Feed(bytes, [&](std::span<const u8> message) {
        // A message that made the device reboot ends what it hears.
        if (!Rebooting())
            Handle(message, link);
    });
    // A reboot forgets a message half received; the assembler is not replaced while it runs.
    if (rebooted) {
        rebooted = false;
        assembler = SimSysExAssembler();
    }
}

// Tests run from the most general message to the most specific: inquiry, boot request, maker,
// handshake, family, command. Whatever matches nothing is logged as unknown and gets no answer.
void SimMidiFlashDevice::Handle(std::span<const u8> message, SimModelLink& link)
{
    if (message.size() == 6 && message[1] == 0x7E && message[3] == 0x06 && message[4] == 0x01 &&
        (message[2] == settings.channel || message[2] == kAllChannels)) {
        // The counted fault is used up by an inquiry addressed to this device, not by other
        // traffic.
        const bool silent = faults.TakeCounted(kSimFaultSilent);
        LogIn(message, "identity-inquiry", silent ? ",\"answered\":false" : "");
        // Must come before the reply is picked, because it replaces the normal one once the memory
        // holds the image. The call is needed for that effect, not for its result.
        if (mode == SimFlashMode::kNormal)
            static_cast<void>(NormalVersion());
        if (!silent)
            Send(replies[int(mode == SimFlashMode::kBoot)], settings.replyDelayMs, "identity-reply", {}, link);
        return;
    }
    // This request has only 5 bytes, so the maker test below would turn it away as unknown.
    if (IsTessel4() && std::equal(message.begin(), message.end(), std::begin(kBootRequest), std::end(kBootRequest))) {
        LogIn(message, "boot-request");
        Reboot(SimFlashMode::kBoot);
        return;
    }
    if (!IsMakerMessage(message)) {
        LogIn(message, "unknown");
        return;
    }
    if (IsKel()) {
        HandleKel(message, link);
        return;
    }
    // The handshake has a family byte of its own, so it is recognised before the family is
    // compared; otherwise devices of other families would log it as unknown. It is not answered.
    if (message[4] == kHandshakeFamily && message[6] == kHandshakeCommand && message.size() == 9) {
        LogIn(message, "handshake", SimEventField("model", message[5]) + SimEventField("value", message[7]));
        return;
    }
    if (message[4] != Family()) {
        LogIn(message, "unknown");
        return;
    }
    // A mode message counts only at exactly 10 bytes, which lets HandleMode read byte 8 unchecked.
    // The patch commands have no such test here, so their handlers check the length themselves.
    if (message[6] == kDataCommand)
        HandleData(message, link);
    else if (message[6] == kModeCommand && message.size() == 10)
        HandleMode(message, link);
    else if (patchBanks && message[6] == kPatchRequestCommand)
        HandlePatchRequest(message, link);
    else if (patchBanks && message[6] == kPatchCommand)
        HandlePatch(message, link);
    else
        LogIn(message, "unknown");
}

// Without a model byte the command sits at byte 5 instead of 6. A mode message is logged as
// ignored and changes nothing.
void SimMidiFlashDevice::HandleKel(std::span<const u8> message, SimModelLink& link)
{
    if (message[4] != kKelForm)
        LogIn(message, "unknown");
    else if (message[5] == kDataCommand)
        HandleData(message, link);
    else if (message[5] == kModeCommand)
        LogIn(message, "mode", ",\"ignored\":true");
    else
        LogIn(message, "unknown");
}

void SimMidiFlashDevice::HandleMode(std::span<const u8> message, SimModelLink& link)
{
    const u8 to = message[8];
    const bool ends = to == kEndOfUpdate && IsTesselLive();
    // The silencing fault ignores a mode message of whatever value, the end of an update included.
    const bool ignored =
        faults.Value(kSimFaultFlashModeSilent).has_value() || (to != kEnterBootCode && to != kLeaveBootCode && !ends);
    LogIn(message, "mode", SimEventField("to", to) + (ignored ? ",\"ignored\":true" : ""));
    if (ignored)
        return;
    if (ends) {
        HandleEnd(link);
        return;
    }
    // The reply goes out before the reboot, since it carries the id of the mode being left.
    if (options.modeReply)
        Reply(0, link);
    Reboot(to == kEnterBootCode ? SimFlashMode::kBoot : SimFlashMode::kNormal);
    // Only this family also leaves the bus; for the others the reboot just makes the device deaf
    // for a while.
    if (IsPdx())
        LeaveBus();
}

// Ends an update on a TesselLive: the status is 0 unless a fault sets another. A status that does
// not store leaves the device in its mode, so the update can be ended again.
void SimMidiFlashDevice::HandleEnd(SimModelLink& link)
{
    const u8 status = u8(faults.Value(kSimFaultFlashEndStatus).value_or(0));
    // This fault holds back the reply only; the reboot below still takes place.
    if (!faults.Value(kSimFaultFlashEndSilent))
        Reply(status, link);
    if (Stores(status))
        Reboot(SimFlashMode::kNormal);
}

void SimMidiFlashDevice::HandlePatchRequest(std::span<const u8> message, SimModelLink& link)
{
    // Bytes 8 to 10 are the bank's high and low byte and the number. They are read only when the
    // length is right.
    const bool formed = message.size() == kPatchRequestBytes;
    const std::optional<size_t> slot =
        formed ? SimFloorPatchBanks::Slot(message[8], message[9], message[10]) : std::nullopt;
    std::string fields =
        formed ? SimEventField("bank", u32(message[8]) << 8 | message[9]) + SimEventField("number", message[10])
               : std::string(",\"malformed\":true");
    // Patches live in normal operation only.
    if (!slot || mode != SimFlashMode::kNormal) {
        LogIn(message, "patch-request", fields + ",\"answered\":false");
        return;
    }
    const u32 bank = u32(message[8]) << 8 | message[9];
    // The bank fault is tested first, so a request to a silent bank does not use up one of the
    // counted drops.
    if (faults.Value(kSimFaultPatchBankSilent) == bank || faults.TakeCounted(kSimFaultPatchDrop)) {
        LogIn(message, "patch-request", fields + ",\"answered\":false");
        return;
    }
    LogIn(message, "patch-request", fields);
    // The request's own model byte is handed on for the reply, not the model of this device's id.
    std::vector<u8> reply = patchBanks->PatchMessage(*slot, message[5]);
    if (faults.TakeCounted(kSimFaultPatchBadChecksum)) {
        // The first byte of the checksum's group: its stored low byte changes.
        reply[kPatchAtOfChecksum] ^= 0x01;
        fields += ",\"bad_checksum\":true";
    }
    Send(std::move(reply), settings.replyDelayMs, "patch", fields, link);
}

void SimMidiFlashDevice::HandlePatch(std::span<const u8> message, SimModelLink& link)
{
    // Counts from 1 and includes refused patches; the faults that name a patch compare with this
    // number.
    const u64 number = ++patchesIn;
    std::optional<size_t> slot;
    if (message.size() > 10)
        slot = SimFloorPatchBanks::Slot(message[8], message[9], message[10]);
    std::string fields = SimEventField("count", number);
    if (message.size() > 10)
        fields += SimEventField("bank", u32(message[8]) << 8 | message[9]) + SimEventField("number", message[10]);
    const char* refused = nullptr;
    // The order matters: patch holds this message's bytes only once Decode has succeeded, so the
    // checksum comes last. Bytes 158 and 159 hold it low byte first: 0x34, 0x12 is 0x1234.
    if (mode != SimFlashMode::kNormal)
        refused = "mode";
    else if (!slot || !SimFloorPatchBanks::Decode(message, patch))
        refused = "malformed";
    else if (SimFloorPatchBanks::Checksum(patch) != u16(patch[158] | patch[159] << 8))
        refused = "checksum";
    if (refused) {
        LogIn(message, "patch", fields + ",\"refused\":\"" + refused + "\"");
        return;
    }
    // Tested before Store, so the patch that sets off the reboot is neither kept nor acknowledged.
    if (faults.Value(kSimFaultPatchRebootAfter) == number) {
        faults.Clear(kSimFaultPatchRebootAfter);
        LogIn(message, "patch", fields + ",\"rebooted\":true");
        Reboot(SimFlashMode::kNormal);
        return;
    }
    patchBanks->Store(*slot, patch);
    const bool silent = faults.TakeCounted(kSimFaultPatchNoAck);
    LogIn(message, "patch", fields + (silent ? ",\"acknowledged\":false" : ""));
    if (!silent) {
        const u32 id = CurrentId();
        Send({0xF0, kSimMakerMidiId[0], kSimMakerMidiId[1], kSimMakerMidiId[2], u8(id >> 16), u8(id & 0x7F),
              kPatchAckCommand, 0x00, 0xF7},
             settings.replyDelayMs, "patch-ack", {}, link);
    }
    // Comes after the acknowledgement: the sender has been told all is well, and only reading the
    // patch back shows the changed bit.
    if (faults.Value(kSimFaultPatchFlip) == number) {
        faults.Clear(kSimFaultPatchFlip);
        patchBanks->FlipBit(*slot);
    }
    // Unplugging is last, so the patch is stored and its acknowledgement handed to the link
    // beforehand.
    if (faults.Value(kSimFaultPatchUnplugAfter) == number) {
        faults.Clear(kSimFaultPatchUnplugAfter);
        events.Note("unplug", mode);
        context->Unplug();
    }
}

// Three outcomes: the ports stay and nothing happens, they go for good as if unplugged, or they
// are away for the reboot time. If both faults are set, staying wins.
void SimMidiFlashDevice::LeaveBus()
{
    if (faults.Value(kSimFaultFlashPortsStay))
        return;
    if (faults.Value(kSimFaultFlashPortsGone)) {
        events.Note("ports-gone", mode);
        context->Unplug();
        return;
    }
    events.Note("ports-away", mode, SimEventField("down_ms", options.rebootMs));
    context->Reboot(options.rebootMs);
}

// One data message goes through reboot fault, loss fault, checks, status, log, store and reply, in
// that order. The number counts from 1 and includes messages that are lost or refused.
void SimMidiFlashDevice::HandleData(std::span<const u8> message, SimModelLink& link)
{
    const u64 number = ++dataMessages;
    const std::string counted = SimEventField("number", number) + (IsKel() ? "" : SimEventField("model", message[5]));
    if (faults.Value(kSimFaultFlashRebootAfter) == number) {
        faults.Clear(kSimFaultFlashRebootAfter);
        LogIn(message, "data", counted + ",\"rebooted\":true");
        // Reboots into the mode it is already in, with the message neither stored nor answered.
        Reboot(mode);
        return;
    }
    if (faults.TakeCounted(kSimFaultFlashDataSilent)) {
        LogIn(message, "data", counted + ",\"lost\":true");
        return;
    }
    u32 address = 0;
    const char* refused = nullptr;
    if (!Decode(message, address))
        refused = "malformed";
    else if (IsGS70() && message[5] != u8(settings.deviceId.value_or(0) & 0x7F))
        refused = "model";
    else if (address > memory.Size() || decoded.size() > memory.Size() - address)
        refused = "range";
    if (refused) {
        LogIn(message, "data", counted + ",\"refused\":\"" + refused + "\"");
        // A refused message gets this status without ScriptedStatus being asked, so it uses up no
        // scripted one.
        if (AnswersData())
            Reply(kStatusRefused, link);
        return;
    }
    const u8 status = ScriptedStatus();
    const bool stores = Stores(status);
    // A message that is not stored has nothing to flip, so the fault stays set in that case.
    const bool flips = stores && faults.Value(kSimFaultFlashFlip) == number;
    LogIn(message, "data",
          counted + SimEventField("address", address) + SimEventField("count", decoded.size()) + (stores ? "" : ",\"stored\":false") +
              (flips ? ",\"flipped\":true" : ""));
    if (stores)
        static_cast<void>(memory.Store(mode, address, decoded));  // the range was checked above
    if (AnswersData())
        Reply(status, link);
    // The reply has already reported success when the bit changes, so the sender can find the
    // damage only by other means.
    if (flips) {
        faults.Clear(kSimFaultFlashFlip);
        memory.FlipBit(mode, address);
    }
    if (faults.Value(kSimFaultFlashUnplugAfter) == number) {
        faults.Clear(kSimFaultFlashUnplugAfter);
        events.Note("unplug", mode);
        context->Unplug();
    }
}

u8 SimMidiFlashDevice::ScriptedStatus()
{
    const std::optional<u32> status = faults.Value(kSimFaultFlashStatus);
    if (status && faults.TakeCounted(kSimFaultFlashStatusCount) && !faults.Value(kSimFaultFlashStatusCount))
        faults.Clear(kSimFaultFlashStatus);  // the last one the count allowed
    // The status was copied before Clear, so the message that uses up the count still gets it.
    // With no fault set the status is 0.
    return u8(status.value_or(0));
}

// Leaves the bytes in the member decoded, where they are valid until the next data message.
bool SimMidiFlashDevice::Decode(std::span<const u8> message, u32& address)
{
    return DecodeData(message, IsKel(), address, decoded);
}

// Finds out whether the device now holds the configured image and so reports the image's version.
// It is checked when asked for, by comparing the runs with the memories. Once true it stays true,
// even if later data overwrites the image.
SimVersion SimMidiFlashDevice::NormalVersion()
{
    if (!tookImage && options.image) {
        const auto holds = [&](SimFlashMode each, u32 address, const std::vector<u8>& bytes) {
            const std::vector<u8>& image = memory.Image(each);
            // The range is tested first, since an iterator past the image's end must not be
            // formed.
            return address <= image.size() && bytes.size() <= image.size() - address &&
                   std::equal(bytes.begin(), bytes.end(), image.begin() + address);
        };
        // Each run may be in either memory, so an image sent partly in boot code and partly in
        // normal operation counts too.
        tookImage = std::all_of(options.image->runs.begin(), options.image->runs.end(), [&](const auto& run) {
            return holds(SimFlashMode::kNormal, run.first, run.second) ||
                   holds(SimFlashMode::kBoot, run.first, run.second);
        });
        if (tookImage) {
            SimMidiEntry answering = settings;
            answering.version = options.image->version;
            answering.updateMode = false;
            // Only the normal reply changes; the boot code keeps its own version.
            replies[0] = SimEncodeIdentityReply(answering);
            events.Note("took-image", mode, ",\"version\":\"" + SimFormatVersion(options.image->version) + "\"");
        }
    }
    return tookImage ? options.image->version : settings.version.value_or(SimVersion{});
}

// Builds the status message for the current mode. The usual form has a 0 before the status, the
// older KEL form has it after.
void SimMidiFlashDevice::Reply(u8 status, SimModelLink& link)
{
    const u32 id = CurrentId();
    std::vector<u8> reply = {0xF0, kSimMakerMidiId[0], kSimMakerMidiId[1], kSimMakerMidiId[2]};
    if (IsKel())
        reply.insert(reply.end(), {kKelForm, kStatusCommand, status, 0x00, 0xF7});
    else
        reply.insert(reply.end(), {u8(id >> 16), u8(id & 0x7F), kStatusCommand, 0x00, status, 0xF7});
    std::string fields = SimEventField("status", status);
    if (const std::optional<u32> corrupt = faults.Value(kSimFaultFlashCorruptByte)) {
        faults.Clear(kSimFaultFlashCorruptByte);
        // The clamp spares F0 and F7, so the message still has its frame: in the 10-byte form a
        // value of 50 becomes index 8, the status byte. The fault works once.
        const size_t at = std::clamp<size_t>(*corrupt, 1, reply.size() - 2);
        reply[at] ^= 0x01;
        fields += SimEventField("corrupted", at);
    }
    // Unlike the corrupting fault, the added delay is not cleared here and holds for later replies
    // as long as it is set.
    Send(std::move(reply), settings.replyDelayMs + faults.Value(kSimFaultFlashLateMs).value_or(0), "status", fields,
         link);
}

// All answers pass through here, so the log's counts agree with what the link was given. The size
// is used before the bytes are moved away, and the current mode is logged, so callers send before
// they reboot.
void SimMidiFlashDevice::Send(std::vector<u8> bytes, u32 delayMs, const char* op, const std::string& fields,
                              SimModelLink& link)
{
    events.CountBytes(SimFlashDirection::kOut, bytes.size());
    events.Add(SimFlashDirection::kOut, bytes.size(), op, mode, fields);
    link.Answer(std::move(bytes), delayMs);
}

// Logs under the current mode, so it must be called before a handler reboots into another one.
void SimMidiFlashDevice::LogIn(std::span<const u8> message, const char* op, const std::string& fields)
{
    events.Add(SimFlashDirection::kIn, message.size(), op, mode, fields);
}

// Only notes the change and sets the time until which the device is deaf; the memories stay as
// they are. The flag makes Receive drop the assembler after its Feed has returned.
void SimMidiFlashDevice::Reboot(SimFlashMode into)
{
    events.Note("reboot", into, SimEventField("down_ms", options.rebootMs));
    mode = into;
    rebootEndsMs = QvClock::NowMs() + options.rebootMs;
    rebooted = true;
}

void SimMidiFlashDevice::Unplugged()
{
    // The flash and the mode stay; a message half received is gone.
    assembler = SimSysExAssembler();
}

void SimMidiFlashDevice::WorldStopped()
{
    if (options.dumpFolder.empty())
        return;
    std::string error;
    if (!WriteDump(error)) {
        const std::string line = "flash dump not written: " + error;
        if (context != nullptr)
            context->Log(line);
        _Trace((line + "\n").c_str(), 2);
    }
}

bool SimMidiFlashDevice::WriteDump(std::string& error)
{
    static_cast<void>(NormalVersion());  // its event goes into the log written below
    const std::string& folder = options.dumpFolder;
    // An existing folder is fine and its files are overwritten. Only the last level is created, so
    // the parent must exist.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    for (const SimFlashMode each : {SimFlashMode::kNormal, SimFlashMode::kBoot}) {
        const std::vector<u8>& image = memory.Image(each);
        // These names have to match the ones ReadResumed builds, or the dump cannot be resumed
        // from.
        if (!WriteFile(folder + "/memory-" + SimFlashModeName(each) + ".bin", std::string(image.begin(), image.end()),
                       error))
            return false;
    }
    if (patchBanks && !WriteFile(folder + "/" + kPatchesFile,
                                 std::string(patchBanks->Bytes().begin(), patchBanks->Bytes().end()), error))
        return false;
    // The manifest comes last, so it is not written when one of the other files fails.
    return events.Write(folder + "/events.jsonl", error) && WriteFile(folder + "/manifest.json", Manifest(), error);
}

// Not a const method, because asking for the normal version may add an event and change the stored
// reply.
std::string SimMidiFlashDevice::Manifest()
{
    const auto ranges = [&](SimFlashMode each) {
        std::string text = "[";
        for (const auto& [start, end] : memory.Written(each))
            text += std::string(text.size() > 1 ? ", " : "") + "[" + std::to_string(start) + ", " +
                    std::to_string(end - start) + "]";
        return text + "]";
    };
    const SimVersion version = mode == SimFlashMode::kBoot ? options.bootVersion : NormalVersion();
    std::string text = "{\n";
    text += "  \"device_id\": " + std::to_string(settings.deviceId.value_or(0)) + ",\n";
    // ReadResumed searches for this text literally, so its spacing must stay in step with the two
    // kFinalMode constants.
    text += "  \"final_mode\": \"" + std::string(SimFlashModeName(mode)) + "\",\n";
    text += "  \"final_version\": \"" + SimFormatVersion(version) + "\",\n";
    text += "  \"final_id\": " + std::to_string(CurrentId()) + ",\n";
    text += "  \"memory_size\": " + std::to_string(memory.Size()) + ",\n";
    text += "  \"bytes_in\": " + std::to_string(events.Bytes(SimFlashDirection::kIn)) + ",\n";
    text += "  \"bytes_out\": " + std::to_string(events.Bytes(SimFlashDirection::kOut)) + ",\n";
    text += "  \"messages_in\": " + std::to_string(events.Messages(SimFlashDirection::kIn)) + ",\n";
    text += "  \"messages_out\": " + std::to_string(events.Messages(SimFlashDirection::kOut)) + ",\n";
    text += "  \"bytes_lost_rebooting\": " + std::to_string(lostBytes) + ",\n";
    text += "  \"events_dropped\": " + std::to_string(events.Dropped()) + ",\n";
    text += "  \"written\": {\"boot\": " + ranges(SimFlashMode::kBoot) +
            ", \"normal\": " + ranges(SimFlashMode::kNormal) + "},\n";
    text += "  \"files\": {\"boot\": \"memory-boot.bin\", \"normal\": \"memory-normal.bin\", "
            "\"events\": \"events.jsonl\"}\n";
    return text + "}\n";
}
