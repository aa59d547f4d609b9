// The protocol client over a fake child, and the file client.
#include "QvClockScale.h"
#include "QvNetClientFile.h"
#include "QvNetClientProtocol.h"
#include "QvNetworkMac.h"
#include "QvSemaphoreInitHook.h"
#include "QvTempFolder.h"
#include "QvThreadCreateHook.h"
#include "QvTrace.h"
#include "support/QvFakeChildNetwork.h"
#include "support/QvNetEventLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The cast lets a string literal serve as a byte buffer. The closing null is not counted for the
// caller, so each length is passed by hand, as in Bytes("one"), 3.
const u8* Bytes(const char* text)
{
    return reinterpret_cast<const u8*>(text);
}

class NetProtocolTest : public ::testing::Test {
protected:
    // Init hands the client its network and the log as the owner's callback, so events a child
    // raises end up in log. The ASSERT stops a test whose client could not be set up.
    void SetUp() override
    {
        QvSetConsoleTrace(false);
        ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &log), kQvOK);
    }

    QvFakeChildNetwork network{{"fake"}};
    QvNetEventLog log;
    // Declared last and so destroyed first, while the network and the log it was given in Init
    // still exist.
    QvNetClientProtocol client;
};

TEST_F(NetProtocolTest, WritesBeforeConnectReachTheChildFirstInOrder)
{
    // With no child yet, writes are accepted and held by the client: they answer kQvOK, while the
    // network has seen nothing and the state is still kStateNoChild.
    ASSERT_EQ(client.Write(Bytes("one"), 3), kQvOK);
    ASSERT_EQ(client.Write(IQvNetClient::kCmdStartTls, nullptr, 0), kQvOK);
    ASSERT_EQ(client.Write(Bytes("two"), 3), kQvOK);
    EXPECT_TRUE(network.writes.empty());
    EXPECT_EQ(client.GetState(), IQvNetClient::kStateNoChild);

    ASSERT_EQ(client.BeginConnect("fake://host/"), kQvOK);
    ASSERT_EQ(client.Write(Bytes("three"), 5), kQvOK);
    ASSERT_EQ(network.writes.size(), 1u);
    // An entry is the command number, a colon and the bytes. A plain Write shows as command 0 and
    // kCmdStartTls as "2:" with no bytes. The TLS command must keep its place between "one" and
    // "two", and "three", written after the connect, must not overtake the held ones.
    EXPECT_EQ(network.writes[0], (std::vector<std::string>{"0:one", "2:", "0:two", "0:three"}));
    EXPECT_EQ(client.GetState(), IQvNetClient::kStateConnected);
}

TEST_F(NetProtocolTest, ChildEventsPassUpWithTheOwnersAnswer)
{
    ASSERT_EQ(client.BeginConnect("fake://host/"), kQvOK);
    // Two different answers, kQvErrCancelled for data and 7 for the rest, show that the owner's
    // own value travels back to the child and not a fixed one.
    log.onEvent = [](i32 event, IQvNetClient*, u8*, u32) { return event == kQvNetEvtData ? kQvErrCancelled : 7; };
    u8 data[] = {'x'};
    EXPECT_EQ(network.lastChild->ClientCallback(kQvNetEvtData, data, 1), kQvErrCancelled);
    EXPECT_EQ(network.lastChild->ClientCallback(kQvNetEvtIdle, nullptr, 0), 7);
    ASSERT_EQ(log.Events().size(), 2u);
    EXPECT_EQ(log.Events()[0].data, "x");
    // Here the static callback gets null pointers, so there is no client to pass the event to and
    // it answers kQvNetErrNoClient.
    EXPECT_EQ(QvNetClientProtocol::ChildReadCallback(kQvNetEvtIdle, nullptr, nullptr, nullptr, 0), kQvNetErrNoClient);
}

