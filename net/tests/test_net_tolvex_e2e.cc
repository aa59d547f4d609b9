// The Tolvex client and session end to end against the server stand-in
// (origin.py --tolvex) over TLS: the POST and the events of its answer,
// however the answer is written, damaged answers, packets re-sent on the
// next connection, a reconnect while the old connection's thread still runs,
// a callback that closes its own client, and the session's order, retries,
// callback thread and idle time-out. The stand-in's log shows what reached it
// and on which connection.
#include "QvClockScale.h"
#include "QvNetClientProtocolTolvex.h"
#include "QvTolvexCodes.h"
#include "QvTolvexSystem.h"
#include "support/QvStandInNetTest.h"
#include "support/QvTolvexMockDevice.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class TolvexEndToEndTest : public QvStandInNetTest {
public:
    static void SetUpTestSuite()
    {
        QvSetConsoleTrace(false);
        origin = StartTolvexOrigin();
    }

protected:
    void SetUp() override
    {
        QvStandInNetTest::SetUp();
        Control(R"({"cmd": "fault", "fault": "none"})");
        // Sent with every request; never traced.
        network.SetSessionIdString(Url().c_str(), kCookie.c_str());
        traceSecrets.push_back(kCookie);
    }

    static inline const std::string kCookie = "tolvex-session=c00kie-Value-33";

    static QvStandInServer* StartTolvexOrigin()
    {
        return StartOrigin("localhost", {"--tolvex", "{}", "--time-scale", std::to_string(kQvTestTimeScale)})
            .release();
    }

    // True when the stand-in took the command. A command not answered in
    // time would leave its late answer to be read by the next one, so the
    // stand-in is started afresh.
    bool Control(const std::string& line, int realMs = 5000)
    {
        const std::string shown = line.size() > 200 ? line.substr(0, 200) + "..." : line;
        const std::optional<std::string> answer = origin->Control(line, realMs);
        if (!answer.has_value()) {
            ADD_FAILURE() << "no answer to " << shown;
            delete origin;
            origin = StartTolvexOrigin();
            return false;
        }
        const bool ok = answer->find("\"ok\": true") != std::string::npos;
        EXPECT_TRUE(ok) << shown << " -> " << *answer;
        return ok;
    }
    void Fault(const std::string& fault, const std::string& parameters = "")
    {
        Control(R"({"cmd": "fault", "fault": ")" + fault + "\"" + parameters + "}");
    }

    std::string Url(const char* scheme = "tolvexs")
    {
        return std::string(scheme) + "://localhost:" + std::to_string(origin->TlsPort()) + "/tolvex/";
    }

    static std::unique_ptr<QvTolvexHump> Hump(const char* command, u32 tag)
    {
        auto hump = std::make_unique<QvTolvexHump>(QvTOLVEXTAG("TNDR"), 0x03900000, QvTOLVEXTAG("TNDR"),
                                                   QvTOLVEXTAG(command), 3);
        hump->AddAttribute(QvTOLVEXTAG("TAG"), tag);
        return hump;
    }

    static QvResult Send(IQvNetClient& client, const QvTolvexHump& hump)
    {
        return client.Write(IQvNetClient::kCmdTolvexHumps, reinterpret_cast<const u8*>(&hump), sizeof(QvTolvexHump*));
    }

    // The Tolvex records logged since the test began, once there are count.
    std::vector<QvStandInRecord> NewRecords(std::size_t count)
    {
        EXPECT_TRUE(origin->WaitForRecords(originRecordsBefore + count, 20'000));
        std::vector<QvStandInRecord> records = origin->Records();
        records.erase(records.begin(),
                      records.begin() + static_cast<long>(std::min(originRecordsBefore, records.size())));
        return records;
    }

    static u32 TagOf(const QvStandInRecord& record)
    {
        for (const auto& [tag, data] : record.humps.at(0).attributes)
            if (tag == "TAG" && data.size() == 4)
                return u8(data[0]) | u32(u8(data[1])) << 8;
        return 0xFFFFFFFF;
    }

    // The codes of events that a Tolvex owner acts on.
    static std::vector<i32> TolvexCodes(const Events& events)
    {
        std::vector<i32> codes;
        for (const auto& event : events)
            if ((event.code >= kQvTolvexEvtHump && event.code <= kQvTolvexEvtPacketEnd) || event.code < 0)
                codes.push_back(event.code);
        return codes;
    }

    QvScopedTimeScale timeScale;
};

TEST_F(TolvexEndToEndTest, PostsTheChainAndRaisesTheAnswersHumps)
{
    const struct {
        const char* name;
        const char* scheme;
        std::string fault;
    } cases[] = {
        {"whole", "tolvexs", ""},
        {"capital scheme", "TOLVEXS", ""},
        {"single bytes", "tolvexs", R"({"cmd": "fault", "fault": "single-byte"})"},
        {"chunked", "tolvexs", R"({"cmd": "fault", "fault": "chunked", "chunk": 5})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.empty())
            Control(c.fault);
        const std::size_t before = origin->Records().size();
        QvNetEventLog log;
        ClientPtr client = Open(Url(c.scheme), log);
        ASSERT_NE(client, nullptr);
        auto first = Hump("LOGN", 1);
        auto second = Hump("PING", 2);
        first->SetNext(second.get());
        ASSERT_EQ(Send(*client, *first), kQvOK);
        ASSERT_TRUE(log.WaitFor(kQvTolvexEvtPacketEnd));
        EXPECT_EQ(TolvexCodes(log.Events()),
                  (std::vector<i32>{kQvTolvexEvtHump, kQvTolvexEvtHump, kQvTolvexEvtHumpProcess,
                                    kQvTolvexEvtHumpProcess, kQvTolvexEvtPacketEnd}));
        EXPECT_EQ(log.Events().back().data, std::string(1, '\0'));
        ASSERT_TRUE(origin->WaitForRecords(before + 1));
        const QvStandInRecord record = origin->Records().at(before);
        EXPECT_EQ(record.requestLine, "POST /tolvex/ HTTP/1.1");
        ASSERT_EQ(record.humps.size(), 2u);
        EXPECT_EQ(record.humps[0].command, "LOGN");
        EXPECT_EQ(record.humps[1].command, "PING");
    }
}

TEST_F(TolvexEndToEndTest, AnAnswerLargerThanTheReceiveBufferGivesTheSameEvents)
{
    const std::string big(3u << 20, 'a');
    // The 3 MiB command line takes the stand-in long under a loaded sanitizer build.
    ASSERT_TRUE(Control(R"({"cmd": "answer", "humps": [{"system": "TNDR", "command": "LOGN", "attributes": [{"tag": "DATA", "text": ")" +
                            big + R"("}]}]})",
                        30'000));
    QvNetEventLog log;
    u32 received = 0;
    log.onEvent = [&](i32 event, IQvNetClient*, u8* data, u32) {
        if (event == kQvTolvexEvtHumpProcess)
            received = reinterpret_cast<QvTolvexHump*>(data)->GetAttribute(0)->GetDataLength();
        return 0;
    };
    ClientPtr client = Open(Url(), log);
    ASSERT_NE(client, nullptr);
    auto hump = Hump("LOGN", 1);
    ASSERT_EQ(Send(*client, *hump), kQvOK);
    ASSERT_TRUE(log.WaitFor(kQvTolvexEvtPacketEnd));
    EXPECT_EQ(TolvexCodes(log.Events()),
              (std::vector<i32>{kQvTolvexEvtHump, kQvTolvexEvtHumpProcess, kQvTolvexEvtPacketEnd}));
    EXPECT_EQ(received, big.size());
}

