// The "osmar-amp" model: an Osmar amplifier that takes its firmware as the
// system-exclusive messages of the flash file, sent open loop, and answers
// nothing but identity inquiries (as the "identity" model does). It records
// its two link messages and keeps every other byte it receives in order
// with the message boundaries, joining messages that arrive in several
// pieces. Made by the world and called on its MIDI server thread;
// WorldStopped runs on the stopping thread after that thread has ended.
//
// Link messages: F0 00 3F 2A 03 0F v F7 and F0 00 3F 2A 03 10 v F7.
// Everything else is kept: a message from F0 to F7, a message that a new F0
// or an unplug cut short (marked unterminated), and bytes outside any
// message (marked stray). Real-time bytes are counted, not kept.
//
// Settings on its <midi>: device-id (of family 3), version, channel,
// encoding, reply-delay-ms as for "identity"; dump (the folder written when
// the world stops: manifest.json, stream.bin with the kept bytes,
// events.jsonl with one event per kept message, link message and inquiry).
#pragma once

#include "SimFaultSwitches.h"
#include "SimFlashEventLog.h"
#include "SimModel.h"
#include "SimScenario.h"

#include <memory>
#include <string>
#include <vector>

class SimElementReader;

// The model's fault kinds, registered in SimFaultRegistry; k counts the kept
// messages since the world started, from 1. Identity inquiries go unanswered
// through the common fault "silent".
inline constexpr char kSimFaultOsmarFlip[] = "osmar-flip";                 // message k: a kept bit flips
inline constexpr char kSimFaultOsmarUnplugAfter[] = "osmar-unplug-after";  // message k: kept, then unplugged

struct SimOsmarOptions : SimModelOptions {
    std::string dumpFolder;  // empty: no dump

    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element, const SimMidiEntry& common);
};

class SimOsmarAmp : public SimModel {
public:
    SimOsmarAmp(const SimMidiEntry& settings, SimFaultSwitches& faults);

    [[nodiscard]] bool Start(SimModelContext& context, std::string& error) override;
    void Receive(std::span<const u8> bytes, SimModelLink& link) override;
    void Unplugged() override;
    void WorldStopped() override;

private:
    void Completed(SimModelLink& link);
    // Keeps the open message, whole or cut short.
    void Keep(bool complete);
    bool IsInquiry() const;
    bool IsLinkMessage() const;
    [[nodiscard]] bool WriteDump(std::string& error) const;
    std::string Manifest() const;

    const SimMidiEntry& settings;
    const SimOsmarOptions& options;
    SimFaultSwitches& faults;
    SimModelContext* context = nullptr;
    const std::vector<u8> identityReply;
    bool open = false;
    std::vector<u8> message;  // the one open
    std::vector<u8> stream;   // everything kept
    std::string links;        // the link messages as JSON pairs [command, value]
    u64 kept = 0;
    u64 unterminated = 0;
    u64 strayBytes = 0;
    u64 realtimeBytes = 0;
    SimFlashEventLog events;
};
