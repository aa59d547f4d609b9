// The DSP sub-services of the simulated kernel driver: kqvsp and, one
// connection per processing instance, kqvspf. Call 2 answers dsp-version,
// call 3 (an 8-byte message) a 4-byte status 0, call 4 reads a block of the
// given length from the start of the connection's 4 KiB shared buffer of
// type 0, and call 5 takes a 572-byte message record and answers it with
// status 0. kqvspf adds the message codes 0x10000000 (prepare: memory types
// 0x10000-0x1000C then map, 4 KiB each), 0x10000001 (unprepare), 0x1000000A
// (clear the meters) and 0x1000000B (meter of the first argument into data
// words 0-1) and trap 1 counts process steps; other traps do nothing. The
// latest prepare record and trap 1 argument are kept for tests to read.
#pragma once

#include "SimDriverSubService.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// A prepare message as the driver read it: the record's code, its first and
// second argument, and the two 28-byte formats at the start of its data.
struct SimDspPrepare {
    static constexpr size_t kFormatSize = 28;

    u32 code = 0;
    u32 firstArgument = 0;
    u32 secondArgument = 0;
    std::array<u8, kFormatSize> firstFormat{};
    std::array<u8, kFormatSize> secondFormat{};
};

class SimDriverDspService : public SimDriverSubService {
public:
    static constexpr size_t kMessageSize = 572;
    static constexpr u32 kPrepare = 0x10000000;
    static constexpr u32 kUnprepare = 0x10000001;
    static constexpr u32 kClearMeters = 0x1000000A;
    static constexpr u32 kPollMeter = 0x1000000B;
    static constexpr u32 kFirstBuffer = 0x10000;
    static constexpr u32 kBuffers = 13;
    static constexpr u32 kMeters = 30;
    static constexpr float kClearedLevel = -300.0f;

    // number: kSimDriverDsp or kSimDriverDspFactory.
    SimDriverDspService(SimDriverHost& host, u32 number);

    std::optional<SimDriverCallShape> Shape(u32 selector) const override;
    std::unique_ptr<SimDriverSession> NewSession() override;
    QvIOReturn Call(SimDriverSession& session, u32 selector, QvIOMethodArgs& args, const QvIOAsyncWake* wake) override;
    QvIOReturn Trap(SimDriverSession& session, u32 index, std::span<const std::uintptr_t> args) override;
    QvIOReturn Map(SimDriverSession& session, u32 type, void*& address, size_t& size) override;

    // The block the latest call 4 read.
    std::vector<u8> LastBlock() const;
    u64 ProcessSteps() const { return steps; }
    // The latest prepare message (all zero before the first) and the
    // argument of the latest trap 1 (0 before the first).
    SimDspPrepare LastPrepare() const;
    std::uintptr_t LastProcessArgument() const { return processArgument; }

private:
    class Session;

    QvIOReturn Message(Session& session, std::span<const u8> in, std::span<u8> out);
    void KeepPrepare(std::span<const u8> in);

    const bool factory;
    mutable std::mutex mutex;
    std::vector<u8> lastBlock;
    SimDspPrepare lastPrepare;
    std::atomic<u64> steps{0};
    std::atomic<std::uintptr_t> processArgument{0};
};
