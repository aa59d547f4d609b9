// The "lyrant-guitar" model: the modelling guitar. It answers identity
// inquiries as the "identity" model does and answers its brand query
//   F0 00 3F 2A 07 05 18 00 00 F7
// with F0 00 3F 2A 07 05 18 brand F7, brand from the attribute "brand"
// (0 to 127, default 5), or with the bytes of "brand-reply" when given (for
// malformed replies). The fault "silent" leaves brand queries unanswered
// as it does inquiries (a count is used up by either).
//
// Its update side takes the bytes as a stream, since a segment is one long
// SysEx message sent in pieces (after F0 00 3F 2A 07):
//   00 60 n×6 …        code, older form: nibbles low first, words of 3 bytes
//                      (n = words + 1), then the 24-bit word sum as 6
//                      nibbles, then F7
//   00 6F 02 …         boot code: nibbles high first, then the 8-bit sum
//                      (high, low nibble), then F7
//   00 62 … F7         user tones, older form: nibbles low first, no sum
//   00 67 … F7         factory tones, older form
//   05 t L×6 C×6 01    compressed segment (t 5D code, 62 user, 67 factory)
//                      of L bytes: packed chunks, each answered, then the
//                      byte sum as 6 nibbles and F7, answered
//   00 63 F7, 00 68 F7 erase the user or factory tones (answered)
//   00 63 s F7         erase flash sector s (answered); sectors 64 to 127
//                      hold the user tones, 4 KiB each
//   00 1D name×18 F7, 00 61 loc F7   a tone name, stored at loc (answered)
//   05 64 F7           alt-tone presets follow; logged
// and to the devices on its path 03 0F v F7 (pass-through) and 03 23 v F7
// (large buffers), recorded. Replies are F0 00 3F 2A 07 model r F7 with r
// 7F taken, 6E send the chunk again (rolled back), 72 sum mismatch. Code,
// boot code and compressed segments erase their area when they open; the
// older tone segments are written over what the tone erase left (a write
// ANDs into flash, so one without its erase shows). A segment is stored
// when its tail is taken (the fault ly-flip then flips one stored bit, as
// worn flash would). Program changes are logged.
//
// Settings beside the identity ones: erase-ms (default 20), reboot-ms
// (default 1000) and dump (the folder written when the world stops:
// manifest.json, code.bin, boot.bin, user.bin, factory.bin, names.txt,
// events.jsonl). Made by the world and called on its MIDI server thread;
// WorldStopped runs on the stopping thread after that thread has ended.
#pragma once

#include "SimFlashEventLog.h"
#include "SimIdentityModel.h"
#include "SimLyrantChunkDecoder.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// Fault kinds of the guitar's update side, registered in SimFaultRegistry;
// counted kinds apply to the next k events (0: to every one).
inline constexpr char kSimFaultLySilent[] = "ly-silent";       // count: replies not given (a chunk is lost)
inline constexpr char kSimFaultLyResend[] = "ly-resend";       // count: chunks answered 6E
inline constexpr char kSimFaultLyBadChunk[] = "ly-bad-chunk";  // chunk k of the segment answered 72
inline constexpr char kSimFaultLyCorrupt[] = "ly-corrupt";     // data byte k of a segment arrives with bit 0 flipped
inline constexpr char kSimFaultLyRebootAfter[] = "ly-reboot-after";  // after data byte k of a segment: reboot
inline constexpr char kSimFaultLyUnplugAfter[] = "ly-unplug-after";  // after data byte k of a segment: unplug
inline constexpr char kSimFaultLyFlip[] = "ly-flip";  // byte k of the next stored segment flips bit 0 once taken

struct SimLyrantGuitarOptions : SimModelOptions {
    static constexpr u32 kDefaultBrand = 5;

    u32 brand = kDefaultBrand;
    std::optional<std::vector<u8>> brandReply;
    u32 eraseMs = 20;
    u32 rebootMs = 1000;
    std::string dumpFolder;  // empty: no dump
    std::string Describe() const override;

    // Reads brand and brand-reply and the update settings, and checks the
    // common settings as the "identity" model does.
    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element, const SimMidiEntry& common);
};

class SimLyrantGuitarModel : public SimIdentityModel {
public:
    static constexpr u32 kCodeSize = 0x100000;
    static constexpr u32 kBootSize = 0x10000;
    static constexpr u32 kToneSize = 0x40000;
    static constexpr u32 kSectorSize = 0x1000;
    static constexpr u32 kFirstToneSector = 64;
    static constexpr u8 kBefore = 0x5A;  // the areas' content before any update

    SimLyrantGuitarModel(const SimMidiEntry& settings, SimFaultSwitches& faults);

    [[nodiscard]] bool Start(SimModelContext& context, std::string& error) override;
    void Receive(std::span<const u8> bytes, SimModelLink& link) override;
    void Unplugged() override;
    void WorldStopped() override;

protected:
    void OtherMessage(std::span<const u8> message, SimModelLink& link) override;

private:
    enum class Stream { kIdle, kHeader, kOlder, kCompressed, kTail };
    enum class Area { kCode, kBoot, kUser, kFactory };

    void HeaderByte(u8 byte, SimModelLink& link);
    // Opens a segment when the header is one of the open messages.
    void CheckOpen();
    void Open(Area area, bool compressed, u32 length, const char* op);
    void OlderEnd(SimModelLink& link);
    void CompressedByte(u8 byte, SimModelLink& link);
    void TailEnd(SimModelLink& link);
    // A data byte of a segment, with the link faults applied; false when the device went away.
    bool DataFaults(u8& byte);
    void Abort(const char* why);
    void Store(Area area, const std::vector<u8>& bytes);
    void Reply(u8 command, SimModelLink& link, u32 delayMs = 0);
    std::vector<u8>& Memory(Area area);
    std::string Manifest() const;
    [[nodiscard]] bool WriteDump(std::string& error) const;

    const std::vector<u8> brandReply;
    const u32 replyDelayMs;
    const u8 model;
    const SimLyrantGuitarOptions options;
    const SimFlashMode mode;
    SimFaultSwitches& faults;
    SimModelContext* context = nullptr;

    Stream stream = Stream::kIdle;
    std::vector<u8> header;
    std::vector<u8> data;  // older form: the nibbles; the tail's nibbles
    Area area = Area::kCode;
    u32 declared = 0;  // older code: words + 1; compressed: the length
    u64 segmentBytes = 0;
    u64 chunkBytes = 0;  // bytes of the compressed chunk under way
    bool programPending = false;
    SimLyrantChunkDecoder decoder;

    std::vector<u8> code;
    std::vector<u8> boot;
    std::vector<u8> user;
    std::vector<u8> factory;
    std::map<Area, u32> written;  // the length of the last segment stored in each area
    std::map<u32, std::string> names;
    std::string pendingName;
    bool passThrough = false;
    bool largeBuffers = false;
    u64 segmentsStored = 0;
    u64 segmentsRefused = 0;
    u64 toneErases = 0;
    u64 sectorErases = 0;
    u64 largeBufferSwitches = 0;
    SimFlashEventLog events;
};
