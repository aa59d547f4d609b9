// The Tolvex client over fake HTTP children: scheme mapping, the packet it
// POSTs, the events of an answer fed whole and one byte at a time, refused
// answers (unreadable, an error status's body, too large), and packets the
// ending connection refused, re-sent in order on the next one.
#include "QvCaptureSink.h"
#include "QvHexBytes.h"
#include "QvNetClientProtocolTolvex.h"
#include "QvTempFolder.h"
#include "QvTolvexCodes.h"
#include "QvTolvexHump.h"
#include "QvTrace.h"
#include "support/QvFakeChildNetwork.h"
#include "support/QvNetEventLog.h"
#include "support/QvTestNetApp.h"
#include "support/QvTolvexVectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

std::string AsText(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A fake child that answers writes with kQvNetErrMustResend while told to.
class EndingChild : public QvFakeChild {
public:
    using QvFakeChild::QvFakeChild;
    QvResult Write(CMD command, const u8* data, u32 length) override
    {
        // Returns before the base class is reached, so a refused packet leaves no entry in writes.
        if (ending)
            return kQvNetErrMustResend;
        return QvFakeChild::Write(command, data, length);
    }
    bool ending = false;
};

class EndingChildNetwork : public QvFakeChildNetwork {
public:
    EndingChildNetwork() : QvFakeChildNetwork({"http", "https"}) {}
    IQvNetClient* OpenNetworkClient(const QvStringEx& url, QvNetClientCallback callback, void* context,
                                    bool) override
    {
        openedUrls.push_back(static_cast<const char*>(url));
        // Each child records into a list of its own, so writes.at(0) belongs to the first
        // connection opened and writes.at(1) to the second.
        writes.emplace_back();
        auto* child = new EndingChild(&writes.back());
        static_cast<void>(child->Init(*this, callback, context));
        children.push_back(child);
        lastChild = child;
        return child;
    }
    std::vector<EndingChild*> children;  // owned by the client; the last is alive
};

class TolvexClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QvSetConsoleTrace(false);
        network.SetProxy("", 0, false);
        ASSERT_EQ(network.Init(&app), kQvOK);
        ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &log), kQvOK);
        // The hump events: their tags, read while the hump lives.
        log.onEvent = [this](i32 event, IQvNetClient*, u8* data, u32 length) {
            if (event == kQvTolvexEvtHump || event == kQvTolvexEvtHumpProcess) {
                EXPECT_EQ(length, sizeof(QvTolvexHump*));
                // The data argument is the hump's address itself, not bytes that hold a pointer,
                // although the length given is that of a pointer. Send uses the same convention.
                const auto* hump = reinterpret_cast<const QvTolvexHump*>(data);
                // Copied into strings at once, because the tests compare the tags long after the
                // callback has returned.
                humpTags.push_back(std::string(reinterpret_cast<const char*>(hump->GetSystem().bytes)) + " " +
                                   reinterpret_cast<const char*>(hump->GetCommand().bytes));
            }
            return 0;
        };
    }
    void TearDown() override
    {
        const std::string traced = [&] {
            std::string all;
            for (const auto& line : traces.Lines())
                all += line.text;
            return all;
        }();
        // USID is the attribute name in the hump made by Login. Finding it in a trace would mean
        // that packet content had been written there in readable form.
        EXPECT_EQ(traced.find("USID"), std::string::npos) << "a trace line holds packet bytes";
        EXPECT_EQ(network.UnInit(), kQvOK);
    }

    std::unique_ptr<QvTolvexHump> Login()
    {
        // These values must agree with the stored vector "tndr-logn":
        // PostsTheScrambledPacketOfTheChain compares the whole packet byte for byte, so a change
        // to one of them breaks that test.
        auto hump = std::make_unique<QvTolvexHump>(QvTOLVEXTAG("TNDR"), 0x03900000, QvTOLVEXTAG("TNDR"),
                                                   QvTOLVEXTAG("LOGN"), 3);
        hump->AddAttribute(QvTOLVEXTAG("USID"), reinterpret_cast<const u8*>("42"), 2);
        return hump;
    }

    QvResult Send(const QvTolvexHump& hump)
    {
        // The hump's address is passed as the data pointer directly, with the size of a pointer as
        // length; the peer name command in the TLS tests adds one more level.
        return client.Write(IQvNetClient::kCmdTolvexHumps, reinterpret_cast<const u8*>(&hump),
                            sizeof(QvTolvexHump*));
    }

    // The answer body fed in pieces of at most piece bytes, then completed.
    void Answer(const Bytes& body, std::size_t piece = 0)
    {
        // Works on the newest connection, so after a reconnect the answer goes to the new child.
        EndingChild& child = *network.children.back();
        // Zero means the whole body in one piece. With 12 bytes and a piece of 5 the loop feeds 5,
        // 5 and 2, the min cutting the last one. An empty body feeds nothing and goes straight to
        // the completion.
        if (piece == 0)
            piece = body.size();
        for (std::size_t at = 0; at < body.size(); at += piece)
            static_cast<void>(child.Raise(
                kQvNetEvtData, AsText(Bytes(body.begin() + at, body.begin() + std::min(body.size(), at + piece)))));
        static_cast<void>(child.Raise(kQvNetEvtHttpComplete));
    }

    QvCaptureSink traces;
    QvTempHome home{QvTempHome::Xdg::kSet};
    QvTestNetApp app;
    EndingChildNetwork network;
    QvNetEventLog log;
    // Declared after network and log, so it is destroyed before the two objects it was given in
    // SetUp.
    QvNetClientProtocolTolvex client;
    std::vector<std::string> humpTags;
};