TEST_F(TolvexEndToEndTest, ADamagedAnswerIsRefusedWithItsBytesAndNoHump)
{
    for (const char* fault : {R"("garbage")", R"("wrong-magic")", R"("no-packet-end")", R"("length-past-end")",
                              R"("truncated", "keep": 20)", R"("version", "version": 0)"}) {
        SCOPED_TRACE(fault);
        Control(std::string(R"({"cmd": "fault", "fault": )") + fault + "}");
        QvNetEventLog log;
        ClientPtr client = Open(Url(), log);
        ASSERT_NE(client, nullptr);
        auto hump = Hump("LOGN", 1);
        ASSERT_EQ(Send(*client, *hump), kQvOK);
        ASSERT_TRUE(log.WaitFor(kQvTolvexErrUnreadable));
        const Events events = log.Events();
        EXPECT_EQ(Count(events, kQvTolvexEvtHump) + Count(events, kQvTolvexEvtPacketEnd), 0u);
        EXPECT_FALSE(events.at(IndexOf(events, kQvTolvexErrUnreadable)).data.empty());
    }
}

TEST_F(TolvexEndToEndTest, RefusesAnHttpsUrl)
{
    QvNetClientProtocolTolvex client;
    QvNetEventLog log;
    ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &log), kQvOK);
    EXPECT_EQ(client.BeginConnect(Url("https").c_str()), kQvNetErrUnsupportedScheme);
}

