// The network object's connectivity watch, client factory, thread disposer,
// TLS settings at Init, and the socket error table.
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvNetUtils.h"
#include "QvNetwork.h"
#include "QvTempFolder.h"
#include "QvThread.h"
#include "RiDezavid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

namespace {

struct NetworkDeleter {
    void operator()(QvNetwork* network) const { QvNetwork::Release(network); }
};
using NetworkPtr = std::unique_ptr<QvNetwork, NetworkDeleter>;

class NetNetworkTest : public QvClockScaleTest {
protected:
    void SetUp() override { QvSetConsoleTrace(false); }

    static void OnConnection(QvNetwork*, bool isConnected, void* context)
    {
        static_cast<std::vector<bool>*>(context)->push_back(isConnected);
    }

    // Init reads the proxy credentials from this home, not the user's.
    QvTempHome home{QvTempHome::Xdg::kSet};
    NetworkPtr network{QvNetwork::Create()};
};

TEST_F(NetNetworkTest, ConnectivityFollowsFailuresAndCompletedResponses)
{
    std::vector<bool> calls;
    network->SetConnectionCallback(OnConnection, &calls);
    const u32 clearing[] = {0x80002002u, 0x80002005u, 0x80002006u, 0x8000200Au, 0x8000200Cu,
                            0x80002045u, 0x80002046u, 0x8000204Eu, 0x8000204Fu, 0x80002056u};
    for (u32 event : clearing) {
        SCOPED_TRACE(event);
        calls.clear();
        ASSERT_TRUE(network->IsConnectedToNetwork());
        network->CheckInternetResult(QvFailureCode(event));
        EXPECT_FALSE(network->IsConnectedToNetwork());
        network->CheckInternetResult(QvFailureCode(event));  // already clear: no second call
        network->CheckInternetResult(0x201B);
        EXPECT_TRUE(network->IsConnectedToNetwork());
        EXPECT_EQ(calls, (std::vector<bool>{false, true}));
    }
    calls.clear();
    const i32 neutral[] = {0x2002, 0x2003, QvFailureCode(0x80002008u), QvFailureCode(0x80002007u), 0};
    for (i32 event : neutral)
        network->CheckInternetResult(event);
    network->CheckInternetResult(0x201B);  // already set: nothing
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(network->IsConnectedToNetwork());
}

TEST_F(NetNetworkTest, OfflineReportsNotConnected)
{
    std::vector<bool> calls;
    network->SetConnectionCallback(OnConnection, &calls);
    network->SetOffline(true);
    EXPECT_TRUE(network->IsOffline());
    EXPECT_FALSE(network->IsConnectedToNetwork());
    EXPECT_EQ(calls, (std::vector<bool>{false}));
    network->SetOffline(false);
    EXPECT_FALSE(network->IsConnectedToNetwork());  // until a response completes
    network->CheckInternetResult(0x201B);
    EXPECT_TRUE(network->IsConnectedToNetwork());
}

TEST_F(NetNetworkTest, FactoryChoosesByScheme)
{
    std::unique_ptr<IQvNetClient> file(network->OpenNetworkClient("FILE:///nonexistent", nullptr, nullptr, false));
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(network->OpenNetworkClient("gopher://host/", nullptr, nullptr, false), nullptr);
    EXPECT_EQ(network->OpenNetworkClient("junk", nullptr, nullptr, false), nullptr);
    // A client whose connect fails is not handed out.
    EXPECT_EQ(network->OpenNetworkClient("file:///nonexistent/file", nullptr, nullptr, true), nullptr);
    network->FreeNetworkClient(file.release());
    network->FreeNetworkClient(nullptr);
}

TEST_F(NetNetworkTest, DisposerJoinsRetiredThreads)
{
    static std::atomic<int> finished{0};
    finished = 0;
    auto body = [](void*) -> i32 {
        QvClock::SleepMs(100);
        finished.fetch_add(1);
        return 0;
    };
    {
        NetworkPtr local(QvNetwork::Create());
        for (int i = 0; i < 3; ++i) {
            auto* thread = new QvThread(body, nullptr);
            ASSERT_EQ(thread->Start(), kQvOK);
            ASSERT_TRUE(local->DisposeClientThread(thread));
        }
        EXPECT_FALSE(local->DisposeClientThread(nullptr));
    }
    // Destroying the network object stopped the disposer after it deleted
    // (joined) every thread handed to it.
    EXPECT_EQ(finished.load(), 3);
}

TEST_F(NetNetworkTest, UnreadableTlsFilesFailInit)
{
    const char* settings[][2] = {{"key", "/nonexistent/key.pem"},
                                           {"certificate", "/nonexistent/cert.pem"},
                                           {"ca", "/nonexistent/ca.pem"}};
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting[0]);
        NetworkPtr local(QvNetwork::Create());
        const std::string which = setting[0];
        if (which == "key")
            static_cast<void>(local->SetSecurityKeyFile(setting[1]));
        else if (which == "certificate")
            static_cast<void>(local->SetSecurityCertificateFile(setting[1]));
        else
            static_cast<void>(local->SetSecurityCAFile(setting[1]));
        EXPECT_EQ(local->Init(nullptr), QvFailureCode(0x8000200Du));
    }
    EXPECT_EQ(network->Init(nullptr), kQvOK);
    EXPECT_EQ(network->UnInit(), kQvOK);
}

