// The Tolvex session over a fake server connection (events raised on the
// test thread): answers against the callback's result, answers in queue
// order, the retry rules for drops and server refusals (with a device double
// for the re-authentication), InternalAuthenticate's checks and packet, the
// idle time-out's answer and UnInitialize with requests queued.
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvTempFolder.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"
#include "support/QvTestNetApp.h"
#include "support/QvTolvexMockDevice.h"
#include "support/QvTolvexFakeServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::NiceMock;
using ::testing::Return;
using Bytes = std::vector<u8>;
using Hump = QvTolvexFakeServer::Hump;

// The session is built with this time-out, and the idle test derives its sleep from it, so the two
// stay in step.
constexpr u32 kTimeoutSeconds = 3;

QvVersion Version(const char* text)
{
    QvVersion version;
    version.SetVersionNum(text);
    return version;
}

// What the request callbacks were called with, in order.
class Calls {
public:
    struct Call {
        i32 result;
        int tag;  // the context: which request
        QvTolvexSystem::REQTYPE type;
    };
    // The context must point to a pair of the Calls object and the tag; a null context would be
    // dereferenced. The request's type is copied out, so the request pointer is not used after the
    // callback returns.
    static void Callback(i32 result, QvTolvexSystem::TOLVEXREQUEST* request, void* context)
    {
        auto* tagged = static_cast<std::pair<Calls*, int>*>(context);
        // Callbacks may come from another thread than the one reading the results, so every access
        // to the list takes the mutex.
        std::lock_guard<std::mutex> lock(tagged->first->mutex);
        tagged->first->calls.push_back({result, tagged->second, request->type});
        tagged->first->changed.notify_all();
    }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked before waiting, so calls that already came count and no wake-up
        // is lost. The result is false when fewer than count calls came in time.
        return changed.wait_for(lock, std::chrono::milliseconds(QvTolvexFakeServer::kWaitMs),
                                [&] { return calls.size() >= count; });
    }
    std::vector<Call> All()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // All() takes the lock and hands back a copy. This method and Tags must not hold the mutex
    // themselves, as std::mutex cannot be locked twice by one thread.
    std::vector<i32> Results()
    {
        std::vector<i32> results;
        for (const Call& call : All())
            results.push_back(call.result);
        return results;
    }
    std::vector<int> Tags()
    {
        std::vector<int> tags;
        for (const Call& call : All())
            tags.push_back(call.tag);
        return tags;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
};

// The tests play the server: they wait until the session has posted a request, then answer it,
// raise an error or drop the connection. Waiting first matters, since an answer belongs to a
// request already written.
class TolvexSessionTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        QvClockScaleTest::SetUp();
        QvSetConsoleTrace(false);
        server.SetProxy("", 0, false);
        // The server is initialized before the session that uses it as its connection, and
        // TearDown undoes the two in reverse.
        ASSERT_EQ(server.Init(&app), kQvOK);
        ASSERT_EQ(session.Initialize("tolvexs://tolvex.quorvel.invalid/tolvex/"), kQvOK);
    }
    void TearDown() override
    {
        // The result is ignored because some tests have already shut the session down themselves.
        static_cast<void>(session.UnInitialize());
        EXPECT_EQ(server.UnInit(), kQvOK);
        QvClockScaleTest::TearDown();
    }

    // Queues a login hump with the test's tag as context.
    QvResult Queue(int tag, QvTolvexSystem::REQTYPE type = QvTolvexSystem::kReqLogin)
    {
        // The vector holds pointers, so when it grows the pairs stay where they are and the raw
        // addresses given to the session remain valid.
        contexts.push_back(std::make_unique<std::pair<Calls*, int>>(&calls, tag));
        auto* hump = new QvTolvexHump(QvTOLVEXTAG("TNDR"), 0x03900000, QvTOLVEXTAG("TNDR"), QvTOLVEXTAG("LOGN"), 3);
        // The id contains the word "secret", which the trace test searches for. Its length of 11
        // leaves out the terminating zero.
        hump->AddAttribute(QvTOLVEXTAG("USID"), reinterpret_cast<const u8*>("secret-user"), 11);
        hump->AddAttribute(QvTOLVEXTAG("TAG"), static_cast<u32>(tag));
        // Once the request is queued the hump belongs to the session. If queueing fails it stays
        // with the caller, who must delete it.
        const QvResult queued = session.QueueRequest(type, Calls::Callback, contexts.back().get(), hump);
        if (QvFailed(queued))
            delete hump;
        return queued;
    }

    // The tag attribute of the n-th posted body (-1 when it has none).
    int PostedTag(std::size_t index)
    {
        // Posts are counted from 0 over the whole test and include AUTH packets and re-sends. An
        // index past the end or a packet without humps gives -1 too.
        const auto posts = server.Posts();
        if (index >= posts.size())
            return -1;
        const auto read = QvTolvexFakeServer::Decode(posts[index]);
        if (read.humps.empty())
            return -1;
        const QvTolvexAttrib* tag = read.humps[0]->GetAttributeByName(QvTOLVEXTAG("TAG"));
        return tag != nullptr ? static_cast<int>(tag->GetDataUint32()) : -1;
    }

    // A packet whose own result byte and whose single hump's byte are both 0, which ends a login
    // with kQvOK.
    Bytes Ok() { return QvTolvexFakeServer::AnswerPacket({{"TNDR", "LOGN", 0}}, 0); }

    QvCaptureSink traces;
    QvTempHome home{QvTempHome::Xdg::kSet};
    QvTestNetApp app;
    QvTolvexFakeServer server;
    QvTolvexSystem session{&server, "TNDR", 0x03900000, 3, kTimeoutSeconds};
    Calls calls;
    // The contexts and the call log are declared after the session and so destroyed before it.
    // TearDown's UnInitialize must therefore have ended all requests by then.
    std::vector<std::unique_ptr<std::pair<Calls*, int>>> contexts;
};

