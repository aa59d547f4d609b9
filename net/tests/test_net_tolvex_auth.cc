// Authentication of the Tolvex session against the bound device over a fake
// server connection and a fake device: the conversation (identity read,
// nonce written and read back, WAIT, session cookie) in both flavours, the
// refusals before anything is sent, the server's refusal with its text, a
// cookie that cannot be kept, re-authentication of a refused firmware query,
// and UnInitialize while the server makes the session wait.
#include "QvBoundedThread.h"
#include "QvWaitUntil.h"
#include "support/QvTolvexConversation.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace tolvextest;

constexpr u32 kIdentityBytes = 64;
// Beyond the identity area, which covers addresses 0 to 63, so writing the nonce leaves the bytes
// of the first read as they were.
constexpr u32 kNonceAddress = 0x100;
const std::string kCookie = "SESSION_ID=0123456789abcdef0123456789abcdef";

class TolvexAuthTest : public ConversationTest {
protected:
    // The body posted n-th (from 1), decoded.
    QvTolvexPacket::ReadResult Posted(std::size_t n) { return QvTolvexFakeServer::Decode(server.Posts()[n - 1]); }

    // Answers the posted AUTH BEGN as the server does: reads the identity
    // area, writes a nonce and reads it back, waits, and ends with the
    // cookie; checks each read answer against the device's store.
    void Converse(const QvTOLVEXTAG& answerAppId)
    {
        // DATA means different things by command: for READ it is the number of bytes wanted, here
        // 64, for WRTE the bytes to store.
        ASSERT_TRUE(server.Answer(Packet({{"AUTH", "BEGN", {}},
                                          {"AUTH", "READ", {{"ADDR", Word(0)}, {"DATA", Word(kIdentityBytes)}}}})));
        ASSERT_TRUE(WaitForPost());
        // Valid only after WaitForPost, when posted is the number of the newest body. Posted takes
        // n - 1 as its index, so n must be at least 1.
        ExpectReadAnswer(Posted(posted), answerAppId, 0, device.Store());
        // Sixteen bytes, so the write and the read-back cover addresses 0x100 to 0x10F.
        const Bytes nonce = Text("fresh-nonce-0016");
        ASSERT_TRUE(server.Answer(
            Packet({{"AUTH", "WRTE", {{"ADDR", Word(kNonceAddress)}, {"DATA", nonce}}},
                    {"AUTH", "READ", {{"ADDR", Word(kNonceAddress)}, {"DATA", Word(u32(nonce.size()))}}}})));
        ASSERT_TRUE(WaitForPost());
        ExpectReadAnswer(Posted(posted), answerAppId, kNonceAddress, device.Store());
        // The read answer only shows that the session reported what the device holds; this shows
        // that the device holds the nonce. The local copy makes both iterators come from the same
        // container.
        const Bytes store = device.Store();
        EXPECT_EQ(Bytes(store.begin() + kNonceAddress, store.begin() + kNonceAddress + nonce.size()), nonce);
        // WAIT and FNSH share one packet, so the session has to sit out the 1000 ms before it may
        // take the cookie. The caller measures this.
        ASSERT_TRUE(server.Answer(Packet({{"AUTH", "WAIT", {{"DATA", Word(1000)}}},
                                          {"AUTH", "FNSH", {{"TEXT", Text(kCookie)}}}})));
    }

    // A failed ASSERT here leaves only this function, and Converse carries on with its next step.
    // The first one guards the access to humps[0], the later ones the two attribute pointers.
    static void ExpectReadAnswer(const QvTolvexPacket::ReadResult& posted, const QvTOLVEXTAG& appId, u32 address,
                                 const Bytes& store)
    {
        ASSERT_EQ(posted.humps.size(), 1u);
        const QvTolvexHump& answer = *posted.humps[0];
        EXPECT_EQ(answer.GetCommand(), QvTOLVEXTAG("RRSP"));
        EXPECT_EQ(answer.GetAppId(), appId);
        EXPECT_EQ(answer.GetResultCode(), 0);
        const QvTolvexAttrib* barc = answer.GetAttributeByName(QvTOLVEXTAG("BARC"));
        const QvTolvexAttrib* data = answer.GetAttributeByName(QvTOLVEXTAG("DATA"));
        ASSERT_NE(barc, nullptr);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(barc->GetDataUint32(), kSerial);
        // The answer's bytes are compared with the store from the address asked for: for the
        // nonce, from store[256] on. The store must reach at least to address plus the answer's
        // length.
        EXPECT_TRUE(std::equal(data->GetData(), data->GetData() + data->GetDataLength(), store.begin() + address));
    }

