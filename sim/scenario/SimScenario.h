// The records of a loaded scenario file: the installed driver bundles and the
// devices with their USB entry, kernel-driver instance, guitar interface,
// secure element, MIDI behaviour, HID entry and faults at start. Made by
// SimScenarioLoader with every default filled in; plain values, read by the
// world that owns them.
#pragma once

#include "SimValues.h"

#include "QvTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr u16 kSimMakerVendorId = 0x3F2A;
// The maker's MIDI manufacturer id, bytes 1 to 3 of its SysEx messages.
inline constexpr u8 kSimMakerMidiId[] = {0x00, 0x3F, 0x2A};
inline constexpr u16 kSimGuitarBoxProductId = 0x534D;

// How the host reaches a USB device: through its own interfaces (the guitar
// box, else the secure-element device), through the maker's kernel driver,
// or as a class-compliant device.
enum class SimServed { kDirect, kDriver, kClassCompliant };

enum class SimEncoding { kAscii, kRaw };

struct SimUsbEntry {
    u16 vendor = kSimMakerVendorId;
    u16 product = 0;
    u32 location = 0;
    std::string name;
    u8 deviceClass = 0;  // 9 is a hub
    std::string serial;
    u8 serialIndex = 3;
    SimServed served = SimServed::kDirect;
    u16 maxPacket = 64;
};

// The sub-service numbers of the kernel driver.
inline constexpr u32 kSimDriverSubServices[] = {0, 1, 2, 3, 4, 5, 6, 7, 11};

// One image slot of a simulated SI node.
struct SimSISlotEntry {
    u32 index = 0;
    u32 kind = 1;
    u32 slotClass = 0;
    u32 wordSize = 4;
    u32 version = 0;
    u32 guarded = 0;
};

// A device node behind a driver-served device that speaks the SI message
// protocol; the fault numbers count the node's commands from 1 (0: none),
// and each fault fires once.
struct SimSINodeEntry {
    u32 address = 0x10;
    u32 interfaceVersion = 1;
    u32 auxWidth = 1;
    u32 valueWidth = 4;
    u32 idWidth = 1;
    u32 maxChunk = 64;
    std::vector<u32> nextChunks;          // the nextChunk of each chunk reply in turn, then maxChunk
    std::vector<u32> tableProperties;     // key, type, value triples of the image table reply
    std::vector<u32> transferProperties;  // the same for the negotiation reply
    std::vector<u32> byteMap;             // key, byte pairs
    std::vector<SimSISlotEntry> slots;
    u32 silentAt = 0;
    u32 lateAt = 0;  // the reply held back until the node's next command, sent before that one's
    u32 failAt = 0;
    u32 foreignAt = 0;
    u32 rebootAtChunk = 0;   // chunk index + 1
    u32 unplugAtChunk = 0;   // chunk index + 1: unanswered, and the device leaves the bus
    u32 corruptChunk = 0;    // chunk index + 1: one data byte of that chunk arrives changed
    u32 flipElement = 0;     // element index + 1: its low bit flips after the first image is stored
};

// The device memory behind the command channel (packets whose byte 2 is
// 0x0A): J4 blocks 0 to 127 and the edit buffer, or J5 banks 0 to 7 of 64
// tones, kept in a file. Faults count requests from 1; 0 is none.
struct SimRDCIMemoryEntry {
    std::string file;  // absolute
    bool j5 = false;
    u32 silentAt = 0;   // no reply
    u32 lateAt = 0;     // the reply held back until the next request's
    u32 shortAt = 0;    // a block reply one word short
    u32 foreignAt = 0;  // the reply from another address
    u32 statusAt = 0;   // a write answered with status
    u32 status = 0;
    u32 unplugAt = 0;            // no reply, nothing stored, and the device leaves the bus
    u32 rebootAt = 0;            // the same, and the device is back after rebootMs
    u32 rebootMs = 1000;         // clock milliseconds away in a reboot
    u32 flipAt = 0;              // a write stored with one bit flipped, answered as taken
    u32 linkBytesPerSecond = 0;  // the driver's: paces each request with its reply
};

