// The "flash-family" model: a device of the maker's MIDI flash families that
// takes its firmware as data messages while it runs its boot code or its
// normal firmware, and keeps what it stored in each mode apart. It answers
// identity inquiries (in boot code with its boot id, boot version and the
// update-mode bit), answers each data message with a status reply, reboots
// on a mode message (or, as a Tessel IV, on its boot request) and is
// unreachable for its reboot time, records the foot-controller handshake,
// and keeps its memory and mode across unplug and replug, and from one world
// to the next through its dump folder. When the world stops it writes its
// dump folder. Made by the world, called on its MIDI
// server thread; WorldStopped runs on the stopping thread after that
// thread has ended.
//
// Its messages (M1 M2 M3 = 00 3F 2A; family and model from the device id):
//   data:      F0 M family model 60 a3 a2 a1 a0 n (2n nibbles, high first) F7,
//              "store these n (1 to 127) bytes at address a3..a0 (7 bits each)"
//   status:    F0 M family model 5E 00 status F7
//   mode:      F0 M family model 5D 00 mode F7 (1 boot code, 3 normal)
//   handshake: F0 M 11 model 09 value F7
// A data message is answered with status 0 and stored in the memory of the
// mode the device is in, or refused with status 4 (not stored) when its form
// is wrong, its bytes pass the memory's end, or, on a GS70 (family 0x15),
// byte 5 is not the device's model. A Tessel IV (0x120000, 0x120001) stores
// the data of its normal operation without answering, and refuses it silently.
//
// The older KEL devices (a device id of family 0: 0x300, 0x500, 0x600) speak
// an older form, without family and model:
//   data:      F0 M 01 60 a3 a2 a1 a0 n (2n nibbles) F7 (12 + 2n bytes)
//   status:    F0 M 01 5E status 00 F7 (9 bytes)
// They are put into their boot code by hand and take no mode message: one
// (F0 M 01 5D ...) is logged as "mode" and ignored. In boot code they answer
// the identity inquiry as 0x300 at 1.00b (letter byte 2, raw digits 1 0 0).
//
// Device kinds with more to them:
//   - a PDX (family 0x11) leaves the bus on mode 1 and mode 3: its port pair
//     is removed and added back under the same names after its reboot time
//     (its <platform-port> needs stays="false" for the pair to leave);
//   - a TesselLive (family 0x14) answers mode 0 (end of update) with status
//     0 and reboots into normal operation; its status 6 stores, as 0 and 7.
//     In normal operation it answers patch requests from its patch banks
//     and takes patches into them (SimFloorPatchBanks.h).
//
// Settings on its <midi>: device-id (with a family, or 0x300, 0x500, 0x600),
// version, encoding, channel, update-mode (starts in boot code) and
// reply-delay-ms as for every model; boot-id (the id answered in boot code,
// of the same family; default device-id, 0x300 for family 0), boot-version
// (default version, 1.00b for family 0), mode-reply ("none" or "status": a
// status reply to a mode message before the reboot; default none), reboot-ms
// (default 1000), memory-size (default 1 MiB, at most 16 MiB), memory (a
// file of initial content, both modes), resume (the dump folder of an
// earlier world: the device starts with the memories and in the mode that
// world left; not with memory) and dump (the folder written at the end:
// manifest.json, memory-boot.bin, memory-normal.bin, events.jsonl), and
// image (a flash image file, "QvFF" or "QvFL": once the device's memories
// hold every byte its data messages of the device's form carry, the device
// answers in normal operation with the image's version, as its new firmware
// would after its restart; a part of it, or a refused one, keeps the old
// version). Paths are taken as they stand (a relative one from the working
// folder). A TesselLive also takes patch-banks (a file of its patches, in
// the form SimFloorPatchBanks.h gives; resume takes patches.bin from the
// dump folder, and the dump writes it).
//
// Fault switches (<fault kind=...>), described below: flash-status,
// flash-status-count, flash-data-silent, flash-late-ms, flash-corrupt-byte,
// flash-reboot-after, flash-mode-silent, flash-flip, flash-unplug-after (in
// every form); flash-ports-stay and flash-ports-gone (PDX); flash-end-silent
// and flash-end-status (TesselLive); patch-drop, patch-bank-silent,
// patch-bad-checksum, patch-no-ack, patch-flip, patch-unplug-after and
// patch-reboot-after (TesselLive patch banks).
#pragma once

#include "SimFaultSwitches.h"
#include "SimFlashEventLog.h"
#include "SimFlashMemory.h"
#include "SimFloorPatchBanks.h"
#include "SimModel.h"
#include "SimScenario.h"
#include "SimSysExAssembler.h"

#include <memory>
#include <string>
#include <vector>

class SimElementReader;