// Packets written while the server ends the connection go out once, in
// order, on the next connection, and the owner sees no disconnect.
TEST_F(TolvexEndToEndTest, ResendsPacketsOfAnEndingConnectionOnTheNextOne)
{
    for (const char* fault : {"connection-close", "no-connection-header"}) {
        SCOPED_TRACE(fault);
        Fault(fault);
        const std::size_t before = origin->Records().size();
        QvNetEventLog log;
        auto second = Hump("PING", 2);
        auto third = Hump("NOOP", 3);
        log.onEvent = [&](i32 event, IQvNetClient* client, u8*, u32) {
            if (event == kQvTolvexEvtPacketEnd && Count(log.Events(), kQvTolvexEvtPacketEnd) == 0) {
                EXPECT_EQ(Send(*client, *second), kQvOK);
                EXPECT_EQ(Send(*client, *third), kQvOK);
            }
            return 0;
        };
        ClientPtr client = Open(Url(), log);
        ASSERT_NE(client, nullptr);
        auto first = Hump("LOGN", 1);
        ASSERT_EQ(Send(*client, *first), kQvOK);
        ASSERT_TRUE(log.WaitUntil([](const Events& events) { return Count(events, kQvTolvexEvtPacketEnd) == 3; }));
        ASSERT_TRUE(origin->WaitForRecords(before + 3));
        const auto records = origin->Records();
        ASSERT_EQ(records.size(), before + 3);
        EXPECT_EQ(TagOf(records[before + 1]), 2u);
        EXPECT_EQ(TagOf(records[before + 2]), 3u);
        EXPECT_NE(records[before + 1].connection, records[before].connection);
        EXPECT_EQ(records[before + 2].connection, records[before + 1].connection);
        EXPECT_FALSE(Has(log.Events(), kQvNetErrDisconnected));
    }
}