struct SimDriverEntry {
    std::string uniqueId;
    std::string productName;
    u32 driverId = 0;
    u32 dspVersion = 0;
    std::vector<u32> subServices;
    u32 meterCount = 30;
    u32 meterPeriodMs = 50;
    std::vector<SimSINodeEntry> siNodes;
    std::string siDump;                 // absolute; the SI nodes' dump folder, empty for none
    u32 linkBytesPerSecond = 0;         // paces the models' packets both ways; 0 unlimited
    std::optional<SimRDCIMemoryEntry> memory;
};

struct SimBytesRun {
    u32 at = 0;
    std::vector<u8> bytes;
};

struct SimSecureElementEntry {
    u32 esn = 0;
    SimVersion version;
    u8 status = 0;
    SimVersion iopVersion;
    u16 iopChecksum = 0;
    std::string image;  // absolute; empty: the memory is not kept in a file
    u32 busyPolls = 0;
    std::vector<SimBytesRun> bytes;
    // What answers behind the memory: "memory" (the plain store),
    // "pl49-keyboard" or "lyrant-usb-interface".
    std::string model = "memory";
    u32 rebootMs = 1000;         // the models' restart time
    u32 readyPolls = 0;          // the USB interface's status reads before it is ready
    u32 linkBytesPerSecond = 0;  // paces every transfer's bytes; 0 unlimited
    // Clock seconds after a date lands until status bit 2 asks for the next
    // one; 0 never asks again.
    u32 dateRequestEvery = 0;
};

// A platform MIDI device and the endpoints a device reads from (destination)
// and answers on (source); either name may be empty. driver, uniqueId and
// offline are the properties that the device manager's tagging reads.
// bytesPerSecond limits the link both ways (0: unlimited).
struct SimPlatformPort {
    std::string device;
    std::string source;
    std::string destination;
    bool stays = false;
    std::optional<std::string> driver;
    std::optional<std::string> uniqueId;
    bool offline = false;
    u32 bytesPerSecond = 0;
};

// What a model reads from its <midi> element beyond the common attributes.
class SimModelOptions {
public:
    virtual ~SimModelOptions() = default;
    // For the scenario's summary: ", " and the settings, or nothing.
    virtual std::string Describe() const { return {}; }
};

struct SimMidiEntry {
    std::string model = "identity";
    std::optional<u32> deviceId;
    std::optional<SimVersion> version;
    SimEncoding encoding = SimEncoding::kAscii;
    u8 channel = 0;
    bool updateMode = false;
    u32 replyDelayMs = 0;
    u32 answers = 1;
    std::optional<std::vector<u8>> replyBytes;
    u32 packetSplit = 256;
    std::vector<SimPlatformPort> ports;
    std::shared_ptr<const SimModelOptions> options;  // null for models without any
};

struct SimGuitarInterfaceEntry {
    std::string uniqueId;
    std::optional<SimMidiEntry> midi;
};

struct SimHidEntry {
    u32 inSize = 64;
    u32 outSize = 64;
    std::string model = "echo";
    u32 linkBytesPerSecond = 0;                      // paces every report both ways; 0 unlimited
    std::shared_ptr<const SimModelOptions> options;  // null for models without any
};

struct SimFaultEntry {
    std::string kind;
    u32 value = 0;
};

struct SimDeviceEntry {
    std::string id;
    bool present = true;
    std::optional<SimUsbEntry> usb;
    std::optional<SimDriverEntry> driver;
    std::optional<SimGuitarInterfaceEntry> guitarInterface;
    std::optional<SimSecureElementEntry> secureElement;
    std::optional<SimMidiEntry> midi;
    std::optional<SimHidEntry> hid;
    std::vector<SimFaultEntry> faults;
};

struct SimDriverBundle {
    std::string id;
    std::string version;  // the bundle's "CFBundleVersion" text
};

struct SimScenario {
    std::string path;
    u32 version = 1;
    std::vector<SimDriverBundle> driverBundles;
    std::vector<SimDeviceEntry> devices;

    const SimDeviceEntry* FindDevice(std::string_view id) const;
};