// The device's fault kinds, registered in SimFaultRegistry.
inline constexpr char kSimFaultFlashStatus[] = "flash-status";             // every data message gets this status
inline constexpr char kSimFaultFlashStatusCount[] = "flash-status-count";  // only the next k, then status 0 again
inline constexpr char kSimFaultFlashDataSilent[] = "flash-data-silent";    // count of data messages lost; 0 all
inline constexpr char kSimFaultFlashLateMs[] = "flash-late-ms";            // status replies this much later
inline constexpr char kSimFaultFlashCorruptByte[] = "flash-corrupt-byte";  // next status reply: this byte changed
inline constexpr char kSimFaultFlashRebootAfter[] = "flash-reboot-after";  // data message k reboots the device
inline constexpr char kSimFaultFlashModeSilent[] = "flash-mode-silent";    // mode messages are ignored
inline constexpr char kSimFaultFlashFlip[] = "flash-flip";                 // data message k: a stored bit flips
inline constexpr char kSimFaultFlashUnplugAfter[] = "flash-unplug-after";  // data message k, answered, then unplugged
inline constexpr char kSimFaultFlashPortsStay[] = "flash-ports-stay";      // a PDX reboots keeping its port pair
inline constexpr char kSimFaultFlashPortsGone[] = "flash-ports-gone";      // a PDX's port pair does not come back
inline constexpr char kSimFaultFlashEndSilent[] = "flash-end-silent";      // mode 0 unanswered, still rebooting
inline constexpr char kSimFaultFlashEndStatus[] = "flash-end-status";      // mode 0 answered with this status
inline constexpr char kSimFaultPatchDrop[] = "patch-drop";                 // count of patch requests unanswered
inline constexpr char kSimFaultPatchBankSilent[] = "patch-bank-silent";    // bank high << 8 | low: never answered
inline constexpr char kSimFaultPatchBadChecksum[] = "patch-bad-checksum";  // count of patches sent with a bad checksum
inline constexpr char kSimFaultPatchNoAck[] = "patch-no-ack";              // count of patches stored unacknowledged
inline constexpr char kSimFaultPatchFlip[] = "patch-flip";  // patch k received: acknowledged, then a stored bit flips
inline constexpr char kSimFaultPatchUnplugAfter[] = "patch-unplug-after";  // patch k: acknowledged, then unplugged
inline constexpr char kSimFaultPatchRebootAfter[] = "patch-reboot-after";  // patch k reboots the device unstored
// Identity inquiries go unanswered through the common fault "silent".

struct SimFlashOptions : SimModelOptions {
    static constexpr u32 kDefaultMemorySize = 0x100000;
    static constexpr u32 kMaxMemorySize = 0x1000000;
    static constexpr u32 kDefaultRebootMs = 1000;

    u32 bootId = 0;
    SimVersion bootVersion;
    bool modeReply = false;  // a status reply to a mode message before the reboot
    u32 rebootMs = kDefaultRebootMs;
    u32 memorySize = kDefaultMemorySize;
    std::shared_ptr<const std::vector<u8>> initialMemory;  // of normal operation
    std::shared_ptr<const std::vector<u8>> initialBootMemory;
    bool startsInBootCode = false;  // update-mode, or the mode a resumed dump left
    std::shared_ptr<const std::vector<u8>> patchBanks;  // a TesselLive's; none: the pattern
    std::string dumpFolder;  // empty: no dump
    // The image the device can take: its version and what its data messages store.
    struct Image {
        SimVersion version;
        std::vector<std::pair<u32, std::vector<u8>>> runs;  // address, bytes
    };
    std::shared_ptr<const Image> image;  // none: the version never changes

    std::string Describe() const override;
    // Reads the model's attributes, the initial memory file among them, and
    // checks the common settings it needs.
    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element, const SimMidiEntry& common);
};

class SimMidiFlashDevice : public SimModel {
public:
    SimMidiFlashDevice(const SimMidiEntry& settings, SimFaultSwitches& faults);

    [[nodiscard]] bool Start(SimModelContext& context, std::string& error) override;
    void Receive(std::span<const u8> bytes, SimModelLink& link) override;
    void Unplugged() override;
    void WorldStopped() override;

private:
    void Handle(std::span<const u8> message, SimModelLink& link);
    void HandleData(std::span<const u8> message, SimModelLink& link);
    void HandleMode(std::span<const u8> message, SimModelLink& link);
    void HandleKel(std::span<const u8> message, SimModelLink& link);
    // Mode 0 of a TesselLive: the end of the update.
    void HandleEnd(SimModelLink& link);
    // A TesselLive's patch request and patch message.
    void HandlePatchRequest(std::span<const u8> message, SimModelLink& link);
    void HandlePatch(std::span<const u8> message, SimModelLink& link);
    // A PDX's reboot: its port pair leaves and comes back, or stays away.
    void LeaveBus();
    // Decodes a data message into decoded; false when its form is wrong.
    bool Decode(std::span<const u8> message, u32& address);
    // The version of normal operation: the image's once the memories hold all of it.
    SimVersion NormalVersion();
    void Reply(u8 status, SimModelLink& link);
    // The status a data message gets: flash-status while it lasts, else 0.
    u8 ScriptedStatus();
    void Send(std::vector<u8> bytes, u32 delayMs, const char* op, const std::string& fields, SimModelLink& link);
    void Reboot(SimFlashMode into);
    bool Rebooting() const;
    u8 Family() const { return u8(settings.deviceId.value_or(0) >> 16); }
    u32 CurrentId() const;
    bool IsTessel4() const;
    bool IsGS70() const;
    bool IsKel() const { return Family() == 0; }
    bool IsPdx() const;
    bool IsTesselLive() const;
    bool Stores(u8 status) const;
    bool AnswersData() const;
    void LogIn(std::span<const u8> message, const char* op, const std::string& fields = {});
    [[nodiscard]] bool WriteDump(std::string& error);
    std::string Manifest();

    const SimMidiEntry& settings;
    const SimFlashOptions& options;
    SimFaultSwitches& faults;
    SimModelContext* context = nullptr;
    std::vector<u8> replies[2];  // identity replies: normal operation, boot code
    bool tookImage = false;
    SimFlashMode mode;
    u64 rebootEndsMs = 0;
    u64 dataMessages = 0;  // since the world started
    u64 lostBytes = 0;     // arrived while the device was rebooting
    SimSysExAssembler assembler;
    bool rebooted = false;  // during Feed: the assembler is reset once Feed returns
    std::vector<u8> decoded;
    SimFlashMemory memory;
    std::unique_ptr<SimFloorPatchBanks> patchBanks;  // a TesselLive's
    u64 patchesIn = 0;                               // since the world started
    std::vector<u8> patch;
    SimFlashEventLog events;
};
