// Records the events a network client raises, in order, with copies of their
// data, so tests can wait (bounded, real time) for an event and compare the
// sequence. The callback runs on the client's worker thread; the test reads
// from its own thread.
#pragma once

#include "IQvNetClient.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QvNetEventLog {
public:
    struct Event {
        i32 code;
        std::string data;
    };
    static constexpr int kWaitMs = 20'000;

    // The client callback; context is the log.
    static i32 Callback(i32 event, IQvNetClient* client, void* context, u8* data, u32 length)
    {
        return static_cast<QvNetEventLog*>(context)->Record(event, client, data, length);
    }

    // Runs on the client's thread for each event before it is recorded; its
    // answer is the callback's answer.
    std::function<i32(i32 event, IQvNetClient* client, u8* data, u32 length)> onEvent;

    std::vector<Event> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    std::vector<i32> Codes() const
    {
        std::vector<i32> codes;
        for (const Event& event : Events())
            codes.push_back(event.code);
        return codes;
    }

    // The codes with the data events left out.
    std::vector<i32> CodesWithoutData() const
    {
        std::vector<i32> codes;
        for (i32 code : Codes())
            if (code != kQvNetEvtData)
                codes.push_back(code);
        return codes;
    }

    // All data bytes, joined.
    std::string Data() const { return DataOf(Events()); }

    static std::string DataOf(const std::vector<Event>& events)
    {
        std::string joined;
        for (const Event& event : events)
            if (event.code == kQvNetEvtData)
                joined += event.data;
        return joined;
    }

    // True when at least this many data bytes came within the bound.
    bool WaitForData(std::size_t bytes, int realMs = kWaitMs) const
    {
        return WaitUntil([&](const std::vector<Event>& events) { return DataOf(events).size() >= bytes; }, realMs);
    }

    // True when the event came within kWaitMs of real time.
    bool WaitFor(i32 code, int realMs = kWaitMs) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(realMs), [&] {
            for (const Event& event : events)
                if (event.code == code)
                    return true;
            return false;
        });
    }

    // True when the predicate held over the events within the bound. The
    // predicate runs under the log's lock: it must not call the log.
    bool WaitUntil(const std::function<bool(const std::vector<Event>&)>& done, int realMs = kWaitMs) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return done(events); });
    }

private:
    i32 Record(i32 event, IQvNetClient* client, u8* data, u32 length)
    {
        const i32 answer = onEvent ? onEvent(event, client, data, length) : 0;
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({event, data != nullptr ? std::string(reinterpret_cast<char*>(data), length) : ""});
        changed.notify_all();
        return answer;
    }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Event> events;
};
