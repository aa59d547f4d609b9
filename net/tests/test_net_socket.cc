// The TCP socket client against the loopback server.
#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvLoopbackServer.h"
#include "QvNetClientProtocol.h"
#include "QvNetClientSocketBase.h"
#include "QvNetworkMac.h"
#include "QvTempFolder.h"
#include "QvTrace.h"
#include "support/QvNetEventLog.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

// The idle and disconnect codes as i32, the type in which the log keeps its events.
constexpr i32 kIdle = kQvNetEvtIdle;
constexpr i32 kDisconnected = kQvNetErrDisconnected;

// The callers give the length themselves, so the terminating zero is not sent.
const u8* Bytes(const char* text)
{
    return reinterpret_cast<const u8*>(text);
}

// The codes without data and idle events.
std::vector<i32> Milestones(const QvNetEventLog& log)
{
    std::vector<i32> codes;
    // How many data and idle events arrive depends on timing, as TCP may split or join what was
    // sent. Without them the remaining sequence is fixed and can be compared exactly.
    for (i32 code : log.Codes())
        if (code != kQvNetEvtData && code != kIdle)
            codes.push_back(code);
    return codes;
}

long CountOf(const QvNetEventLog& log, i32 code)
{
    // A local copy gives both iterators the same vector, also while the read thread is still
    // adding events.
    const std::vector<i32> codes = log.Codes();
    return std::count(codes.begin(), codes.end(), code);
}

// Clients get the address of log as their callback's context. Since log is the last member and
// destroyed first, each test has to end its client, or see it delete itself, before it returns.
class NetSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QvSetConsoleTrace(false);
        ASSERT_EQ(network.Init(nullptr), kQvOK);
    }

    std::string Url(u16 port) const { return "tcp://127.0.0.1:" + std::to_string(port); }

    std::unique_ptr<QvLoopbackServer> StartServer(QvLoopbackServer::Behaviour behaviour, std::size_t bytes = 0)
    {
        QvLoopbackServer::Options options;
        options.behaviour = behaviour;
        options.sendBytes = bytes;
        auto server = std::make_unique<QvLoopbackServer>(options);
        // An EXPECT, because googletest's ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_TRUE(server->Start());
        return server;
    }

    // Opens and connects a client whose events go to log.
    IQvNetClient* Open(const std::string& url)
    {
        return network.OpenNetworkClient(url.c_str(), QvNetEventLog::Callback, &log, true);
    }

    QvScopedTimeScale timeScale;
    // Init reads the proxy credentials from this home, not the user's.
    QvTempHome home{QvTempHome::Xdg::kSet};
    QvNetworkMac network;
    QvNetEventLog log;
};

TEST_F(NetSocketTest, EchoExchangeThenOneDisconnect)
{
    auto server = StartServer(QvLoopbackServer::Behaviour::kEcho);
    IQvNetClient* client = Open(Url(server->Port()));
    ASSERT_NE(client, nullptr);
    // Nothing waits for the connected event here: a client that has been returned must already
    // accept data.
    ASSERT_EQ(client->Write(Bytes("hello"), 5), kQvOK);
    ASSERT_EQ(client->Write(Bytes(" world"), 6), kQvOK);
    // Counts bytes, 5 + 6 = 11, and not events, since the two writes may come back in one piece or
    // several.
    ASSERT_TRUE(log.WaitForData(11));
    EXPECT_EQ(log.Data(), "hello world");
    EXPECT_EQ(client->GetState(), IQvNetClient::kStateConnected);
    network.FreeNetworkClient(client);
    // Compared only after the client has been freed, because the server stays connected and the
    // disconnect comes from that call.
    EXPECT_EQ(Milestones(log), (std::vector<i32>{kQvNetEvtResolving, kQvNetEvtConnecting, kQvNetEvtConnected,
                                                 kDisconnected}));
    EXPECT_EQ(server->Received(), "hello world");
}