TEST_F(TolvexSessionTest, EndsEachRequestWithTheResultItsAnswerCarries)
{
    // A result can sit in the packet or in any hump: in the third row the first hump says 0 and
    // the second one's 161 decides. Bytes 1 and 3 give 0x80003014 plus the byte, so 3 becomes
    // 0x80003017, but 161 and 254 do not follow that sum. In the last row the raised error wins
    // over the body after it, which must not cause a second callback.
    const struct {
        const char* name;
        std::function<void(QvTolvexFakeServer&)> answer;
        u32 result;
    } cases[] = {
        {"packet byte 0", [](QvTolvexFakeServer& s) { s.Answer(QvTolvexFakeServer::AnswerPacket({{"TNDR", "LOGN", 0}}, 0)); }, 0},
        {"hump byte 3", [](QvTolvexFakeServer& s) { s.Answer(QvTolvexFakeServer::AnswerPacket({{"TNDR", "LOGN", 3}}, 0)); }, 0x80003017},
        {"second hump's byte", [](QvTolvexFakeServer& s) { s.Answer(QvTolvexFakeServer::AnswerPacket({{"TNDR", "LOGN", 0}, {"APPL", "XXXX", 161}}, 0)); }, 0x80003020},
        {"packet byte 1", [](QvTolvexFakeServer& s) { s.Answer(QvTolvexFakeServer::AnswerPacket({}, 1)); }, 0x80003015},
        {"packet byte 254", [](QvTolvexFakeServer& s) { s.Answer(QvTolvexFakeServer::AnswerPacket({}, 254)); }, 0x8000302F},
        {"hump byte 254", [](QvTolvexFakeServer& s) { s.Answer(QvTolvexFakeServer::AnswerPacket({{"TNDR", "LOGN", 254}}, 0)); }, 0x8000302F},
        {"unreadable", [](QvTolvexFakeServer& s) { s.Answer(Bytes{'n', 'o', 'p', 'e'}); }, 0x80003004},
        {"HTTP 403", [](QvTolvexFakeServer& s) { s.Status(kQvNetErrHttpForbidden); }, 0x8000201A},
        {"HTTP 404", [](QvTolvexFakeServer& s) { s.Status(kQvNetErrHttpNotFound); }, 0x8000201B},
        {"HTTP 503", [](QvTolvexFakeServer& s) { s.Status(QvFailureCode(0x8000202Du)); }, 0x8000202D},
        {"HTTP 500", [](QvTolvexFakeServer& s) { s.Status(kQvNetErrHttpInternalServerError); }, 0x8000202A},
        {"TolvexResponse header", [](QvTolvexFakeServer& s) { s.Raise(kQvNetErrTolvexResponse); s.Answer(Bytes{'x'}); }, 0x8000205A},
    };
    std::size_t posted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is not cleared between rows, so the wait below is relative to the calls already
        // there.
        const std::size_t before = calls.All().size();
        ASSERT_EQ(Queue(1), kQvOK);
        // Posts accumulate over the rows as well. The request must be out before the row's answer
        // is given.
        ASSERT_TRUE(server.WaitForPosts(++posted));
        c.answer(server);
        ASSERT_TRUE(calls.WaitFor(before + 1));
        EXPECT_EQ(static_cast<u32>(calls.Results().back()), c.result);
        // Without a device a refusal is not re-sent: nothing more goes out.
        EXPECT_EQ(server.Posts().size(), posted);
    }
    // One callback each.
    EXPECT_EQ(calls.All().size(), std::size(cases));
}