// The owner connects anew while the old connection's read thread still
// runs: the old connection's end is no news, and the request written on the
// new connection reaches the server once.
TEST_F(TolvexEndToEndTest, AReconnectSendsTheNewRequestOnceAndHearsNothingOfTheOldConnection)
{
    const std::size_t before = origin->Records().size();
    QvNetEventLog log;
    ClientPtr client = Open(Url(), log);
    ASSERT_NE(client, nullptr);
    auto first = Hump("LOGN", 1);
    ASSERT_EQ(Send(*client, *first), kQvOK);
    ASSERT_TRUE(log.WaitUntil([](const Events& events) { return Count(events, kQvTolvexEvtPacketEnd) == 1; }));

    // As the session reconnects: its thread is handed over, not waited for.
    ASSERT_EQ(client->Shutdown(), kQvOK);
    ASSERT_EQ(client->Close(true), kQvOK);
    ASSERT_EQ(client->BeginConnect(Url().c_str()), kQvOK);
    auto second = Hump("PING", 2);
    ASSERT_EQ(Send(*client, *second), kQvOK);
    ASSERT_TRUE(log.WaitUntil([](const Events& events) { return Count(events, kQvTolvexEvtPacketEnd) == 2; }));

    const std::vector<QvStandInRecord> records = NewRecords(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(TagOf(records[1]), 2u);
    EXPECT_NE(records[1].connection, records[0].connection);
    // A third request shows the new connection still counts its own.
    auto third = Hump("NOOP", 3);
    ASSERT_EQ(Send(*client, *third), kQvOK);
    ASSERT_TRUE(log.WaitUntil([](const Events& events) { return Count(events, kQvTolvexEvtPacketEnd) == 3; }));
    EXPECT_FALSE(origin->WaitForRecords(before + 4, 200)) << "a request was sent twice";
    EXPECT_FALSE(Has(log.Events(), kQvNetErrDisconnected));
}

// An owner that closes the client from inside the callback of an answer:
// the client ends quietly, and connects again afterwards.
TEST_F(TolvexEndToEndTest, ACallbackThatClosesItsOwnClientEndsItQuietly)
{
    for (const i32 closingEvent : {kQvTolvexEvtHump, kQvTolvexEvtHumpProcess, kQvTolvexEvtPacketEnd}) {
        SCOPED_TRACE(closingEvent);
        QvNetEventLog log;
        bool closed = false;  // read thread only
        log.onEvent = [&](i32 event, IQvNetClient* client, u8*, u32) {
            if (event == closingEvent && !closed) {
                closed = true;
                EXPECT_EQ(client->Close(true), kQvOK);
            }
            return 0;
        };
        ClientPtr client = Open(Url(), log);
        ASSERT_NE(client, nullptr);
        auto first = Hump("LOGN", 1);
        ASSERT_EQ(Send(*client, *first), kQvOK);
        // The answer already read is raised whole.
        ASSERT_TRUE(log.WaitFor(kQvTolvexEvtPacketEnd));
        EXPECT_EQ(client->Write(IQvNetClient::kCmdData, reinterpret_cast<const u8*>("x"), 1), kQvNetErrNoClient);

        ASSERT_EQ(client->BeginConnect(Url().c_str()), kQvOK);
        auto second = Hump("PING", 2);
        ASSERT_EQ(Send(*client, *second), kQvOK);
        ASSERT_TRUE(log.WaitUntil([](const Events& events) { return Count(events, kQvTolvexEvtPacketEnd) == 2; }));
        const Events events = log.Events();
        EXPECT_FALSE(Has(events, kQvNetErrDisconnected));
    }
}

// Final results of the session's requests by their tags, with the thread
// that called back.
class Results {
public:
    struct Tagged {
        Results* results;
        u32 tag;
    };
    static void Callback(i32 result, QvTolvexSystem::TOLVEXREQUEST*, void* context)
    {
        auto* tagged = static_cast<Tagged*>(context);
        Results& results = *tagged->results;
        std::lock_guard<std::mutex> lock(results.mutex);
        results.byTag[tagged->tag].push_back(result);
        results.order.push_back(tagged->tag);
        results.threads.push_back(std::this_thread::get_id());
        results.clockMs.push_back(QvClock::NowMs());
        results.changed.notify_all();
    }
    void* Context(u32 tag)
    {
        std::lock_guard<std::mutex> lock(mutex);
        contexts.push_back(std::make_unique<Tagged>(Tagged{this, tag}));
        return contexts.back().get();
    }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return order.size() >= count; });
    }
    // The results of the request with the tag, in order.
    std::vector<i32> Of(u32 tag)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return byTag[tag];
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        byTag.clear();
        order.clear();
        threads.clear();
        clockMs.clear();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::map<u32, std::vector<i32>> byTag;
    std::vector<u32> order;
    std::vector<std::thread::id> threads;
    std::vector<u64> clockMs;  // when each callback ran, scaled
    std::vector<std::unique_ptr<Tagged>> contexts;
};

class TolvexSessionEndToEndTest : public TolvexEndToEndTest {
protected:
    void SetUp() override
    {
        TolvexEndToEndTest::SetUp();
        ASSERT_EQ(session.Initialize(Url().c_str()), kQvOK);
    }
    void TearDown() override
    {
        static_cast<void>(session.UnInitialize());
        TolvexEndToEndTest::TearDown();
    }

    QvResult Queue(u32 tag) { return Queue(session, tag); }
    QvResult Queue(QvTolvexSystem& on, u32 tag)
    {
        QvTolvexHump* hump = Hump("LOGN", tag).release();
        const QvResult queued =
            on.QueueRequest(QvTolvexSystem::kReqLogin, Results::Callback, results.Context(tag), hump);
        if (QvFailed(queued))
            delete hump;
        return queued;
    }