TEST_F(TolvexClientTest, MapsItsSchemesToHttpAndRefusesOthers)
{
    // Only the scheme changes; host, port and path are passed on as they are, and upper case is
    // accepted. The https row is refused by the client itself, as the fake network does take that
    // scheme.
    const struct {
        const char* url;
        QvResult result;
        const char* opened;
    } cases[] = {
        {"tolvexs://localhost:4433/tolvex/", kQvOK, "https://localhost:4433/tolvex/"},
        {"TOLVEXS://localhost:4433/tolvex/", kQvOK, "https://localhost:4433/tolvex/"},
        {"tolvex://localhost:8080/tolvex/", kQvOK, "http://localhost:8080/tolvex/"},
        {"https://localhost:4433/tolvex/", kQvNetErrUnsupportedScheme, nullptr},
    };
    for (const auto& c : cases) {
        // Emptied for each row, so that the refused one can show that no connection was opened.
        network.openedUrls.clear();
        EXPECT_EQ(client.BeginConnect(c.url), c.result) << c.url;
        if (c.opened != nullptr)
            EXPECT_EQ(network.openedUrls, std::vector<std::string>{c.opened}) << c.url;
        else
            EXPECT_TRUE(network.openedUrls.empty()) << c.url;
    }
}

TEST_F(TolvexClientTest, PostsTheScrambledPacketOfTheChain)
{
    ASSERT_EQ(client.BeginConnect("tolvexs://localhost:4433/tolvex/"), kQvOK);
    const auto hump = Login();
    ASSERT_EQ(Send(*hump), kQvOK);
    // One entry means one write: the whole packet goes to the child in a single call, not hump by
    // hump.
    EXPECT_EQ(network.writes.at(0),
              std::vector<std::string>{"5:" + AsText(QvTolvexVectorBytes("tndr-logn"))});
    // A null chain is refused even though the length is the right one.
    EXPECT_EQ(client.Write(IQvNetClient::kCmdTolvexHumps, nullptr, sizeof(QvTolvexHump*)), kQvTolvexErrBadPacket);
}

TEST_F(TolvexClientTest, RaisesEachHumpTwiceThenThePacketWhateverTheSplit)
{
    ASSERT_EQ(client.BeginConnect("tolvexs://localhost:4433/tolvex/"), kQvOK);
    const Bytes answer = QvTolvexVectorBytes("three-humps");
    // Whole, byte by byte, and in pieces of 5 that take no account of where a hump begins or ends.
    // The events must be the same for the three.
    for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(5)}) {
        SCOPED_TRACE(piece);
        humpTags.clear();
        // The log keeps the events of earlier rounds, so this round's codes are cut out from this
        // position on.
        const std::size_t before = log.Codes().size();
        Answer(answer, piece);
        std::vector<i32> codes = log.Codes();
        codes.erase(codes.begin(), codes.begin() + static_cast<long>(before));
        // The humps are not raised in pairs: the three come first with kQvTolvexEvtHump, then the
        // three again with kQvTolvexEvtHumpProcess, and the packet end comes last. An owner thus
        // sees the whole packet before it has to act on its first hump.
        EXPECT_EQ(codes, (std::vector<i32>{kQvTolvexEvtHump, kQvTolvexEvtHump, kQvTolvexEvtHump,
                                           kQvTolvexEvtHumpProcess, kQvTolvexEvtHumpProcess,
                                           kQvTolvexEvtHumpProcess, kQvTolvexEvtPacketEnd}));
        EXPECT_EQ(humpTags, (std::vector<std::string>{"AUTH BEGN", "TNDR PING", "TNDR NOOP", "AUTH BEGN",
                                                      "TNDR PING", "TNDR NOOP"}));
        // The packet end carries one byte, 0 for this answer and 254 for the "answer-results"
        // vector below. The size is given explicitly because a C string would lose the null byte.
        EXPECT_EQ(log.Events().back().data, std::string(1, '\0'));
    }
    Answer(QvTolvexVectorBytes("answer-results"));
    EXPECT_EQ(log.Events().back().data, std::string(1, char(254)));
}

