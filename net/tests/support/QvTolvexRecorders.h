// Recorders for the Tolvex session's tests: a listener that keeps each call
// with its arguments and thread, and request callbacks that keep what the
// final call saw in the record (result, type, values, strings and buffers)
// with its thread. Calls arrive on the session's threads; the test reads the
// records with bounded waits.
#pragma once

#include "QvTolvexSystem.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Everything a recorder keeps under one lock, with a bounded wait for it.
template <typename Entry>
class QvTolvexRecord {
public:
    static constexpr int kWaitMs = 20'000;

    void Add(Entry entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(std::move(entry));
        changed.notify_all();
    }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return entries.size() >= count; });
    }
    std::vector<Entry> All() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    // The entries from index first on.
    std::vector<Entry> Since(std::size_t first) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::vector<Entry>(entries.begin() + static_cast<long>(std::min(first, entries.size())), entries.end());
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
};

// One listener call: its name, its numbers and texts, its thread.
struct QvTolvexListenerCall {
    std::string name;
    u32 first = 0, second = 0;
    std::vector<std::string> texts;
    std::thread::id thread;

    // Equal in all but the thread.
    bool operator==(const QvTolvexListenerCall& other) const
    {
        return name == other.name && first == other.first && second == other.second && texts == other.texts;
    }
    friend std::ostream& operator<<(std::ostream& out, const QvTolvexListenerCall& call)
    {
        out << call.name << "(" << call.first << ", " << call.second;
        for (const std::string& text : call.texts)
            out << ", \"" << text << "\"";
        return out << ")";
    }
};

class QvTolvexListenerLog : public IQvTolvexClientApp, public QvTolvexRecord<QvTolvexListenerCall> {
public:
    void TolvexWaiting() override {}
    void TolvexAuthenticationStarted() override { Keep("AuthenticationStarted", 0, 0, {}); }
    void TolvexAuthenticationCompleted(QvResult result, const char* text) override
    {
        Keep("AuthenticationCompleted", static_cast<u32>(result), 0, {text});
    }
    void TolvexFirmwareAccessRequest(u32 operation, const char* notice) override
    {
        Keep("FirmwareAccessRequest", operation, 0, {notice});
    }
    void TolvexFirmwareAccessDone(QvResult result) override
    {
        Keep("FirmwareAccessDone", static_cast<u32>(result), 0, {});
    }
    void TolvexMessageBox(const char* text) override { Keep("MessageBox", 0, 0, {text}); }
    void TolvexCommandRequest(u32 kind, u32 flags, const char* operand, const char* buttonLabel,
                              const char* text) override
    {
        Keep("CommandRequest", kind, flags, {operand, buttonLabel, text});
    }
    void TolvexSetPingWait(u32 value) override { Keep("SetPingWait", value, 0, {}); }

private:
    void Keep(const char* name, u32 first, u32 second, std::vector<const char*> texts)
    {
        QvTolvexListenerCall call{name, first, second, {}, std::this_thread::get_id()};
        for (const char* text : texts)
            call.texts.emplace_back(text != nullptr ? text : "(null)");
        Add(std::move(call));
    }
};

// What a final callback saw in the request record.
struct QvTolvexAnswer {
    i32 result = 0;
    QvTolvexSystem::REQTYPE type = QvTolvexSystem::kReqNone;
    u32 value1 = 0, value2 = 0;
    std::string string1, string2, string3, string4;
    std::string buffer1, buffer2, buffer3;
    std::thread::id thread;
};

class QvTolvexAnswers : public QvTolvexRecord<QvTolvexAnswer> {
public:
    // The request callback; the context is the recorder.
    static void Callback(i32 result, QvTolvexSystem::TOLVEXREQUEST* request, void* context)
    {
        if (result == QvTolvexSystem::kProgress)
            return;
        QvTolvexAnswer answer;
        answer.result = result;
        answer.type = request->type;
        answer.value1 = request->value1;
        answer.value2 = request->value2;
        answer.string1 = static_cast<const char*>(request->string1);
        answer.string2 = static_cast<const char*>(request->string2);
        answer.string3 = static_cast<const char*>(request->string3);
        answer.string4 = static_cast<const char*>(request->string4);
        answer.buffer1 = Bytes(request->buffer1);
        answer.buffer2 = Bytes(request->buffer2);
        answer.buffer3 = Bytes(request->buffer3);
        answer.thread = std::this_thread::get_id();
        static_cast<QvTolvexAnswers*>(context)->Add(answer);
    }

private:
    static std::string Bytes(QvExpandingBuffer& buffer)
    {
        if (buffer.GetDataSize() == 0)
            return {};
        return std::string(reinterpret_cast<const char*>(buffer.GetBufferPtr()), buffer.GetDataSize());
    }
};