TEST_F(TolvexSessionTest, AnswersRequestsInTheOrderTheyWereQueued)
{
    ASSERT_EQ(Queue(1), kQvOK);
    ASSERT_EQ(Queue(2), kQvOK);
    // Both requests go out before either is answered, so the session does not hold the second back
    // until the first has ended.
    ASSERT_TRUE(server.WaitForPosts(2));
    EXPECT_EQ(PostedTag(0), 1);
    EXPECT_EQ(PostedTag(1), 2);
    // Both answers name the same system and command, so only their order can tell them apart. The
    // failure goes first: swapped answers would show in the results.
    server.Answer(QvTolvexFakeServer::AnswerPacket({{"TNDR", "LOGN", 3}}, 0));
    server.Answer(Ok());
    ASSERT_TRUE(calls.WaitFor(2));
    EXPECT_EQ(calls.Tags(), (std::vector<int>{1, 2}));
    EXPECT_EQ(calls.Results(), (std::vector<i32>{QvFailureCode(0x80003017u), kQvOK}));
}

TEST_F(TolvexSessionTest, ResendsOnceAfterADropAndEndsWithTheSecond)
{
    ASSERT_EQ(Queue(1), kQvOK);
    ASSERT_TRUE(server.WaitForPosts(1));
    // The first drop is not reported to the caller: the session connects again and posts the same
    // request.
    server.Raise(kQvNetErrDisconnected);
    ASSERT_TRUE(server.WaitForPosts(2));
    EXPECT_EQ(PostedTag(1), 1);
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_TRUE(calls.All().empty());
    // The one re-send is used up, so the second drop ends the request with the drop's own error
    // and nothing more is posted.
    server.Raise(kQvNetErrDisconnected);
    ASSERT_TRUE(calls.WaitFor(1));
    EXPECT_EQ(calls.Results(), std::vector<i32>{kQvNetErrDisconnected});
    EXPECT_EQ(server.Posts().size(), 2u);
}

TEST_F(TolvexSessionTest, ADropResendsEveryQueuedRequestInOrder)
{
    ASSERT_EQ(Queue(1), kQvOK);
    ASSERT_EQ(Queue(2), kQvOK);
    ASSERT_TRUE(server.WaitForPosts(2));
    server.Raise(kQvNetErrDisconnected);
    // Two posts from before the drop and two after it make four, so the re-sent requests are at
    // indexes 2 and 3.
    ASSERT_TRUE(server.WaitForPosts(4));
    EXPECT_EQ(PostedTag(2), 1);
    EXPECT_EQ(PostedTag(3), 2);
    // The re-sent requests must keep their order, because the answers are again matched by
    // position.
    server.Answer(QvTolvexFakeServer::AnswerPacket({{"TNDR", "LOGN", 3}}, 0));
    server.Answer(Ok());
    ASSERT_TRUE(calls.WaitFor(2));
    EXPECT_EQ(calls.Tags(), (std::vector<int>{1, 2}));
    EXPECT_EQ(calls.Results(), (std::vector<i32>{QvFailureCode(0x80003017u), kQvOK}));
}