    // Nothing held after an authentication, whatever its end.
    void ExpectAllFree()
    {
        EXPECT_TRUE(device.LockBalanced());
        EXPECT_FALSE(session.AuthInProgress());
    }
};

TEST_F(TolvexAuthTest, AuthenticatesAgainstTheDeviceAndKeepsTheCookie)
{
    // The two flavours differ in application id and version, and only the server-side one carries
    // an SRVS attribute in its BEGN.
    const struct {
        bool deviceFlavour, serverSide;
        const char* appId;
        u32 appVersion;
    } cases[] = {
        {false, false, "TNDR", 0x03900000},
        {true, true, "CWTI", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appId);
        // The first round leaves its cookie in the session. Without clearing it the second round
        // would find NeedsAuth false.
        session.ClearSessionId();
        ASSERT_TRUE(session.NeedsAuth());
        ASSERT_EQ(session.StartAuthentication(c.deviceFlavour, c.serverSide), kQvOK);
        // The device is taken by StartAuthentication itself, before the first answer, and given
        // back by the time ExpectAllFree runs.
        EXPECT_TRUE(device.HeldBySession());
        ASSERT_TRUE(WaitForPost());
        const auto begin = Posted(posted);
        ASSERT_EQ(begin.humps.size(), 1u);
        EXPECT_EQ(begin.humps[0]->GetCommand(), QvTOLVEXTAG("BEGN"));
        EXPECT_EQ(begin.humps[0]->GetAppId(), QvTOLVEXTAG(c.appId));
        EXPECT_EQ(begin.humps[0]->GetAppVersion(), c.appVersion);
        EXPECT_EQ(AsText(begin.humps[0]->GetAttributeByName(QvTOLVEXTAG("FWVR"))), "2.10B");
        EXPECT_EQ(begin.humps[0]->GetAttributeByName(QvTOLVEXTAG("SRVS")) != nullptr, c.serverSide);

        // Starts as a failure, so the later check passes only if the wait really returned kQvOK.
        QvResult waited = kQvErrFailure;
        // The wait blocks until the conversation ends, and this thread is the one that delivers
        // the server's answers. Waiting here would keep Converse from ever running. Join must come
        // before waited is read.
        QvBoundedThread waiter([&] { waited = session.WaitAuthenticationComplete(true); });
        const QvStopwatch watch;
        Converse(QvTOLVEXTAG(c.appId));
        waiter.Join();
        EXPECT_GE(watch.ClockMs(), 1000u);  // the server's WAIT
        EXPECT_EQ(waited, kQvOK);
        EXPECT_FALSE(session.NeedsAuth());
        EXPECT_EQ(server.GetSessionIdString(), QvStringEx(kCookie.c_str()));
        ExpectAllFree();
    }
    const auto started = app.Named("started");
    const auto completed = app.Named("completed");
    ASSERT_EQ(started.size(), 2u);
    ASSERT_EQ(completed.size(), 2u);
    // The started event is raised on the thread that called StartAuthentication, the completed one
    // carries the result.
    EXPECT_EQ(started[0].thread, std::this_thread::get_id());
    EXPECT_EQ(completed[0].value, kQvOK);
    EXPECT_EQ(completed[0].text, "(none)");
    EXPECT_FALSE(app.Named("waiting").empty());
    // Device reads are made while the answer is being handled, on the thread that delivers it. No
    // other thread may show up in the list.
    for (const auto& thread : device.ThreadsOf("read"))
        EXPECT_EQ(thread, std::this_thread::get_id());  // the fake's delivering thread
}

