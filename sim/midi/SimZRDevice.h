// The "zr-flash" model: an amp modeller of family 3 whose 512 KiB NOR flash
// is erased sector by sector and written word by word over SysEx while it
// is in its test mode, and which also keeps a tone memory that is read and
// written one tone dump at a time. Made by the world and called on its MIDI
// server thread; WorldStopped runs on the stopping thread after that thread
// has ended.
//
// Its messages (after F0 00 3F 2A; each ends with F7):
//   03 20               enter test mode, answered 03 22
//   03 6E n7 .. n0      set the word pointer to the 32-bit word address
//                       given one nibble a byte, most significant first
//   03 6C               erase the sector holding the pointer (to 0xFF),
//                       answered 03 50 after erase-ms
//   03 6D count w..     count (1 to 64) words of three bytes (bits 15-10,
//                       9-4, 3-0), stored big-endian at the pointer, which
//                       advances; storing ANDs into the old contents, as NOR
//                       flash does, so a write without an erase corrupts
//   03 73 hi lo 00 01   request the dump of tone hi << 7 | lo
//   03 71 model hi lo d dump of a tone: 160 data bytes; answered to a
//                       request within reply-delay-ms, staged when the host
//                       sends it
//   03 72               commit the staged tones, answered 03 50 after store-ms
// Flash messages outside test mode are logged as refused and change
// nothing. The identity inquiry is answered in every state.
//
// Settings on its <midi>: device-id (of family 3), version, channel,
// encoding, reply-delay-ms as for "identity"; memory (a file of the flash's
// initial content, at most 512 KiB, the rest 0xFF), sectors (the erase
// sectors as "start:length" pairs separated by commas, covering the flash;
// default the eleven sectors of the family's default memory map), tones (a
// file of the tone memory's initial content, 160 bytes a tone from tone 0,
// at most 0x12B tones; the rest zero), erase-ms (default 20), store-ms
// (default 50), reboot-ms (default 1000) and dump (the folder written when
// the world stops: manifest.json, flash.bin, tones.bin, events.jsonl).
#pragma once

#include "SimFaultSwitches.h"
#include "SimFlashEventLog.h"
#include "SimModel.h"
#include "SimScenario.h"
#include "SimSysExAssembler.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class SimElementReader;

// The model's fault kinds, registered in SimFaultRegistry; counted kinds
// apply to the next k events (0: to every one). Identity inquiries (the
// host's pings) go unanswered through the common fault "silent".
inline constexpr char kSimFaultZRTestModeSilent[] = "zr-testmode-silent";  // test mode entered, not acknowledged
inline constexpr char kSimFaultZREraseLost[] = "zr-erase-lost";            // count: erases neither done nor answered
// count: identity replies in test mode (the host's pings) with a bad byte
inline constexpr char kSimFaultZRPingCorrupt[] = "zr-ping-corrupt";
inline constexpr char kSimFaultZRDumpNumber[] = "zr-dump-number";          // count: dumps carry the next number
inline constexpr char kSimFaultZRStoreSilent[] = "zr-store-silent";        // store requests neither done nor answered
inline constexpr char kSimFaultZRRebootAfter[] = "zr-reboot-after";        // data message k lost, device reboots
inline constexpr char kSimFaultZRUnplugAfter[] = "zr-unplug-after";        // data message k stored, then unplugged
inline constexpr char kSimFaultZRFlip[] = "zr-flip";                       // data message k: a stored bit flips

struct SimZROptions : SimModelOptions {
    static constexpr u32 kFlashSize = 0x80000;
    static constexpr u32 kToneCount = 0x12B;
    static constexpr u32 kToneBytes = 160;

    struct Sector {
        u32 start = 0;
        u32 length = 0;
    };

    std::vector<u8> flash;  // kFlashSize bytes
    std::vector<u8> tones;  // kToneCount × kToneBytes bytes
    std::vector<Sector> sectors;
    u32 eraseMs = 20;
    u32 storeMs = 50;
    u32 rebootMs = 1000;
    std::string dumpFolder;  // empty: no dump

    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element, const SimMidiEntry& common);
};

class SimZRDevice : public SimModel {
public:
    SimZRDevice(const SimMidiEntry& settings, SimFaultSwitches& faults);

    [[nodiscard]] bool Start(SimModelContext& context, std::string& error) override;
    void Receive(std::span<const u8> bytes, SimModelLink& link) override;
    void Unplugged() override;
    void WorldStopped() override;

private:
    void Handle(std::span<const u8> message, SimModelLink& link);
    void HandleInquiry(std::span<const u8> message, SimModelLink& link);
    void HandleAddress(std::span<const u8> message);
    void HandleErase(std::span<const u8> message, SimModelLink& link);
    void HandleData(std::span<const u8> message);
    void HandleDumpRequest(std::span<const u8> message, SimModelLink& link);
    void HandleHostDump(std::span<const u8> message);
    void HandleStore(std::span<const u8> message, SimModelLink& link);
    // False, logging the message as refused, outside test mode.
    bool InTestMode(std::span<const u8> message, const char* op);
    void Send(std::vector<u8> bytes, u32 delayMs, const char* op, const std::string& fields, SimModelLink& link);
    void LogIn(std::span<const u8> message, const char* op, const std::string& fields = {});
    std::vector<u8> Reply(u8 command) const;
    [[nodiscard]] bool WriteDump(std::string& error) const;
    std::string Manifest() const;

    const SimMidiEntry& settings;
    const SimZROptions& options;
    SimFaultSwitches& faults;
    SimModelContext* context = nullptr;
    const std::vector<u8> identityReply;
    SimSysExAssembler assembler;
    bool testMode = false;
    u32 pointer = 0;  // byte address of the next word
    u64 dataMessages = 0;
    u64 wordsStored = 0;
    u64 erases = 0;
    u64 stores = 0;
    std::vector<u8> flash;
    std::vector<u8> tones;
    std::map<u32, std::vector<u8>> staged;  // tone number → its 160 bytes
    SimFlashEventLog events;
};