    // The time-out of the programs, 3 s, is a few real milliseconds at the
    // test scale: too short for the stand-in's answers but in the idle test.
    QvTolvexSystem session{&network, "TNDR", 0x03900000, 3, 300};
    Results results;
};

TEST_F(TolvexSessionEndToEndTest, AnswersInOrderOnTheReadThread)
{
    Control(R"({"cmd": "answer", "humps": [{"system": "TNDR", "command": "LOGN", "result": 3}]})");
    ASSERT_EQ(Queue(1), kQvOK);
    ASSERT_EQ(Queue(2), kQvOK);
    ASSERT_TRUE(results.WaitFor(2));
    EXPECT_EQ(results.order, (std::vector<u32>{1, 2}));
    EXPECT_EQ(results.Of(1), std::vector<i32>{QvFailureCode(0x80003017u)});
    EXPECT_EQ(results.Of(2), std::vector<i32>{kQvOK});
    EXPECT_NE(results.threads[0], std::this_thread::get_id());
    const auto records = NewRecords(2);
    EXPECT_EQ(TagOf(records[0]), 1u);
    EXPECT_EQ(TagOf(records[1]), 2u);
}

TEST_F(TolvexSessionEndToEndTest, ADropResendsEveryRequestInOrder)
{
    Fault("close-before");
    ASSERT_EQ(Queue(1), kQvOK);
    ASSERT_EQ(Queue(2), kQvOK);
    ASSERT_TRUE(results.WaitFor(2));
    // The stand-in closed after reading the first; it may not have read the
    // second. Both go again on the next connection, in order.
    std::vector<QvStandInRecord> records = NewRecords(3);
    ASSERT_GE(records.size(), 3u);
    records.erase(records.begin(), records.end() - 2);
    EXPECT_EQ(TagOf(records[0]), 1u);
    EXPECT_EQ(TagOf(records[1]), 2u);
    EXPECT_EQ(records[0].connection, records[1].connection);
    EXPECT_EQ(results.order, (std::vector<u32>{1, 2}));
    EXPECT_EQ(results.Of(1), std::vector<i32>{kQvOK});
    EXPECT_EQ(results.Of(2), std::vector<i32>{kQvOK});
}

// A callback that queues the next request runs on the read thread of the
// connection that just ended: the new connection is made without waiting
// for that thread.
TEST_F(TolvexSessionEndToEndTest, ACallbackOnADroppedConnectionQueuesTheNextRequest)
{
    Control(R"({"cmd": "fault", "fault": "close-before", "times": 2})");
    struct Next {
        Results* results;
        std::function<QvResult(u32)> queue;
        QvResult queued = kQvErrFailure;
        double queueRealMs = 0;
    } next{&results, [this](u32 tag) { return Queue(tag); }};
    QvTolvexHump* hump = Hump("LOGN", 1).release();
    ASSERT_EQ(session.QueueRequest(
                  QvTolvexSystem::kReqLogin,
                  [](i32 result, QvTolvexSystem::TOLVEXREQUEST*, void* context) {
                      auto* n = static_cast<Next*>(context);
                      const QvStopwatch stopwatch;
                      n->queued = n->queue(2);
                      n->queueRealMs = stopwatch.RealMs();
                      Results::Callback(result, nullptr, n->results->Context(1));
                  },
                  &next, hump),
              kQvOK);
    ASSERT_TRUE(results.WaitFor(2));
    // Waiting for the ending thread from itself would stall until a
    // give-up bound of at least 5 s of real time.
    EXPECT_LT(next.queueRealMs, 4000.0);
    EXPECT_EQ(next.queued, kQvOK);
    EXPECT_EQ(results.Of(1), std::vector<i32>{kQvNetErrDisconnected});
    EXPECT_EQ(results.Of(2), std::vector<i32>{kQvOK});
}