// Each case fails one stage later: the URL has no host, the name cannot be resolved, the port
// refuses. The resolving and connecting events show how far it came, and the disconnect ends the
// list each time.
TEST_F(NetSocketTest, FailedStartsGiveTheirEvents)
{
    const u16 closedPort = QvLoopbackServer::ClosedPort();
    ASSERT_NE(closedPort, 0u);
    QvCaptureSink sink;
    struct Case {
        std::string url;
        std::vector<i32> events;
        const char* trace;
    };
    // Names under .invalid are reserved and never exist, so the second case fails with or without
    // a working name server.
    const Case cases[] = {
        {"tcp:///path", {kQvNetErrResolve, kDisconnected}, nullptr},
        {"tcp://nohost.invalid:80", {kQvNetEvtResolving, kQvNetErrResolve, kDisconnected}, nullptr},
        {Url(closedPort),
         {kQvNetEvtResolving, kQvNetEvtConnecting, QvFailureCode(0x8000204Fu), kDisconnected},
         "Sockets: Connection refused.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        sink.Clear();
        // A log for each case keeps the codes apart, so that the whole list can be compared.
        QvNetEventLog caseLog;
        IQvNetClient* client = network.OpenNetworkClient(c.url.c_str(), QvNetEventLog::Callback, &caseLog, true);
        // A failed start still gives a client. The failure is told through the events, and the
        // client has to be freed as usual.
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(caseLog.WaitFor(kDisconnected));
        network.FreeNetworkClient(client);
        EXPECT_EQ(caseLog.Codes(), c.events);
        if (c.trace != nullptr) {
            EXPECT_NE(sink.Text().find(c.trace), std::string::npos);
        }
    }
}

// These refusals are told by the return value alone; the log must still be empty at the end.
TEST_F(NetSocketTest, RefusedBeforeAnySocket)
{
    QvNetClientSocketBase client(false);
    ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &log), kQvOK);
    EXPECT_EQ(client.Close(false), kQvNetErrClosed);
    EXPECT_EQ(client.Shutdown(), kQvNetErrClosed);
    EXPECT_EQ(client.Write(Bytes("x"), 1), kQvNetErrClosed);
    // 65536 is one above the highest port. The second number does not even fit into 32 bits, so a
    // parser that cuts it down could mistake it for a valid port.
    EXPECT_EQ(client.BeginConnect("tcp://127.0.0.1:65536"), kQvErrInvalidParameter);
    EXPECT_EQ(client.BeginConnect("tcp://127.0.0.1:99999999999"), kQvErrInvalidParameter);
    network.SetOffline(true);
    // The URL is well formed, so the offline setting is what refuses it.
    EXPECT_EQ(client.BeginConnect("tcp://127.0.0.1:1"), kQvNetErrOffline);
    network.SetOffline(false);
    EXPECT_EQ(client.Close(false), kQvNetErrClosed);
    // A host no host name holds makes no URL: no client is opened for it.
    for (const char* url : {"tcp://bad%01host:80", "tcp://a%2Fb:80", "ssl://a%00b:443"})
        EXPECT_EQ(network.OpenNetworkClient(url, QvNetEventLog::Callback, &log, true), nullptr) << url;
    EXPECT_TRUE(log.Events().empty());
}

TEST_F(NetSocketTest, ServerThatClosesGivesOnlyTheDisconnect)
{
    auto server = StartServer(QvLoopbackServer::Behaviour::kCloseAtOnce);
    IQvNetClient* client = Open(Url(server->Port()));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(log.WaitFor(kDisconnected));
    EXPECT_EQ(Milestones(log), (std::vector<i32>{kQvNetEvtResolving, kQvNetEvtConnecting, kQvNetEvtConnected,
                                                 kDisconnected}));
    // After the server's close the client object lives on in the idle state until it is freed.
    EXPECT_EQ(client->GetState(), IQvNetClient::kStateIdle);
    network.FreeNetworkClient(client);
}

TEST_F(NetSocketTest, TwoFullBuffersThenIdleEvents)
{
    // The data ends exactly at the end of a buffer, so the last read that brings data can fill it
    // completely and the next one finds nothing.
    constexpr std::size_t kTwoBuffers = 2 * QvNetClientSocketBase::kBufferSize;
    auto server = StartServer(QvLoopbackServer::Behaviour::kSendThenIdle, kTwoBuffers);
    IQvNetClient* client = Open(Url(server->Port()));
    ASSERT_NE(client, nullptr);
    // The bytes are added up afresh from the full list at each check. Idle events count only once
    // all bytes are in, so a pause while the server is still sending does not satisfy the wait.
    ASSERT_TRUE(log.WaitUntil([&](const std::vector<QvNetEventLog::Event>& events) {
        std::size_t bytes = 0;
        int idleAfter = 0;
        for (const auto& event : events) {
            if (event.code == kQvNetEvtData)
                bytes += event.data.size();
            else if (event.code == kIdle && bytes == kTwoBuffers)
                ++idleAfter;
        }
        return idleAfter >= 2;
    }));
    network.FreeNetworkClient(client);
    const std::string data = log.Data();
    ASSERT_EQ(data.size(), kTwoBuffers);
    // A sample of the bytes, each compared with the pattern for its position, shows that the
    // buffers arrived in order.
    for (std::size_t i = 0; i < data.size(); i += 997)
        EXPECT_EQ(data[i], QvLoopbackServer::PatternByte(i));
    EXPECT_EQ(CountOf(log, kDisconnected), 1);
}