TEST_F(TolvexClientTest, RefusesAnUnreadableAnswerWithItsBytesAndNoHump)
{
    ASSERT_EQ(client.BeginConnect("tolvexs://localhost:4433/tolvex/"), kQvOK);
    for (const char* name : {"fail-no-packet-end", "fail-length-past-end", "fail-magic"}) {
        SCOPED_TRACE(name);
        const Bytes answer = QvTolvexVectorBytes(name);
        const std::size_t before = log.Events().size();
        const int shutdowns = network.children.back()->shutdowns;
        // Fed three bytes at a time, so the error data has to be put together again from several
        // events.
        Answer(answer, 3);
        const auto events = log.Events();
        // Exactly one event per answer: no hump from the readable part and no packet end after the
        // error.
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back().code, kQvTolvexErrUnreadable);
        EXPECT_EQ(events.back().data, AsText(answer));
        // The client also shuts the connection down, once per refused answer. The count is taken
        // before each answer because the same child serves the three vectors.
        EXPECT_EQ(network.children.back()->shutdowns, shutdowns + 1);
    }
    EXPECT_TRUE(humpTags.empty());
}

// An error status ends the request it answers; the body that follows it is
// no packet and must not end the next request too.
TEST_F(TolvexClientTest, DropsTheBodyOfAFailedAnswer)
{
    ASSERT_EQ(client.BeginConnect("tolvexs://localhost:4433/tolvex/"), kQvOK);
    for (i32 failure : {kQvNetErrHttpForbidden, kQvNetErrTolvexResponse}) {
        SCOPED_TRACE(failure);
        const std::size_t before = log.Events().size();
        // The status alone ends the request and goes to the owner with its own code.
        static_cast<void>(network.children.back()->Raise(failure, "HTTP/1.1 403 Forbidden"));
        // A well-formed packet is used as the error's body on purpose. Were it read, hump and
        // packet events would follow the failure, whereas garbage would only show as an unreadable
        // answer.
        Answer(QvTolvexVectorBytes("tndr-logn"));
        const auto codes = log.Codes();
        EXPECT_EQ(std::vector<i32>(codes.begin() + static_cast<long>(before), codes.end()), std::vector<i32>{failure});
        // The next answer is read again.
        Answer(QvTolvexVectorBytes("tndr-logn"));
        // The completion of the dropped body also ends the dropping; otherwise this good answer
        // would be lost as well.
        EXPECT_EQ(log.Codes().back(), kQvTolvexEvtPacketEnd);
    }
}

TEST_F(TolvexClientTest, RefusesAnAnswerOver16MiBBeforeCollectingIt)
{
    ASSERT_EQ(client.BeginConnect("tolvexs://localhost:4433/tolvex/"), kQvOK);
    EndingChild& child = *network.children.back();
    // One byte over the limit, the smallest length that must be refused.
    const u32 announced = QvNetClientProtocolTolvex::kMaxAnswerBytes + 1;
    std::string length(sizeof announced, '\0');
    // The length event carries the number as the raw bytes of a u32 in the machine's own order,
    // not as text.
    std::memcpy(length.data(), &announced, sizeof announced);
    static_cast<void>(child.Raise(kQvNetEvtHttpLength, length));
    static_cast<void>(child.Raise(kQvNetEvtData, "QvCL0003"));
    static_cast<void>(child.Raise(kQvNetEvtHttpComplete));
    // The refusal comes with the announced length. The data and the completion that still arrive
    // must not raise a second error.
    EXPECT_EQ(log.Codes(), std::vector<i32>{kQvTolvexErrUnreadable});
    EXPECT_EQ(child.shutdowns, 1);

    // Without an announced length the bytes themselves are counted.
    ASSERT_EQ(client.BeginConnect("tolvexs://localhost:4433/tolvex/"), kQvOK);
    // Taken afresh, because BeginConnect opened a new connection and the earlier child may no
    // longer exist.
    EndingChild& next = *network.children.back();
    const std::string mebibyte(1u << 20, 'x');
    // Seventeen pieces of 1048576 bytes make 17825792, more than the 16777216 of 16 MiB, so the
    // limit is passed in the course of the loop.
    for (int i = 0; i < 17; ++i)
        static_cast<void>(next.Raise(kQvNetEvtData, mebibyte));
    static_cast<void>(next.Raise(kQvNetEvtHttpComplete));
    // The log spans both connections: one error from the announced length, one from the counted
    // bytes.
    EXPECT_EQ(log.Codes(), (std::vector<i32>{kQvTolvexErrUnreadable, kQvTolvexErrUnreadable}));
    EXPECT_EQ(next.shutdowns, 1);
}