TEST_F(NetProtocolTest, WithoutChildStateIsFiveAndWritesFail)
{
    ASSERT_EQ(client.Write(Bytes("lost"), 4), kQvOK);
    // No child opens for this scheme, yet BeginConnect answers kQvOK. The lack of a child shows in
    // the state and in the writes that follow.
    ASSERT_EQ(client.BeginConnect("gopher://nowhere/"), kQvOK);
    EXPECT_EQ(client.GetState(), IQvNetClient::kStateNoChild);
    // The same call was accepted before the connect. Once a connect has been tried, writes are no
    // longer held but fail at once when there is no child.
    EXPECT_EQ(client.Write(Bytes("x"), 1), kQvNetErrNoClient);

    ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &log), kQvOK);
    ASSERT_EQ(client.BeginConnect("fake://host/"), kQvOK);
    // Closing takes the client back to having no child. Writes are then refused rather than held
    // for a next connect, and Shutdown still answers kQvOK.
    ASSERT_EQ(client.Close(false), kQvOK);
    EXPECT_EQ(client.GetState(), IQvNetClient::kStateNoChild);
    EXPECT_EQ(client.Write(Bytes("x"), 1), kQvNetErrNoClient);
    EXPECT_EQ(client.Shutdown(), kQvOK);
    // One child was opened in all, as the gopher connect made none, and it received nothing:
    // neither "lost", held before the failed connect, nor the refused writes may turn up there
    // after the second Init.
    ASSERT_EQ(network.writes.size(), 1u);
    EXPECT_TRUE(network.writes[0].empty());
}

TEST(NetProtocolNoNetworkTest, CallbackAndConnectNeedTheNetwork)
{
    // Init is left out on purpose, so the client has no network. Both the connect and an event
    // from below must answer that rather than use it.
    QvNetClientProtocol client;
    EXPECT_EQ(client.BeginConnect("fake://host/"), kQvNetErrNoNetwork);
    EXPECT_EQ(client.ClientCallback(kQvNetEvtIdle, nullptr, 0), kQvNetErrNoNetwork);
}

// While one lives, every semaphore set up on the thread that made it fails.
class RefusedSemaphores {
public:
    // The flag is set before the hook goes in. The hook reads the flag of whichever thread calls
    // it, so semaphores set up on other threads meanwhile still succeed.
    RefusedSemaphores()
    {
        refusing = true;
        QvSetSemaphoreInitHook([] { return refusing; });
    }
    // Must run on the thread that made the object, since it clears that thread's flag. Two of
    // these must not overlap: the first to end takes the hook away from the other.
    ~RefusedSemaphores()
    {
        QvSetSemaphoreInitHook(nullptr);
        refusing = false;
    }
    // A copy's destructor would remove the hook while the original still counts on it.
    RefusedSemaphores(const RefusedSemaphores&) = delete;
    RefusedSemaphores& operator=(const RefusedSemaphores&) = delete;

private:
    // One flag per thread: it is true just on the thread holding the guard and false on the
    // others, which keeps the failure from reaching background threads.
    static thread_local bool refusing;
};

thread_local bool RefusedSemaphores::refusing = false;

TEST(NetClientSetUpTest, NoClientIsHandedOutWhenItsLockCannotBeSetUp)
{
    QvSetConsoleTrace(false);
    QvNetworkMac network;
    // One URL for each scheme tried. Nothing listens at these addresses and nothing needs to,
    // because connect is false and the clients are merely created.
    const char* urls[] = {"file:///nonexistent", "tcp://127.0.0.1:9", "ssl://127.0.0.1:9", "http://host/",
                          "https://host/",       "proxy://host:80",   "proxys://host:443"};
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        std::unique_ptr<IQvNetClient> client;
        {
            // The inner block ends the refusal before the second open below, while the client
            // pointer stays in scope for the checks.
            RefusedSemaphores refused;
            client.reset(network.OpenNetworkClient(url, nullptr, nullptr, /*connect=*/false));
        }
        EXPECT_EQ(client, nullptr);
        // The counter-check: the same URL gives a client once semaphores work, so the null above
        // came from the lock and not from the URL.
        client.reset(network.OpenNetworkClient(url, nullptr, nullptr, /*connect=*/false));
        EXPECT_NE(client, nullptr);
    }
}

TEST(NetClientSetUpTest, AProtocolClientWithoutItsLockRefusesEveryCallThatNeedsIt)
{
    QvFakeChildNetwork network{{"fake"}};
    QvNetEventLog log;
    std::unique_ptr<QvNetClientProtocol> client;
    {
        RefusedSemaphores refused;
        // A constructor has no result to return, so the failed lock can show itself only in the
        // calls made on the object later.
        client = std::make_unique<QvNetClientProtocol>();
    }
    // The refusal is already over here. The calls still fail because the lock was lost at
    // construction and is not set up again.
    EXPECT_EQ(client->Init(network, QvNetEventLog::Callback, &log), kQvErrOutOfMemory);
    EXPECT_EQ(client->Write(Bytes("x"), 1), kQvErrOutOfMemory);
    // The failed Init left the client without a network, and that is what BeginConnect reports,
    // where the other calls report the missing lock.
    EXPECT_EQ(client->BeginConnect("fake://host/"), kQvNetErrNoNetwork);
    EXPECT_EQ(client->Shutdown(), kQvErrOutOfMemory);
    EXPECT_EQ(client->Close(false), kQvErrOutOfMemory);
    // Destroyed before the last checks, so they cover the destructor too: it must neither open a
    // child nor raise an event.
    client.reset();
    EXPECT_TRUE(network.openedUrls.empty());
    EXPECT_TRUE(log.Events().empty());
}

