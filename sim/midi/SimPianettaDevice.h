// The "pianetta" model: a Pianetta keyboard that takes one code image,
// announced by Begin and sent in numbered pieces of 8-for-7 packed bytes with
// an exclusive-or check, rebuilds it, and answers each step by its script.
// It answers identity inquiries as the "identity" model does. Made by the
// world and called on its MIDI server thread; WorldStopped runs on the
// stopping thread after that thread has ended.
//
// Its messages (M = 00 3F 2A; f, m = family and model of its device id):
//   Begin:   F0 M f m 01 42 49 4E 20 s0 s1 s2 s3 name F7 (the size in 7-bit
//            groups, least significant first; the name
//            "PN.UpdateImage.Compressed")
//   Piece:   F0 M f m 02 number count-1 (count packed bytes) check F7; a
//            byte at every eighth position from 0 carries the top bits of
//            the (up to) seven after it, bit 6 first; the check is the
//            exclusive-or of the packed bytes
//   End:     F0 M f m 7B 00 F7
//   Abort:   F0 M f m 7D 00 F7
//   replies: F0 M f m r n F7: r = 7F accepted, 7E rejected (n the piece
//            number; 00 for Begin), 7C wait, 7D cancelled (n = 00)
//   other:   F0 M f m 40 00 F7, a maker message of no meaning here
// Begin is taken when its size lies in 64 to 32,767 and its name is the one
// above; pieces must come numbered 0, 1, ... mod 128 with their check, and
// End when the pieces hold exactly the announced size: the image is then
// the device's, shown in its dump. A piece whose check is wrong is answered
// 7E (with the handshake) and not kept; any other refusal, an Abort, a
// cancel, a reboot or an unplug drops the partial image, and a refusal is
// answered 7D with the handshake. Messages to another family or model are
// ignored.
//
// Settings on its <midi>: device-id, version, channel, encoding,
// reply-delay-ms (for identity replies) as for "identity"; handshake
// ("true", the default: each piece is answered; "false": the device takes
// no part in the handshake and answers nothing by default); begin-reply
// (a script, SimPianettaScript.h, answering the Begins of the world in
// order; default "7F" with the handshake, "none" without); piece-reply
// ("k:script;k:script": the script answering the arrivals of the update's
// piece k, counted from 1 in each update; the others are answered 7F with
// the handshake); reboot-ms (default 1000); dump (the folder written when
// the world stops: manifest.json, image.bin with the last image taken by
// End, events.jsonl).
#pragma once

#include "SimFaultSwitches.h"
#include "SimFlashEventLog.h"
#include "SimModel.h"
#include "SimPianettaScript.h"
#include "SimScenario.h"
#include "SimSysExAssembler.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class SimElementReader;

// The model's fault kinds, registered in SimFaultRegistry; k counts the piece
// messages that reached the device since its world started, from 1. Identity
// inquiries go unanswered through the common fault "silent".
inline constexpr char kSimFaultPianettaRebootAfter[] = "pianetta-reboot-after";  // piece k: unanswered, reboots
inline constexpr char kSimFaultPianettaFlip[] = "pianetta-flip";                 // piece k: a kept bit flips
inline constexpr char kSimFaultPianettaUnplugAfter[] = "pianetta-unplug-after";  // piece k: answered, unplugged

struct SimPianettaOptions : SimModelOptions {
    static constexpr u32 kDefaultRebootMs = 1000;

    bool handshake = true;
    SimPianettaScript beginScript = SimPianettaScript::Single(SimPianettaAnswer::kAccept);
    std::map<u32, SimPianettaScript> pieceScripts;  // by the piece's place in its update, from 1
    u32 rebootMs = kDefaultRebootMs;
    std::string dumpFolder;  // empty: no dump

    std::string Describe() const override;
    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element, const SimMidiEntry& common);
};

class SimPianettaDevice : public SimModel {
public:
    SimPianettaDevice(const SimMidiEntry& settings, SimFaultSwitches& faults);

    [[nodiscard]] bool Start(SimModelContext& context, std::string& error) override;
    void Receive(std::span<const u8> bytes, SimModelLink& link) override;
    void Unplugged() override;
    void WorldStopped() override;

private:
    enum class State { kIdle, kReceiving, kEnded, kDropped };

    void Handle(std::span<const u8> message, SimModelLink& link);
    void HandleBegin(std::span<const u8> message, SimModelLink& link);
    void HandlePiece(std::span<const u8> message, SimModelLink& link);
    void HandleEnd(std::span<const u8> message);
    void HandleAbort(std::span<const u8> message);
    // Checks a piece's form and check and unpacks it into unpacked; the
    // reason when it is refused, else nullptr.
    const char* Unpack(std::span<const u8> message);
    // Keeps the piece's bytes unless the answers reject or cancel it.
    void Answer(const std::vector<SimPianettaReply>& replies, u8 number, SimModelLink& link);
    void Send(SimPianettaAnswer answer, u8 number, u32 delayMs, SimModelLink& link);
    void Drop(const char* why);
    bool Rebooting() const;
    bool IsInquiry(std::span<const u8> message) const;
    void LogIn(std::span<const u8> message, const char* op, const std::string& fields = {});
    [[nodiscard]] bool WriteDump(std::string& error) const;
    std::string Manifest() const;

    const SimMidiEntry& settings;
    const SimPianettaOptions& options;
    SimFaultSwitches& faults;
    SimModelContext* context = nullptr;
    const u8 family;
    const u8 model;
    const std::vector<u8> identityReply;
    SimSysExAssembler assembler;
    bool rebooted = false;  // during Feed: the rest of the bytes are lost
    u64 rebootEndsMs = 0;
    u64 lostBytes = 0;

    State state = State::kIdle;
    std::string dropReason;
    u32 announcedSize = 0;
    std::string announcedName;
    std::vector<u8> received;  // of the update running
    std::vector<u8> unpacked;  // of the piece at hand
    std::vector<u8> image;     // the last taken by End
    u32 piecesKept = 0;        // in the update running
    u32 arrivals = 0;          // of the update's next piece
    u64 begins = 0;
    u64 ends = 0;
    u64 aborts = 0;
    u64 pieces = 0;  // since the world started
    SimFlashEventLog events;
};