TEST_F(TolvexClientTest, ResendsRefusedPacketsInOrderOnTheNextConnection)
{
    ASSERT_EQ(client.BeginConnect("tolvexs://localhost:4433/tolvex/"), kQvOK);
    auto first = Login();
    auto second = Login();
    // A different command makes the two packets differ, without which the order of re-sending
    // couldn't be seen.
    second->SetCommand(QvTOLVEXTAG("PING"));
    ASSERT_EQ(Send(*first), kQvOK);
    // The first request must be answered before the connection starts to end. With one still open
    // the client would report the disconnect instead, as
    // ReportsTheDisconnectWhenARequestOnItWentUnanswered shows.
    Answer(QvTolvexVectorBytes("tndr-logn"));
    network.children.back()->ending = true;
    // The child answers kQvNetErrMustResend, yet the owner gets kQvOK: the client keeps the packet
    // and takes over its delivery.
    ASSERT_EQ(Send(*first), kQvOK);
    ASSERT_EQ(Send(*second), kQvOK);
    // Half-closed, so that a server keeping the connection open ends it.
    EXPECT_GE(network.children.back()->shutdowns, 1);
    // Still the one packet sent before: the two refused ones never reached the connection's list.
    EXPECT_EQ(network.writes.at(0).size(), 1u);

    // The reconnect happens inside this call, so children.back() is another child afterwards. The
    // kQvOK that comes back is the client's own answer, since the event isn't passed on.
    const i32 answered = network.children.back()->Raise(kQvNetErrDisconnected);
    EXPECT_EQ(answered, kQvOK);
    ASSERT_EQ(network.openedUrls.size(), 2u);
    EXPECT_EQ(network.openedUrls[1], "https://localhost:4433/tolvex/");
    ASSERT_EQ(network.writes.at(1).size(), 2u);
    // The first refused packet holds the same hump as the one on the first connection, so equal
    // bytes show that it went out first. The PING follows as the second, differing entry.
    EXPECT_EQ(network.writes.at(1)[0], network.writes.at(0)[0]);
    EXPECT_NE(network.writes.at(1)[1], network.writes.at(1)[0]);
    EXPECT_EQ(log.Codes().back(), kQvTolvexEvtPacketEnd) << "the owner saw the disconnect";
}

TEST_F(TolvexClientTest, ReportsTheDisconnectWhenARequestOnItWentUnanswered)
{
    ASSERT_EQ(client.BeginConnect("tolvexs://localhost:4433/tolvex/"), kQvOK);
    auto hump = Login();
    ASSERT_EQ(Send(*hump), kQvOK);  // never answered
    network.children.back()->ending = true;
    // Held back like the packets in the test before; the difference is the earlier request that
    // got no answer.
    ASSERT_EQ(Send(*hump), kQvOK);
    static_cast<void>(network.children.back()->Raise(kQvNetErrDisconnected));
    // The owner re-sends every request it waits for; the held-back packet is
    // dropped so that it does not go twice.
    EXPECT_EQ(log.Codes(), std::vector<i32>{kQvNetErrDisconnected});
    // No new connection is opened: whether to connect again is left to the owner.
    EXPECT_EQ(network.openedUrls.size(), 1u);

    // Nothing pending: the disconnect goes up as it is.
    ASSERT_EQ(client.BeginConnect("tolvexs://localhost:4433/tolvex/"), kQvOK);
    static_cast<void>(network.children.back()->Raise(kQvNetErrDisconnected));
    // The log now holds both disconnects, the one with an unanswered request and the one on an
    // idle connection.
    EXPECT_EQ(log.Codes(), (std::vector<i32>{kQvNetErrDisconnected, kQvNetErrDisconnected}));
}

TEST_F(TolvexClientTest, IgnoresTheDisconnectOfItsOwnClose)
{
    ASSERT_EQ(client.BeginConnect("tolvexs://localhost:4433/tolvex/"), kQvOK);
    EndingChild& child = *network.children.back();
    ASSERT_EQ(client.Shutdown(), kQvOK);
    // After Shutdown the child still exists and its disconnect still arrives. The client answers
    // kQvOK and keeps it from the owner, who asked for the end and must not take it for a lost
    // connection.
    EXPECT_EQ(child.Raise(kQvNetErrDisconnected), kQvOK);
    EXPECT_TRUE(log.Codes().empty());
}

}  // namespace