TEST_F(TolvexSessionEndToEndTest, ServerRefusalsWithoutADeviceEndWithTheirCode)
{
    const struct {
        const char* fault;
        u32 result;
    } cases[] = {
        {R"("status", "status": 403)", 0x8000201A},
        {R"("status", "status": 404)", 0x8000201B},
        {R"("status", "status": 503)", 0x8000202D},
        {R"("hump-result", "byte": 254)", 0x8000302F},
        {R"("tolvex-response")", 0x8000205A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        results.Clear();
        Control(std::string(R"({"cmd": "fault", "fault": )") + c.fault + "}");
        ASSERT_EQ(Queue(1), kQvOK);
        ASSERT_EQ(Queue(2), kQvOK);
        ASSERT_TRUE(results.WaitFor(2));
        EXPECT_EQ(results.Of(1), std::vector<i32>{static_cast<i32>(c.result)});
        EXPECT_EQ(results.Of(2), std::vector<i32>{kQvOK});
    }
}

TEST_F(TolvexSessionEndToEndTest, AnIdleConnectionEndsAfterTheTimeOutAndTheNextRequestReconnects)
{
    // A slower scale, so that the stand-in answers well within 3 s.
    const QvScopedTimeScale slower(0.1);
    QvTolvexSystem idle{&network, "TNDR", 0x03900000, 3, 3};
    ASSERT_EQ(idle.Initialize(Url().c_str()), kQvOK);
    const QvStopwatch stopwatch;
    ASSERT_EQ(Queue(idle, 1), kQvOK);
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.Of(1), std::vector<i32>{kQvOK});
    EXPECT_TRUE(idle.IsConnected());
    // Bounded: the connection ends at the first idle tick past 3 s.
    for (int i = 0; i < 400 && idle.IsConnected(); ++i)
        QvClock::SleepMs(50);
    EXPECT_FALSE(idle.IsConnected());
    EXPECT_GE(stopwatch.ClockMs(), 3000u);
    // From the answer on: the connection before it is no part of the idle time.
    EXPECT_LE(QvClock::NowMs() - results.clockMs.at(0), 8000u);
    ASSERT_EQ(Queue(idle, 2), kQvOK);
    ASSERT_TRUE(results.WaitFor(2));
    const auto records = NewRecords(2);
    EXPECT_NE(records[0].connection, records[1].connection);
}

// A refusal with hump result 254 re-authenticates with the bound device; the
// stand-in ends the authentication without AUTH FNSH, so the request goes
// once more and its second refusal ends it.
TEST_F(TolvexSessionEndToEndTest, ARefusalReauthenticatesWithTheDeviceOnce)
{
    ::testing::NiceMock<QvTolvexMockDevice> device;
    device.Present(0x00C0FFEE, "2.10.3");
    EXPECT_CALL(device, TolvexLockHW(5000)).Times(1);
    EXPECT_CALL(device, TolvexUnlockHW()).Times(1);
    session.SetHWClient(&device);
    Control(R"({"cmd": "config", "auth": "no-finish"})");
    Control(R"({"cmd": "fault", "fault": "hump-result", "byte": 254, "times": 2, "tags": ["TNDR", "LOGN"]})");
    ASSERT_EQ(Queue(1), kQvOK);
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.Of(1), std::vector<i32>{kQvTolvexErrSessionExpired});
    ASSERT_EQ(Queue(2), kQvOK);
    ASSERT_TRUE(results.WaitFor(2));
    EXPECT_EQ(results.Of(2), std::vector<i32>{kQvOK});
    session.SetHWClient(nullptr);
    Control(R"({"cmd": "config", "auth": "read"})");

    const auto records = NewRecords(4);
    ASSERT_EQ(records.size(), 4u);
    const std::vector<std::string> commands = {records[0].humps.at(0).command, records[1].humps.at(0).command,
                                               records[2].humps.at(0).command, records[3].humps.at(0).command};
    EXPECT_EQ(commands, (std::vector<std::string>{"LOGN", "BEGN", "LOGN", "LOGN"}));
    const auto& begin = records[1].humps.at(0).attributes;
    const std::vector<std::pair<std::string, std::string>> expected = {{"BARC", std::string("\xEE\xFF\xC0\x00", 4)},
                                                                       {"FWVR", "2.10.3"}};
    EXPECT_EQ(begin, expected);
}

}  // namespace