// While one lives, every thread started from the thread that made it fails
// to be created.
class RefusedThreads {
public:
    RefusedThreads()
    {
        refusing = true;
        // A nonzero answer is the error the thread creation fails with. EAGAIN is what
        // pthread_create gives when the system is short of resources; 0 lets the creation go on.
        QvSetThreadCreateHook([] { return refusing ? EAGAIN : 0; });
    }
    ~RefusedThreads()
    {
        QvSetThreadCreateHook(nullptr);
        refusing = false;
    }
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

private:
    static thread_local bool refusing;
};

thread_local bool RefusedThreads::refusing = false;

class NetFileTest : public QvClockScaleTest {
protected:
    void SetUp() override { QvSetConsoleTrace(false); }

    // The size is part of the name, so files of different sizes do not overwrite one another. The
    // content repeats the alphabet: size 10 gives "abcdefghij", and the byte at index 26 is 'a'
    // again.
    std::string MakeFile(size_t size)
    {
        const std::string path = std::string(folder.Path()) + "/f" + std::to_string(size);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        for (size_t i = 0; i < size; ++i)
            std::fputc(static_cast<int>('a' + i % 26), file);
        std::fclose(file);
        return path;
    }

    QvTempFolder folder;
    QvNetworkMac network;
    QvNetEventLog log;
};

TEST_F(NetFileTest, BlocksOfUpTo1024BytesThenEventZero)
{
    // A full block of 1024 is followed by another data event, and a shorter one ends the file. So
    // 1023 gives one block, 1024 gives 1024 and an empty one, and 3000 gives 1024, 1024 and 952.
    // An empty file still raises one data event of size 0.
    struct Case {
        size_t size;
        std::vector<size_t> blocks;
    };
    const Case cases[] = {{0, {0}},           {1, {1}},           {1023, {1023}},
                          {1024, {1024, 0}},  {2048, {1024, 1024, 0}}, {3000, {1024, 1024, 952}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        QvNetEventLog caseLog;
        const std::string path = MakeFile(c.size);
        // Declared after caseLog, so if an ASSERT leaves the loop early the client is gone before
        // the log it reports to.
        std::unique_ptr<IQvNetClient> client(
            network.OpenNetworkClient(("file://" + path).c_str(), QvNetEventLog::Callback, &caseLog, true));
        ASSERT_NE(client, nullptr);
        // The blocks arrive from the client's read thread, so the list is complete only once the
        // final event has been seen.
        ASSERT_TRUE(caseLog.WaitFor(kQvNetEvtFileDone));
        std::vector<size_t> blocks;
        for (const QvNetEventLog::Event& event : caseLog.Events()) {
            if (event.code == kQvNetEvtData)
                blocks.push_back(event.data.size());
        }
        EXPECT_EQ(blocks, c.blocks);
        EXPECT_EQ(caseLog.Codes().back(), kQvNetEvtFileDone);
        EXPECT_EQ(caseLog.Data().size(), c.size);
        // release() gives up ownership, as the network does the freeing here; keeping it would
        // free the client twice.
        network.FreeNetworkClient(client.release());
    }
}

TEST_F(NetFileTest, UpperCaseSchemeWorksOtherSchemesFail)
{
    const std::string path = MakeFile(10);
    QvNetClientFile client;
    ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &log), kQvOK);
    ASSERT_EQ(client.BeginConnect(("FILE://" + path).c_str()), kQvOK);
    ASSERT_TRUE(log.WaitFor(kQvNetEvtFileDone));
    EXPECT_EQ(log.Data(), "abcdefghij");
    ASSERT_EQ(client.Close(false), kQvOK);

    QvNetClientFile other;
    ASSERT_EQ(other.Init(network, QvNetEventLog::Callback, &log), kQvOK);
    // A wrong scheme and a missing file are both reported by BeginConnect itself, with no need to
    // wait for an event, and the client goes back to idle and can be tried again.
    EXPECT_EQ(other.BeginConnect(("http://" + path).c_str()), kQvNetErrFileRead);
    EXPECT_EQ(other.GetState(), IQvNetClient::kStateIdle);
    EXPECT_EQ(other.BeginConnect("file:///nonexistent/file"), kQvNetErrFileRead);
}