TEST_F(NetSocketTest, CancelledAnswerEndsTheConnection)
{
    auto server = StartServer(QvLoopbackServer::Behaviour::kSendThenIdle, 100);
    // The callback's return value is the answer to the client: kQvErrCancelled on data asks it to
    // stop, and 0 lets it go on.
    log.onEvent = [](i32 event, IQvNetClient*, u8*, u32) { return event == kQvNetEvtData ? kQvErrCancelled : 0; };
    IQvNetClient* client = Open(Url(server->Port()));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(log.WaitFor(kDisconnected));
    const std::vector<i32> codes = log.Codes();
    EXPECT_EQ(codes.back(), kDisconnected);
    // The disconnect must follow the cancelled data event directly, with no idle or further data
    // event in between.
    EXPECT_EQ(codes[codes.size() - 2], kQvNetEvtData);
    network.FreeNetworkClient(client);
}

TEST_F(NetSocketTest, WriteFromAnotherThreadIsEchoedBeforeTheNextIdle)
{
    // An idle period of 2 s real time: the echo of a write that wakes the
    // read thread comes well within it, also on a loaded machine.
    QvScopedTimeScale slower(2.0);
    auto server = StartServer(QvLoopbackServer::Behaviour::kEcho);
    IQvNetClient* client = Open(Url(server->Port()));
    ASSERT_NE(client, nullptr);
    // An idle event shows that the read thread has reached its waiting state, which is the state
    // the write has to interrupt.
    ASSERT_TRUE(log.WaitFor(kIdle));
    const auto idles = [](auto begin, auto end) { return std::count(begin, end, kIdle); };
    std::vector<i32> codes = log.Codes();
    const auto idlesBeforeTheWrite = idles(codes.begin(), codes.end());
    {
        QvBoundedThread writer([&] { ASSERT_EQ(client->Write(Bytes("ping"), 4), kQvOK); });
    }
    ASSERT_TRUE(log.WaitForData(4));
    // Freed before the codes are read again, so that the list no longer grows during the count.
    network.FreeNetworkClient(client);
    EXPECT_EQ(log.Data(), "ping");
    codes = log.Codes();
    const auto echo = std::find(codes.begin(), codes.end(), kQvNetEvtData);
    // Counts the idle events up to the first echoed data. If two came before the write, there must
    // still be two: a third would mean that the data lay until the waiting period ran out.
    EXPECT_EQ(idles(codes.begin(), echo), idlesBeforeTheWrite) << "the write waited for an idle period";
}

TEST_F(NetSocketTest, CloseFromAnotherThreadReturnsAtOnce)
{
    // Runs the clock at normal speed, so that a close that waits out a period would show in the
    // real time measured below.
    QvScopedTimeScale realTime(1.0);
    auto server = StartServer(QvLoopbackServer::Behaviour::kEcho);
    IQvNetClient* client = Open(Url(server->Port()));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(log.WaitFor(kQvNetEvtConnected));
    QvStopwatch stopwatch;
    {
        QvBoundedThread closer([&] { EXPECT_EQ(client->Close(false), kQvOK); });
    }
    EXPECT_LT(stopwatch.RealMs(), 500.0);
    // Checked without a wait: the disconnect must already be in the log when the close is over.
    EXPECT_EQ(log.Codes().back(), kDisconnected);
    // A second close is refused and adds no event, while the object itself stays valid until it is
    // deleted.
    EXPECT_EQ(client->Close(false), kQvNetErrClosed);
    EXPECT_EQ(client->GetState(), IQvNetClient::kStateClosed);
    delete client;
}

TEST_F(NetSocketTest, CloseInDataCallbackThenDeleteInFinalEvent)
{
    auto server = StartServer(QvLoopbackServer::Behaviour::kSendThenIdle, 20000);
    // Closing inside the callback passes true, where the close from another thread passes false.
    // The deletion waits for the disconnect, which is the last event, so nothing uses the object
    // afterwards.
    log.onEvent = [](i32 event, IQvNetClient* self, u8*, u32) {
        if (event == kQvNetEvtData) {
            EXPECT_EQ(self->Close(true), kQvOK);
        } else if (event == kDisconnected)
            delete self;
        return 0;
    };
    IQvNetClient* client = Open(Url(server->Port()));
    ASSERT_NE(client, nullptr);
    // The client may already be deleted when this returns, so its pointer is not used again and it
    // is not freed.
    ASSERT_TRUE(log.WaitFor(kDisconnected));
    EXPECT_EQ(CountOf(log, kDisconnected), 1);
    // The server sends 20000 bytes, but after a close in the first data event no more of them may
    // be delivered.
    EXPECT_EQ(CountOf(log, kQvNetEvtData), 1);
}