// The refused request closes the connection to re-authenticate: the request
// written behind it is sent again and answered as its own.
TEST_F(TolvexSessionTest, ARefusalAheadLeavesTheNextRequestItsOwnAnswer)
{
    ASSERT_EQ(Queue(1), kQvOK);
    ASSERT_EQ(Queue(2), kQvOK);
    ASSERT_TRUE(server.WaitForPosts(2));
    // The 403 answers the first request, which ends with that error since no device is bound to
    // re-authenticate with.
    server.Status(kQvNetErrHttpForbidden);
    ASSERT_TRUE(calls.WaitFor(1));
    EXPECT_EQ(calls.Results(), std::vector<i32>{kQvNetErrHttpForbidden});
    ASSERT_TRUE(server.WaitForPosts(3));
    EXPECT_EQ(PostedTag(2), 2);
    // Byte 5 gives 0x80003019, which differs from the first request's 403 error, so a result
    // handed to the wrong request would be seen.
    server.Answer(QvTolvexFakeServer::AnswerPacket({{"TNDR", "LOGN", 5}}, 0));
    ASSERT_TRUE(calls.WaitFor(2));
    EXPECT_EQ(calls.Tags(), (std::vector<int>{1, 2}));
    EXPECT_EQ(calls.Results().back(), QvFailureCode(0x80003019u));
}

// Binds a device to the session, so a refusal can lead to a re-authentication. NiceMock keeps
// calls without an expectation from printing warnings.
class TolvexSessionDeviceTest : public TolvexSessionTest {
protected:
    void SetUp() override
    {
        TolvexSessionTest::SetUp();
        device.Present(0x12345678u, "2.10b");
        session.SetHWClient(&device);
    }
    void TearDown() override
    {
        // The mock is a member of this derived class and is destroyed before the base's session,
        // so the session must let go of it first.
        session.SetHWClient(nullptr);
        TolvexSessionTest::TearDown();
    }

    NiceMock<QvTolvexMockDevice> device;
};