TEST_F(TolvexAuthTest, RefusalsLeaveTheDeviceAndLockFree)
{
    // Each row breaks one condition. Only the device held elsewhere costs time: the session tries
    // for at least 5000 ms before it gives up with 0x80007102.
    const struct {
        const char* name;
        std::function<void()> arrange;
        u32 result;
        u32 atLeastMs;
    } cases[] = {
        {"no device", [this] { session.SetHWClient(nullptr); }, 0x80007000, 0},
        {"device absent", [this] { device.SetPresent(false); }, 0x80007000, 0},
        {"offline", [this] { server.SetOffline(true); }, 0x80002005, 0},
        {"device held elsewhere", [this] { device.HoldElsewhere(true); }, 0x80007102, 5000},
        {"ESN 0", [this] { device.SetEsn(0); }, 0x80003009, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const QvStopwatch watch;
        // Compared as u32 so that the table can hold the codes in their hexadecimal form.
        EXPECT_EQ(static_cast<u32>(session.StartAuthentication(false, false)), c.result);
        EXPECT_GE(watch.ClockMs(), c.atLeastMs);
        ExpectAllFree();
        // Undoes the arrangements of all five rows, whichever was made, so that no row depends on
        // the one before. It comes after ExpectAllFree, which has to see the state the refusal
        // left.
        session.SetHWClient(&device);
        device.SetPresent(true);
        device.HoldElsewhere(false);
        device.SetEsn(kSerial);
        server.SetOffline(false);
    }
    // A refused start is reported by its return value alone: nothing is posted and the listener
    // hears of no completion.
    EXPECT_TRUE(server.Posts().empty());
    EXPECT_TRUE(app.Named("completed").empty());
}

TEST_F(TolvexAuthTest, ASecondStartIsRefusedWithoutTouchingTheDevice)
{
    ASSERT_EQ(session.StartAuthentication(false, false), kQvOK);
    ASSERT_TRUE(WaitForPost());
    // Counted before the second start, so that even a single lock attempt on the device would show
    // as a difference.
    const std::size_t calls = device.Calls().size();
    EXPECT_EQ(session.StartAuthentication(false, false), QvFailureCode(0x80003011u));
    EXPECT_EQ(device.Calls().size(), calls);
    // The first authentication must still finish normally, which shows that the refused start
    // didn't disturb it. The server may send FNSH without having read anything.
    ASSERT_TRUE(server.Answer(Packet({{"AUTH", "FNSH", {{"TEXT", Text(kCookie)}}}})));
    EXPECT_EQ(session.WaitAuthenticationComplete(true), kQvOK);
    ExpectAllFree();
}

TEST_F(TolvexAuthTest, TheServersRefusalReachesTheListenerWithItsText)
{
    ASSERT_EQ(session.StartAuthentication(false, true), kQvOK);
    ASSERT_TRUE(WaitForPost());
    ASSERT_TRUE(server.Answer(Packet({{"AUTH", "BEGN", {{"SRVS", Text("This unit is not registered.")}}, 253}})));
    // The waiter and the listener get different codes: 0x8000302E here, 0x80003037 with the
    // server's text in the completed event.
    EXPECT_EQ(session.WaitAuthenticationComplete(true), QvFailureCode(0x8000302Eu));
    const auto completed = app.Named("completed");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].value, QvFailureCode(0x80003037u));
    EXPECT_EQ(completed[0].text, "This unit is not registered.");
    EXPECT_TRUE(session.NeedsAuth());
    ExpectAllFree();
}

TEST_F(TolvexAuthTest, ACookieWithALineBreakIsNotKept)
{
    ASSERT_EQ(session.StartAuthentication(false, false), kQvOK);
    ASSERT_TRUE(WaitForPost());
    // Sent back in an HTTP header, a value with CR LF would start a header line of its own. It is
    // refused whole, not cut at the break: the session id stays empty instead of becoming
    // "SESSION_ID=ab".
    ASSERT_TRUE(server.Answer(Packet({{"AUTH", "FNSH", {{"TEXT", Text("SESSION_ID=ab\r\nSet-Cookie: x=1")}}}})));
    EXPECT_EQ(session.WaitAuthenticationComplete(true), QvFailureCode(0x8000300Cu));
    EXPECT_TRUE(session.NeedsAuth());
    EXPECT_TRUE(server.GetSessionIdString().IsEmpty());
    ExpectAllFree();
}