TEST(NetUnitTest, VersionAndUserCount)
{
    char text[QvVersion::kTextSize];
    static_cast<void>(RiDezavid::GetVersion().GetVersion(text, 1));
    EXPECT_STREQ(text, "3.91");
    const u32 before = RiDezavid::GetUserCount();
    EXPECT_EQ(RiDezavid::Init(), kQvOK);
    EXPECT_EQ(RiDezavid::GetUserCount(), before + 1);
    EXPECT_EQ(RiDezavid::Terminate(), kQvOK);
    EXPECT_EQ(RiDezavid::GetUserCount(), before);
}

struct SocketErrorCase {
    int error;
    u32 result;
    const char* text;
};

TEST(NetSocketErrorTest, EveryRowGivesItsCodeAndText)
{
    QvSetConsoleTrace(false);
    const SocketErrorCase cases[] = {
        {EINTR, 0x2020, "Sockets: Interrupted function call.\n"},
        {EACCES, 0x80002035u, "Sockets: Permission denied.\n"},
        {EFAULT, 0x80002036u, "Sockets: Bad Address.\n"},
        {EINVAL, 0x80002037u, "Sockets: Invalid argument.\n"},
        {EMFILE, 0x80002038u, "Sockets: Too many files open.\n"},
        {EAGAIN, 0x80002039u, "Sockets: Resource temporarily unavailable.\n"},
        {EINPROGRESS, 0x2021, "Sockets: In progress.\n"},
        {EALREADY, 0x2022, "Sockets: Operation already in progress.\n"},
        {ENOTSOCK, 0x8000203Au, "Sockets: Socket operation on non-socket.\n"},
        {EDESTADDRREQ, 0x8000203Bu, "Sockets: Destination address required.\n"},
        {EMSGSIZE, 0x8000203Cu, "Sockets: Message is too long.\n"},
        {EPROTOTYPE, 0x8000203Du, "Sockets: Protocol wrong type for socket.\n"},
        {ENOPROTOOPT, 0x8000203Eu, "Sockets: Bad Protocol Option.\n"},
        {EPROTONOSUPPORT, 0x8000203Fu, "Sockets: Protocol not supported.\n"},
        {ESOCKTNOSUPPORT, 0x80002040u, "Sockets: Socket type not supported.\n"},
        {EPFNOSUPPORT, 0x8000203Fu, "Sockets: Protocol family not supported.\n"},
        {EAFNOSUPPORT, 0x80002042u, "Sockets: Address family not supported by protocol.\n"},
        {EADDRINUSE, 0x80002043u, "Sockets: Address already in use.\n"},
        {EADDRNOTAVAIL, 0x80002044u, "Sockets: Cannot assign requested address.\n"},
        {ENETDOWN, 0x80002045u, "Sockets: Network is down.\n"},
        {ENETUNREACH, 0x80002046u, "Sockets: Network is unreachable.\n"},
        {ENETRESET, 0x80002047u, "Sockets: Network dropped connection on reset.\n"},
        {ECONNABORTED, 0x80002048u, "Sockets: Connection aborted.\n"},
        {ECONNRESET, 0x80002049u, "Sockets: Connection reset.\n"},
        {ENOBUFS, 0x8000204Au, "Sockets: No buffer space is available.\n"},
        {EISCONN, 0x2023, "Sockets: Socket is already connected.\n"},
        {ENOTCONN, 0x8000204Bu, "Sockets: Socket is not connected.\n"},
        {ESHUTDOWN, 0x8000204Cu, "Sockets: Cannot send after socket shutdown.\n"},
        {ETOOMANYREFS, 0x8000204Du, "Sockets: Too many references.\n"},
        {ETIMEDOUT, 0x8000204Eu, "Sockets: Timed out.\n"},
        {ECONNREFUSED, 0x8000204Fu, "Sockets: Connection refused.\n"},
        {ELOOP, 0x80002050u, "Sockets: Loop detected.\n"},
        {ENAMETOOLONG, 0x80002051u, "Sockets: Name is too long.\n"},
        {EHOSTDOWN, 0x80002052u, "Sockets: Host is down.\n"},
        {EHOSTUNREACH, 0x80002053u, "Sockets: Host is unreachable.\n"},
        {ENOTEMPTY, 0x80002054u, "Sockets: Not empty.\n"},
        {EOPNOTSUPP, 0x80002041u, "Sockets: Socket option not supported.\n"},
        {ENOENT, 0x80002007u, "Sockets: Unknown error.\n"},
        {0, 0x80002007u, "Sockets: Unknown error.\n"},
    };
    for (const SocketErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        QvCaptureSink sink;
        EXPECT_EQ(QvNetUtils::SocketToQvResult(c.error), static_cast<QvResult>(c.result));
        ASSERT_EQ(sink.Lines().size(), 1u);
        EXPECT_EQ(sink.Lines()[0].text, c.text);
        EXPECT_EQ(sink.Lines()[0].level, 2u);
    }
}

struct HeadTextCase {
    const char* text;
    bool found;
};

TEST(NetUtilsTest, ControlCharactersBlanksAndDelAreFoundAnywhere)
{
    const HeadTextCase cases[] = {
        {"", false},
        {"!example.test~", false},
        {"\xc3\xa9t\xc3\xa9.test", false},  // bytes above DEL belong to UTF-8 names
        {"a b", true},
        {"tab\t", true},
        {"\x01x", true},
        {"x\x1f", true},
        {"line\r\nX-Evil: 1", true},
        {"del\x7f", true},
    };
    for (const HeadTextCase& c : cases)
        EXPECT_EQ(QvNetUtils::HasControlOrBlank(c.text), c.found) << c.text;
}

}  // namespace