TEST_F(TolvexSessionDeviceTest, ARefusalReauthenticatesOnceThenEndsWithItsFirstError)
{
    // Exactly two locks and two unlocks are expected, one pair for each of the two authentications
    // below. A lock that was not given back would fail the test.
    EXPECT_CALL(device, TolvexLockHW(5000)).Times(2).WillRepeatedly(Return(true));
    EXPECT_CALL(device, TolvexUnlockHW()).Times(2);
    ASSERT_EQ(Queue(1), kQvOK);
    ASSERT_TRUE(server.WaitForPosts(1));
    server.Answer(QvTolvexFakeServer::AnswerPacket({{"TNDR", "LOGN", 254}}, 0));

    // One AUTH BEGN with the device's serial number and firmware version.
    ASSERT_TRUE(server.WaitForPosts(2));
    // Post 0 is the refused login, so the authentication is post 1. The decoded packet is kept in
    // a variable because the reference below points into it.
    const auto begin = QvTolvexFakeServer::Decode(server.Posts()[1]);
    ASSERT_EQ(begin.humps.size(), 1u);
    const QvTolvexHump& hump = *begin.humps[0];
    EXPECT_EQ(hump.GetSystem(), QvTOLVEXTAG("AUTH"));
    EXPECT_EQ(hump.GetCommand(), QvTOLVEXTAG("BEGN"));
    EXPECT_EQ(hump.GetAppId(), QvTOLVEXTAG("TNDR"));
    // The serial number 0x12345678 is sent lowest byte first.
    const u8 serial[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_NE(hump.GetAttributeByName(QvTOLVEXTAG("BARC")), nullptr);
    EXPECT_TRUE(std::equal(serial, serial + 4, hump.GetAttributeByName(QvTOLVEXTAG("BARC"))->GetData()));
    // SRVS marks an authentication asked for with the serverSide argument; the one started by a
    // refusal goes without it.
    EXPECT_EQ(hump.GetAttributeByName(QvTOLVEXTAG("SRVS")), nullptr);
    EXPECT_TRUE(session.NeedsAuth());

    // Ended without AUTH FNSH: no cookie, so the request goes once more.
    server.Answer(QvTolvexFakeServer::AnswerPacket({{"AUTH", "BEGN", 0}}, 0));
    ASSERT_TRUE(server.WaitForPosts(3));
    EXPECT_EQ(PostedTag(2), 1);
    EXPECT_TRUE(calls.All().empty());
    // The request has had its one re-send, so this refusal ends it with the session error instead
    // of starting another authentication.
    server.Answer(QvTolvexFakeServer::AnswerPacket({{"TNDR", "LOGN", 254}}, 0));
    ASSERT_TRUE(calls.WaitFor(1));
    EXPECT_EQ(calls.Results(), std::vector<i32>{kQvTolvexErrSessionExpired});
    EXPECT_FALSE(session.AuthInProgress());

    // The session lock is free again: a second refusal starts a second
    // authentication (its handler waits for that lock), and the request
    // is then answered.
    ASSERT_EQ(Queue(2), kQvOK);
    // The count runs on from the first half: post 4 is the new login, post 5 its AUTH BEGN and
    // post 6 the login sent again.
    ASSERT_TRUE(server.WaitForPosts(4));
    server.Answer(QvTolvexFakeServer::AnswerPacket({{"TNDR", "LOGN", 254}}, 0));
    ASSERT_TRUE(server.WaitForPosts(5));
    const auto second = QvTolvexFakeServer::Decode(server.Posts()[4]);
    ASSERT_EQ(second.humps.size(), 1u);
    EXPECT_EQ(second.humps[0]->GetCommand(), QvTOLVEXTAG("BEGN"));
    server.Answer(QvTolvexFakeServer::AnswerPacket({{"AUTH", "BEGN", 0}}, 0));
    ASSERT_TRUE(server.WaitForPosts(6));
    EXPECT_EQ(PostedTag(5), 2);
    server.Answer(Ok());
    ASSERT_TRUE(calls.WaitFor(2));
    EXPECT_EQ(calls.Results().back(), kQvOK);
    const auto lines = traces.LinesAtLevel(2);
    // The line must match exactly, with its line break. Both authentications end without a cookie,
    // but one such line is enough here.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Authentication ended without a session cookie.\n"), lines.end());
}

TEST_F(TolvexSessionDeviceTest, ADropDuringReauthenticationResendsWithoutStalling)
{
    ASSERT_EQ(Queue(1), kQvOK);
    ASSERT_TRUE(server.WaitForPosts(1));
    server.Answer(QvTolvexFakeServer::AnswerPacket({}, 254));
    ASSERT_TRUE(server.WaitForPosts(2));  // AUTH BEGN
    // The connection drops while the AUTH BEGN is unanswered. The refused login must not wait for
    // that answer any longer.
    server.Raise(kQvNetErrDisconnected);
    ASSERT_TRUE(server.WaitForPosts(3));
    // The next post is the login itself, not another AUTH BEGN.
    EXPECT_EQ(PostedTag(2), 1);
    server.Answer(Ok());
    ASSERT_TRUE(calls.WaitFor(1));
    EXPECT_EQ(calls.Results(), std::vector<i32>{kQvOK});
}

// The AUTH BEGN carries the refused request until it ends; leak checks
// show it freed with the authentication. A carried login is called back
// cancelled, so its caller frees its context; other requests are not.
class TolvexReauthDropTest : public TolvexSessionDeviceTest,
                             public ::testing::WithParamInterface<QvTolvexSystem::REQTYPE> {};

TEST_P(TolvexReauthDropTest, UnInitializeDuringReauthenticationFreesTheRefusedRequest)
{
    const QvTolvexSystem::REQTYPE type = GetParam();
    ASSERT_EQ(Queue(1, type), kQvOK);
    ASSERT_TRUE(server.WaitForPosts(1));
    server.Answer(QvTolvexFakeServer::AnswerPacket({}, 254));
    ASSERT_TRUE(server.WaitForPosts(2));  // AUTH BEGN
    // The AUTH BEGN is still unanswered here, so the refused request has neither been answered nor
    // sent again when the session shuts down.
    EXPECT_EQ(session.UnInitialize(), kQvOK);
    const std::vector<i32> expected =
        type == QvTolvexSystem::kReqLogin ? std::vector<i32>{kQvErrCancelled} : std::vector<i32>{};
    // The results are read without waiting, so the cancelled login must have been called back
    // before UnInitialize returned.
    EXPECT_EQ(calls.Results(), expected);
}

// One type that is called back on cancellation and one that is dropped silently, so both outcomes
// are covered.
INSTANTIATE_TEST_SUITE_P(Types, TolvexReauthDropTest,
                         ::testing::Values(QvTolvexSystem::kReqLogin, QvTolvexSystem::kReqPingUser));

TEST_F(TolvexSessionDeviceTest, AFailedDeviceLockEndsTheRequestWithItsFirstError)
{
    // Without the device's lock the re-authentication cannot start, so no AUTH BEGN follows the
    // login.
    ON_CALL(device, TolvexLockHW(::testing::_)).WillByDefault(Return(false));
    ASSERT_EQ(Queue(1), kQvOK);
    ASSERT_TRUE(server.WaitForPosts(1));
    server.Status(kQvNetErrHttpNotFound);
    ASSERT_TRUE(calls.WaitFor(1));
    // The caller gets the server's 404 and not an error about the device, as that was the first
    // thing to go wrong.
    EXPECT_EQ(calls.Results(), std::vector<i32>{kQvNetErrHttpNotFound});
    EXPECT_EQ(server.Posts().size(), 1u);
}

TEST_F(TolvexSessionDeviceTest, InternalAuthenticateRefusesWithoutSerialOrVersion)
{
    // Each row spoils one precondition: the device is not bound, its serial number is 0 or its
    // version is 0. An unbound device has its own error; the other two share one.
    const struct {
        const char* name;
        u32 serial;
        const char* version;
        bool bound;
        QvResult result;
    } cases[] = {
        {"no device", 1, "2.10", false, kQvTolvexErrNoDevice},
        {"serial 0", 0, "2.10", true, kQvTolvexErrDeviceRead},
        {"version 0", 1, "", true, kQvTolvexErrDeviceRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ON_CALL(device, TolvexGetHWESN()).WillByDefault(Return(c.serial));
        ON_CALL(device, TolvexGetHWVersion()).WillByDefault(Return(Version(c.version)));
        session.SetHWClient(c.bound ? &device : nullptr);
        // The null context works only because these refusals are returned and not called back:
        // Calls::Callback would dereference it.
        EXPECT_EQ(session.InternalAuthenticate(Calls::Callback, nullptr, false, false), c.result);
    }
    EXPECT_TRUE(server.Posts().empty());
}

TEST_F(TolvexSessionDeviceTest, InternalAuthenticateWritesTheVersionTextAndFlavour)
{
    // The normal flavour writes the version letter in upper case, "2.10b" as "2.10B", while the
    // device flavour keeps "3.90g" as it is. A third number and a leading zero, as in "2.10.3" and
    // "1.02", must survive.
    const struct {
        const char* version;
        bool deviceFlavour;
        bool serverSide;
        const char* text;
    } cases[] = {
        {"2.10b", false, false, "2.10B"},
        {"2.10.3", false, true, "2.10.3"},
        {"1.02", true, false, "1.02"},
        {"3.90g", true, false, "3.90g"},
    };
    std::size_t posted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ON_CALL(device, TolvexGetHWVersion()).WillByDefault(Return(Version(c.version)));
        // Both callback and context may be null here: the authentication is still posted.
        ASSERT_EQ(session.InternalAuthenticate(nullptr, nullptr, c.deviceFlavour, c.serverSide), kQvOK);
        ASSERT_TRUE(server.WaitForPosts(++posted));
        const auto read = QvTolvexFakeServer::Decode(server.Posts().back());
        ASSERT_EQ(read.humps.size(), 1u);
        const QvTolvexAttrib* version = read.humps[0]->GetAttributeByName(QvTOLVEXTAG("FWVR"));
        ASSERT_NE(version, nullptr);
        // The text is built from the data and its length, so a terminating zero sent along would
        // make the comparison fail.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(version->GetData()), version->GetDataLength()), c.text);
        EXPECT_EQ(read.humps[0]->GetAppId(), QvTOLVEXTAG(c.deviceFlavour ? "CWTI" : "TNDR"));
        // The device flavour replaces both the application id and its version: CWTI with 10
        // instead of the session's TNDR with 0x03900000.
        EXPECT_EQ(read.humps[0]->GetAppVersion(), c.deviceFlavour ? 10u : 0x03900000u);
        EXPECT_EQ(read.humps[0]->GetAttributeByName(QvTOLVEXTAG("SRVS")) != nullptr, c.serverSide);
        // Ends this row's authentication before the next row starts one.
        server.Answer(QvTolvexFakeServer::AnswerPacket({{"AUTH", "BEGN", 0}}, 0));
    }
}

TEST_F(TolvexSessionTest, IdleTicksEndTheConnectionOnlyAfterTheTimeOut)
{
    ASSERT_EQ(Queue(1), kQvOK);
    ASSERT_TRUE(server.WaitForPosts(1));
    server.Answer(Ok());
    ASSERT_TRUE(calls.WaitFor(1));
    i32 answer = 0;
    auto tick = [&] {
        // The idle event is handed straight to the session's callback, so the test decides when a
        // tick happens. Getting the event back means carry on; kQvErrCancelled asks for the
        // connection to be ended.
        answer = QvTolvexSystem::TolvexCallback(kQvNetEvtIdle, nullptr, &session, nullptr, 0);
    };
    tick();
    EXPECT_EQ(answer, kQvNetEvtIdle);
    // 3 * 1000 + 100 gives 3100 ms, just past the time-out of 3 seconds.
    QvClock::SleepMs(kTimeoutSeconds * 1000 + 100);
    tick();
    // The tick was called directly, so its answer does not reach the fake server. The test has to
    // raise the disconnect itself.
    EXPECT_EQ(answer, kQvErrCancelled);
    // The dropped connection is made again for the next request.
    server.Raise(kQvNetErrDisconnected);
    EXPECT_FALSE(session.IsConnected());
    ASSERT_EQ(Queue(2), kQvOK);
    ASSERT_TRUE(server.WaitForPosts(2));
    // The first connection served the first login; the second is made only when the next request
    // is queued.
    EXPECT_EQ(server.Connections(), 2);
}

// Only a login is called back (its caller frees its context then); the
// other queued requests are freed silently.
TEST_F(TolvexSessionTest, UnInitializeCancelsQueuedLoginsAndFreesTheOtherRequests)
{
    // The login is queued between two other types, so neither being first nor being last can
    // explain why it alone is called back.
    ASSERT_EQ(Queue(1, QvTolvexSystem::kReqPingUser), kQvOK);
    ASSERT_EQ(Queue(2, QvTolvexSystem::kReqLogin), kQvOK);
    ASSERT_EQ(Queue(3, QvTolvexSystem::kReqFirmwareQuery), kQvOK);
    // All three requests are posted and unanswered, so each is still pending when the session
    // shuts down.
    ASSERT_TRUE(server.WaitForPosts(3));
    EXPECT_EQ(session.UnInitialize(), kQvOK);
    const auto all = calls.All();
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].tag, 2);
    EXPECT_EQ(all[0].result, kQvErrCancelled);
    EXPECT_EQ(all[0].type, QvTolvexSystem::kReqLogin);
    // After the shutdown a request is refused at once, and the helper deletes its hump.
    EXPECT_EQ(Queue(4), kQvTolvexErrNotInitialized);
}

TEST_F(TolvexSessionTest, TracesNoAttributeBytesOrCookie)
{
    // The cookie value holds the word "secret", like the user id in each queued hump, so one
    // search finds both.
    server.SetSessionIdString("https://tolvex.quorvel.invalid/tolvex/", "cookie-secret-1");
    ASSERT_EQ(Queue(1), kQvOK);
    ASSERT_TRUE(server.WaitForPosts(1));
    // The drop makes the session connect and post again, and the answer below names an unexpected
    // system and command with an error. What is traced on those paths is searched too.
    server.Raise(kQvNetErrDisconnected);
    ASSERT_TRUE(server.WaitForPosts(2));
    server.Answer(QvTolvexFakeServer::AnswerPacket({{"ZZZZ", "YYYY", 3}}, 0));
    ASSERT_TRUE(calls.WaitFor(1));
    for (const auto& line : traces.Lines()) {
        EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("QvCL"), std::string::npos) << line.text;
    }
}

}  // namespace