TEST_F(TolvexAuthTest, ARefusedFirmwareQueryAuthenticatesOnceAndIsSentAgain)
{
    // With a cookie already set, the query goes out first and authentication starts only when the
    // server refuses it.
    server.SetSessionIdString(kUrl, "SESSION_ID=stale");
    ASSERT_EQ(session.TNDRUpdateFirmware(QvVersion(0x02100000), RequestLog::Callback, &requests), kQvOK);
    ASSERT_TRUE(WaitForPost());
    // Result 254 makes the session post a BEGN instead of ending the query, so the callback isn't
    // called yet.
    ASSERT_TRUE(server.Answer(Packet({{"TNDR", "GTFW", {}, 254}})));
    ASSERT_TRUE(WaitForPost());
    EXPECT_EQ(Posted(posted).humps[0]->GetCommand(), QvTOLVEXTAG("BEGN"));
    ASSERT_TRUE(server.Answer(Packet({{"AUTH", "FNSH", {{"TEXT", Text(kCookie)}}}})));
    ASSERT_TRUE(WaitForPost());
    // The session repeats the query by itself after FNSH; the test makes no second call for it.
    EXPECT_EQ(Posted(posted).humps[0]->GetCommand(), QvTOLVEXTAG("GTFW"));
    EXPECT_EQ(server.GetSessionIdString(), QvStringEx(kCookie.c_str()));
    ASSERT_TRUE(server.Answer(Packet({{"FIRM", "SKRU", {{"OPER", Word(1)}, {"NTFY", Text("2.20")}}}})));
    ASSERT_TRUE(requests.WaitFor(1));
    EXPECT_EQ(requests.Results(), std::vector<i32>{kQvOK});
    // Polled, because the request callback can run before the device has been released.
    ASSERT_TRUE(QvWaitUntil([&] { return device.LockBalanced(); }));

    // Refused again after the re-authentication: the query ends.
    ASSERT_EQ(session.TNDRUpdateFirmware(QvVersion(0x02100000), RequestLog::Callback, &requests), kQvOK);
    ASSERT_TRUE(WaitForPost());
    ASSERT_TRUE(server.Answer(Packet({{"TNDR", "GTFW", {}, 254}})));
    ASSERT_TRUE(WaitForPost());
    ASSERT_TRUE(server.Answer(Packet({{"AUTH", "FNSH", {{"TEXT", Text(kCookie)}}}})));
    ASSERT_TRUE(WaitForPost());
    // The sequence for this query is GTFW, 254, BEGN, FNSH, GTFW, 254. The second refusal ends it
    // with 0x8000302F, as a new authentication each time could go round forever.
    ASSERT_TRUE(server.Answer(Packet({{"TNDR", "GTFW", {}, 254}})));
    ASSERT_TRUE(requests.WaitFor(2));
    EXPECT_EQ(requests.Results().back(), QvFailureCode(0x8000302Fu));
    ASSERT_TRUE(QvWaitUntil([&] { return device.LockBalanced(); }));
}

TEST_F(TolvexAuthTest, UnInitializeDuringALongWaitReleasesTheWaiter)
{
    ASSERT_EQ(session.StartAuthentication(false, false), kQvOK);
    ASSERT_TRUE(WaitForPost());
    // Starts as kQvOK, the opposite of the result expected, so that a wait that never stored its
    // result can't pass.
    QvResult waited = kQvOK;
    QvBoundedThread waiter([&] { waited = session.WaitAuthenticationComplete(true); });
    // A READ behind the WAIT: no device call once UnInitialize returned.
    QvBoundedThread reader([&] {
        // Answer doesn't return while the session sits in the WAIT, so it needs a thread of its
        // own and leaves this one free for UnInitialize.
        static_cast<void>(server.Answer(Packet({{"AUTH", "READ", {{"ADDR", Word(0)}, {"DATA", Word(4)}}},
                                                {"AUTH", "WAIT", {{"DATA", Word(60'000)}}},
                                                {"AUTH", "READ", {{"ADDR", Word(0)}, {"DATA", Word(4)}}}})));
    });
    // One read means that the packet is being handled and the second READ, behind the WAIT, hasn't
    // run.
    ASSERT_TRUE(QvWaitUntil([&] { return device.CountOf("read") == 1; }));
    const QvStopwatch watch;
    EXPECT_EQ(session.UnInitialize(), kQvOK);
    // Taken right after UnInitialize returns and before the joins; taken later, it would already
    // include a late device call and hide it.
    const std::size_t callsAtEnd = device.Calls().size();
    reader.Join();
    waiter.Join();
    // UnInitialize's own bounded waits (session lock, message thread) and two
    // slices of the WAIT: far below the 60 s the server asked for.
    EXPECT_LT(watch.ClockMs(), kUnInitializeBoundMs);
    EXPECT_EQ(device.Calls().size(), callsAtEnd);
    EXPECT_TRUE(QvFailed(waited));
    ExpectAllFree();
}

}  // namespace
