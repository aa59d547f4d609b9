// What the direct MIDI services' callbacks delivered, for the suites that
// drive them: the short messages, the SysEx pieces and the threads the
// callbacks ran on, and a callback that holds its delivery; with the requests
// the simulated models answer, the reply the SysEx echo model makes, and what
// the simulated world saw. The callbacks run on any thread; tests read and
// wait on theirs.
#pragma once

#include "QvTypes.h"
#include "QvWaitUntil.h"
#include "SimWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qvmiditest {

using Bytes = std::vector<u8>;

// The universal identity inquiry.
inline const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// A request the SysEx echo model answers with a reply of its configured size.
inline const Bytes kEchoRequest = {0xF0, 0x00, 0x3F, 0x2A, 0x05, 0x11, 0x22, 0x33, 0x44, 0xF7};

// The echo model's reply of size bytes to request: its first seven bytes,
// then bytes counting 0 to 127 and round again, then F7.
inline Bytes EchoReply(const Bytes& request, size_t size)
{
    Bytes reply(request.begin(), request.begin() + 7);
    for (size_t i = 0; reply.size() < size - 1; ++i)
        reply.push_back(u8(i % 128));
    reply.push_back(0xF7);
    return reply;
}

// The lines of the world's host log that begin with prefix ("to dev:" for
// what the host sent the device "dev").
inline std::vector<std::string> HostLines(SimWorld& world, const std::string& prefix)
{
    std::vector<std::string> lines;
    for (const std::string& line : world.HostLog()) {
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

// The thread on which the world's models run (and the simulated bus and
// driver pass their MIDI on): once this returns, what was injected or sent to
// a model before has passed them.
inline std::thread::id ServerThread(SimWorld& world)
{
    std::promise<std::thread::id> id;
    std::future<std::thread::id> posted = id.get_future();
    EXPECT_TRUE(world.Server().Post([&id] { id.set_value(std::this_thread::get_id()); }));
    EXPECT_EQ(posted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return posted.get();
}

// Input delivered to a test. An inbox is declared before the MIDI object
// whose input it takes, so no late delivery reaches it after it is gone.
class MidiInbox {
public:
    static void OnShort(u32 message, void* context)
    {
        auto* self = static_cast<MidiInbox*>(context);
        const std::lock_guard<std::mutex> hold(self->mutex);
        self->shorts.push_back(message);
        self->threads.insert(std::this_thread::get_id());
    }
    static void OnSysEx(const u8* bytes, u32 length, void* context)
    {
        auto* self = static_cast<MidiInbox*>(context);
        const std::lock_guard<std::mutex> hold(self->mutex);
        self->pieces.emplace_back(bytes, bytes + length);
        self->threads.insert(std::this_thread::get_id());
    }

    std::vector<u32> Shorts() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return shorts;
    }
    std::vector<Bytes> Pieces() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return pieces;
    }
    Bytes SysExBytes() const
    {
        Bytes all;
        for (const Bytes& piece : Pieces())
            all.insert(all.end(), piece.begin(), piece.end());
        return all;
    }
    std::set<std::thread::id> Threads() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return threads;
    }
    bool WaitForShorts(size_t count) const
    {
        return QvWaitUntil([&] { return Shorts().size() >= count; });
    }
    bool WaitForSysExBytes(size_t count) const
    {
        return QvWaitUntil([&] { return SysExBytes().size() >= count; });
    }

private:
    mutable std::mutex mutex;
    std::vector<u32> shorts;
    std::vector<Bytes> pieces;
    std::set<std::thread::id> threads;
};

// A short-message callback that holds its delivery until the test is
// closing input on another thread, then gives CloseMidiIn time to return
// early: closedDuringDelivery tells whether it did.
struct BlockingInbox {
    std::atomic<bool> entered{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> closedDuringDelivery{false};
    std::atomic<u32> deliveries{0};

    static void OnShort(u32, void* context)
    {
        auto* self = static_cast<BlockingInbox*>(context);
        ++self->deliveries;
        self->entered = true;
        EXPECT_TRUE(QvWaitUntil([&] { return self->closing.load(); }));
        if (QvWaitUntil([&] { return self->closed.load(); }, 2000))
            self->closedDuringDelivery = true;
    }
};

}  // namespace qvmiditest
