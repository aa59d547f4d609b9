// Test support for the Tolvex session's server-driven conversations: answer
// packets of humps with attributes, a listener that records what the session
// tells the application (with the thread), a request callback that records
// results and progress, and a fixture of a session over the fake server
// connection with a fake device bound. The fake server raises events on the
// test's thread, which then stands for the socket read thread.
#pragma once

#include "QvClockScale.h"
#include "QvTempFolder.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"
#include "support/QvFakeStelkoDevice.h"
#include "support/QvTestNetApp.h"
#include "support/QvTolvexFakeServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvextest {

using Bytes = std::vector<u8>;

// The longest UnInitialize may take while a server's 60 s WAIT runs, in
// scaled ms: its two bounded waits (session lock, message thread, 5000 each)
// and two slices of the WAIT, 10,500 in all, with as much again for a loaded
// machine, where the fast test clock turns scheduling delays into seconds. A
// WAIT that was not cut short still outlasts it by far.
constexpr u32 kUnInitializeBoundMs = 2 * (2 * 5000 + 2 * 250);

inline Bytes Word(u32 value)
{
    return {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
}
inline Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}
inline std::string AsText(const QvTolvexAttrib* attribute)
{
    return attribute == nullptr ? std::string()
                                : std::string(reinterpret_cast<const char*>(attribute->GetData()),
                                              attribute->GetDataLength());
}

struct Attribute {
    const char* tag;
    Bytes bytes;
};
struct Command {
    const char* system;
    const char* command;
    std::vector<Attribute> attributes;
    u8 result = 0;
};

// An answer packet (version 4, not scrambled) of the commands in order.
inline Bytes Packet(const std::vector<Command>& commands, u8 packetResult = 0)
{
    if (commands.empty())
        return QvTolvexFakeServer::AnswerPacket({}, packetResult);
    std::vector<std::unique_ptr<QvTolvexHump>> chain;
    for (const Command& command : commands) {
        auto hump = std::make_unique<QvTolvexHump>(QvTOLVEXTAG("TNDR"), 1, QvTOLVEXTAG(command.system),
                                                   QvTOLVEXTAG(command.command), 4);
        for (const Attribute& attribute : command.attributes)
            EXPECT_TRUE(hump->AddAttribute(QvTOLVEXTAG(attribute.tag), attribute.bytes.data(),
                                           static_cast<u32>(attribute.bytes.size())));
        hump->SetResultCode(command.result);
        if (!chain.empty())
            chain.back()->SetNext(hump.get());
        chain.push_back(std::move(hump));
    }
    QvExpandingBuffer packet(256, QvExpandingBuffer::kExpandDouble);
    EXPECT_EQ(QvTolvexPacket::Write(chain.front().get(), packet), kQvOK);
    Bytes bytes(packet.GetBufferPtr(), packet.GetBufferPtr() + packet.GetDataSize());
    bytes.back() = packetResult;
    return bytes;
}

// What the session told the application, in order.
class RecordingApp : public IQvTolvexClientApp {
public:
    struct Event {
        std::string what;
        i64 value = 0;
        std::string text;
        std::thread::id thread;
    };

    void TolvexWaiting() override { Add("waiting"); }
    void TolvexAuthenticationStarted() override { Add("started"); }
    void TolvexAuthenticationCompleted(QvResult result, const char* text) override
    {
        Add("completed", result, text != nullptr ? text : "(none)");
    }
    void TolvexFirmwareAccessRequest(u32 operation, const char* notice) override
    {
        Add("access request", operation, notice);
    }
    void TolvexFirmwareAccessDone(QvResult result) override { Add("access done", result); }
    void TolvexMessageBox(const char*) override {}
    void TolvexCommandRequest(u32, u32, const char*, const char*, const char*) override {}
    void TolvexSetPingWait(u32) override {}

    std::vector<Event> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::vector<Event> Named(const std::string& what) const
    {
        std::vector<Event> found;
        for (const Event& event : Events())
            if (event.what == what)
                found.push_back(event);
        return found;
    }

private:
    void Add(const char* what, i64 value = 0, const char* text = "")
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({what, value, text, std::this_thread::get_id()});
    }

    mutable std::mutex mutex;
    std::vector<Event> events;
};

// A request callback's calls: final results and the progress seen.
class RequestLog {
public:
    static void Callback(i32 result, QvTolvexSystem::TOLVEXREQUEST* request, void* context)
    {
        auto* log = static_cast<RequestLog*>(context);
        std::lock_guard<std::mutex> lock(log->mutex);
        if (result == QvTolvexSystem::kProgress) {
            log->progress.push_back(request->bytesDone);
            return;
        }
        log->results.push_back(result);
        log->string1.push_back(static_cast<const char*>(request->string1));
        log->changed.notify_all();
    }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(QvTolvexFakeServer::kWaitMs),
                                [&] { return results.size() >= count; });
    }
    std::vector<i32> Results()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results;
    }
    std::vector<std::string> Strings1()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return string1;
    }
    std::vector<u32> Progress()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return progress;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<i32> results;
    std::vector<std::string> string1;
    std::vector<u32> progress;
};

// A store whose byte at i is i's low byte mixed with its second byte.
inline Bytes PatternStore(std::size_t size)
{
    Bytes store(size);
    for (std::size_t i = 0; i < size; ++i)
        store[i] = static_cast<u8>(i ^ (i >> 8) ^ 0x5A);
    return store;
}

constexpr u32 kSerial = 0x12345678;
constexpr const char* kUrl = "tolvexs://tolvex.quorvel.invalid/tolvex/";

// A session over the fake server with the fake device and the recording
// listener bound, as the firmware engine binds them.
class ConversationTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        QvClockScaleTest::SetUp();
        QvSetConsoleTrace(false);
        server.SetProxy("", 0, false);
        ASSERT_EQ(server.Init(&netApp), kQvOK);
        ASSERT_EQ(session.Initialize(kUrl), kQvOK);
        session.SetClientApp(&app);
        session.SetHWClient(&device);
    }
    void TearDown() override
    {
        static_cast<void>(session.UnInitialize());
        session.SetHWClient(nullptr);
        session.SetClientApp(nullptr);
        EXPECT_EQ(server.UnInit(), kQvOK);
        QvClockScaleTest::TearDown();
    }

    // Queues a bare request of the type whose answers the test sends.
    void QueueBare(QvTolvexSystem::REQTYPE type)
    {
        auto* hump = new QvTolvexHump(QvTOLVEXTAG("TNDR"), 1, QvTOLVEXTAG("FIRM"), QvTOLVEXTAG("SKRU"), 3);
        ASSERT_EQ(session.QueueRequest(type, RequestLog::Callback, &requests, hump), kQvOK);
        ASSERT_TRUE(server.WaitForPosts(++posted));
    }
    // The humps of the last body the session posted.
    QvTolvexPacket::ReadResult LastPost() { return QvTolvexFakeServer::Decode(server.Posts().back()); }
    bool WaitForPost() { return server.WaitForPosts(++posted); }

    QvTempHome home{QvTempHome::Xdg::kSet};
    QvTestNetApp netApp;
    QvTolvexFakeServer server;
    RecordingApp app;
    QvFakeStelkoDevice device{kSerial, "2.10b", PatternStore(128 * 1024)};
    RequestLog requests;
    QvTolvexSystem session{&server, "TNDR", 0x03900000, 3, 30};
    std::size_t posted = 0;
};

}  // namespace tolvextest