TEST_F(NetFileTest, AReadThreadThatCannotStartFailsTheConnectAndRaisesNothing)
{
    const std::string url = "file://" + MakeFile(10);
    QvNetClientFile client;
    ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &log), kQvOK);
    {
        RefusedThreads refused;
        EXPECT_EQ(client.BeginConnect(url.c_str()), kQvErrThreadCreation);
        EXPECT_EQ(client.GetState(), IQvNetClient::kStateIdle);
        // With connect true, a failed connect means no client is handed out at all, so there is
        // nothing for the caller to free.
        EXPECT_EQ(network.OpenNetworkClient(url.c_str(), QvNetEventLog::Callback, &log, /*connect=*/true), nullptr);
    }
    EXPECT_TRUE(log.Events().empty());

    // The same client reads the file once a thread can start.
    ASSERT_EQ(client.BeginConnect(url.c_str()), kQvOK);
    ASSERT_TRUE(log.WaitFor(kQvNetEvtFileDone));
    EXPECT_EQ(log.Data(), "abcdefghij");
    // Ten bytes make one short block, so there is a single data event. Anything left over from the
    // refused attempts would show as extra codes.
    EXPECT_EQ(log.Codes(), (std::vector<i32>{kQvNetEvtData, kQvNetEvtFileDone}));
}

TEST_F(NetFileTest, StoppedReadEndsCancelled)
{
    const struct {
        const char* name;
        // Typed as the log's own callback member, so lambdas can be stored here and assigned to it
        // below.
        decltype(QvNetEventLog::onEvent) stop;
    } cases[] = {
        {"shut down from a callback",
         [](i32 event, IQvNetClient* self, u8*, u32) {
             // The shutdown is called from inside the data event, and the callback then answers 0.
             // The block itself is accepted, so the shutdown alone must stop the read.
             if (event == kQvNetEvtData)
                 static_cast<void>(self->Shutdown());
             return 0;
         }},
        {"a block refused",
         [](i32 event, IQvNetClient*, u8*, u32) { return event == kQvNetEvtData ? kQvErrCancelled : 0; }},
    };
    // 64 blocks of 1024, so a read that went on after the first one would be seen as further data
    // events.
    const std::string path = MakeFile(64 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QvNetEventLog caseLog;
        // Set before the connect, because the read thread may raise its first event before
        // BeginConnect returns.
        caseLog.onEvent = c.stop;
        QvNetClientFile client;
        ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &caseLog), kQvOK);
        ASSERT_EQ(client.BeginConnect(("file://" + path).c_str()), kQvOK);
        ASSERT_TRUE(caseLog.WaitFor(kQvErrCancelled));
        EXPECT_EQ(caseLog.Codes(), (std::vector<i32>{kQvNetEvtData, kQvErrCancelled}));
    }
}

TEST_F(NetFileTest, DirectoryReadErrorEndsWithReadFailure)
{
    QvNetClientFile client;
    ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &log), kQvOK);
    // A folder opens for reading but every read fails.
    ASSERT_EQ(client.BeginConnect((std::string("file://") + folder.Path()).c_str()), kQvOK);
    ASSERT_TRUE(log.WaitFor(kQvNetErrFileRead));
    // The failure is the one event: no empty data block comes before it and no kQvNetEvtFileDone
    // after it.
    EXPECT_EQ(log.Codes(), (std::vector<i32>{kQvNetErrFileRead}));
}

TEST_F(NetFileTest, CloseFromCallbackAndDeleteFromFinalEvent)
{
    const std::string path = MakeFile(8 * 1024);
    // A plain pointer, since the final event's callback deletes the client. A smart pointer would
    // delete it a second time.
    auto* client = new QvNetClientFile();
    ASSERT_EQ(client->Init(network, QvNetEventLog::Callback, &log), kQvOK);
    // The data event closes the client from inside its own callback, and whatever event comes next
    // deletes it. This works only if exactly one event follows the close, and the test does not
    // touch the client after the connect.
    log.onEvent = [](i32 event, IQvNetClient* self, u8*, u32) {
        if (event == kQvNetEvtData)
            static_cast<void>(self->Close(true));
        else
            delete self;
        return 0;
    };
    ASSERT_EQ(client->BeginConnect(("file://" + path).c_str()), kQvOK);
    ASSERT_TRUE(log.WaitFor(kQvErrCancelled));
    EXPECT_EQ(log.Codes(), (std::vector<i32>{kQvNetEvtData, kQvErrCancelled}));
}

}  // namespace
