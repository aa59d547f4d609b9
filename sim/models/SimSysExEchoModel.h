// The "sysex-echo" model: answers each of the maker's SysEx requests (F0 00
// 3F 2A and at least six data bytes) with one SysEx reply of reply-size
// bytes: F0, the request's bytes 1 to 6 (the manufacturer id and the three
// bytes the host keys its callbacks on), data bytes counting 00 to 7F over
// and over, F7. It keeps nothing between requests and hands each reply to the
// link in blocks, in arrival order. Made by the world and called on its MIDI
// server thread.
#pragma once

#include "SimModel.h"
#include "SimScenario.h"
#include "SimSysExAssembler.h"

class SimElementReader;

struct SimSysExEchoOptions : SimModelOptions {
    static constexpr u32 kDefaultReplySize = 4096;
    static constexpr u32 kMinReplySize = 8;
    static constexpr u32 kMaxReplySize = 1024 * 1024;

    u32 replySize = kDefaultReplySize;
    std::string Describe() const override;

    // Reads reply-size from the model's element.
    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element);
};

class SimSysExEchoModel : public SimModel {
public:
    static constexpr size_t kBlockBytes = 4096;

    explicit SimSysExEchoModel(const SimMidiEntry& settings);

    void Receive(std::span<const u8> bytes, SimModelLink& link) override;

private:
    void Reply(std::span<const u8> request, SimModelLink& link) const;

    const u32 replySize;
    const u32 replyDelayMs;
    SimSysExAssembler assembler;
};