TEST_F(NetSocketTest, ProtocolClosesAndDeletesItsChildDuringTheChildsEvent)
{
    auto server = StartServer(QvLoopbackServer::Behaviour::kSendThenIdle, 20000);
    // Has to be on the heap, because the callback deletes it in the final event.
    auto* protocol = new QvNetClientProtocol();
    ASSERT_EQ(protocol->Init(network, QvNetEventLog::Callback, &log), kQvOK);
    log.onEvent = [](i32 event, IQvNetClient* self, u8*, u32) {
        if (event == kQvNetEvtData) {
            EXPECT_EQ(self->Close(true), kQvOK);  // deletes the socket child
            // The child is already gone here, although its own data event is still being handled
            // further up the call stack. The code that raised the event must therefore not touch
            // the child after the callback returns.
            EXPECT_EQ(self->GetState(), IQvNetClient::kStateNoChild);
        } else if (event == kDisconnected) {
            delete self;
        }
        return 0;
    };
    ASSERT_EQ(protocol->BeginConnect(Url(server->Port()).c_str()), kQvOK);
    ASSERT_TRUE(log.WaitFor(kDisconnected));
    EXPECT_EQ(CountOf(log, kQvNetEvtData), 1);
    EXPECT_EQ(CountOf(log, kDisconnected), 1);
}

TEST_F(NetSocketTest, ConnectTimesOut)
{
    // A listener whose queue is full: further connection requests go
    // unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // No port was set before the bind, so the system picks one and getsockname reads it back. The
    // backlog of 0 keeps the queue as short as possible.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        // The sockets do not block, so connect normally returns before the connection stands and
        // its result says nothing useful. They stay open to the end of the test to keep the queue
        // full.
        static_cast<void>(::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address));
    }
    // Set before the client is opened, so that this limit applies to its connection attempt.
    network.SetConnectTimeoutMs(3000);
    QvStopwatch stopwatch;
    IQvNetClient* client = Open(Url(ntohs(address.sin_port)));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(log.WaitFor(kDisconnected));
    // Measured on the test clock, which the fixture's time scale governs, and not in real
    // milliseconds.
    EXPECT_GE(stopwatch.ClockMs(), 3000u);
    network.FreeNetworkClient(client);
    // The timeout's failure code stands where a connected event would otherwise be, and the
    // disconnect still follows.
    EXPECT_EQ(log.Codes(), (std::vector<i32>{kQvNetEvtResolving, kQvNetEvtConnecting, QvFailureCode(0x8000204Eu),
                                             kDisconnected}));
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

TEST_F(NetSocketTest, PeerNameCommandIsIgnoredByPlainSockets)
{
    auto server = StartServer(QvLoopbackServer::Behaviour::kEcho);
    IQvNetClient* client = Open(Url(server->Port()));
    ASSERT_NE(client, nullptr);
    const QvStringEx name("localhost");
    // The command's data is the address of the string object and not its text, so what is passed
    // is a pointer to this pointer, with the pointer's size as length.
    const QvStringEx* pointer = &name;
    EXPECT_EQ(client->Write(IQvNetClient::kCmdPeerName, reinterpret_cast<const u8*>(&pointer), sizeof pointer), kQvOK);
    // Three bytes are too few for a pointer, and the next call passes none at all. A plain socket
    // answers both with success, as it does the complete form.
    EXPECT_EQ(client->Write(IQvNetClient::kCmdPeerName, reinterpret_cast<const u8*>(&pointer), 3), kQvOK);
    EXPECT_EQ(client->Write(IQvNetClient::kCmdPeerName, nullptr, 0), kQvOK);
    ASSERT_EQ(client->Write(Bytes("after"), 5), kQvOK);
    ASSERT_TRUE(log.WaitForData(5));
    // Exactly "after" comes back, which shows that none of the commands' bytes went out to the
    // server.
    EXPECT_EQ(log.Data(), "after");
    network.FreeNetworkClient(client);
}

}  // namespace
