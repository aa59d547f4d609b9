// The application base against stand-ins for the maker's other programs: the
// start-up handshake, the registry's sockets, the listener and shut-down.
// Every test runs in a semaphore namespace and runtime folder of its own.
#include "QvApp.h"
#include "QvExternalAppPool.h"
#include "ipc/QvIpcFrame.h"

#include "QvCaptureSink.h"
#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"
#include "support/QvSemaphoreSets.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// In decimal this is 2097217542, the a1 value that the start and end announcements are expected to
// carry further down.
constexpr u32 kTandrelId = 0x7D010006;
constexpr u32 kLibrarianId = 0x7D010001;
constexpr u32 kMixerId = 0x7D010003;
// Passed anew for each line read, so it bounds the wait for one line and not for a whole exchange.
constexpr int kLineMs = 20'000;
// TearDown removes exactly these names. A test that brings in another semaphore name has to add it
// here, or the name is not removed with the rest.
const char* const kFixedNames[] = {"CWAppMutexFish", "CWAppMutexFish2", "TDRLAppMutex", "QvMixerMutex",
                                   "QvKeywardMutex"};

// Set up once before the first test and torn down after the last, so the tests of this program
// share one runtime folder. A test that changes the folder has to put it back for those that
// follow.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        sets = std::make_unique<QvSemaphoreSets>();
        runtime = std::make_unique<QvTempFolder>();
        // The final 1 replaces an inherited value. RuntimeSocket and the folder-mode test read the
        // variable back, so it must be set before either runs.
        setenv("XDG_RUNTIME_DIR", runtime->Path().c_str(), 1);
        QvSetConsoleTrace(false);
    }
    void TearDown() override
    {
        for (const char* name : kFixedNames)
            QvSemaphoreSets::Remove(name);
        runtime.reset();
        sets.reset();
    }

    std::unique_ptr<QvSemaphoreSets> sets;
    std::unique_ptr<QvTempFolder> runtime;
};

// Registering during static initialisation puts the environment in place before the tests are run.
// GoogleTest takes ownership of the object, so nothing here may delete it; the pointer exists just
// to make the call happen.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// The registry's exchanges have 1000 ms deadlines for connecting, writing and
// reading a frame; at the general test scale those become 10 ms of real time,
// which a loaded machine misses between two processes. This suite, and the
// programs it starts, run at a gentler scale.
constexpr double kAppTestScale = 0.25;

// std::to_string writes six decimals, so 0.25 becomes "QUORVEL_TIME_SCALE=0.250000". A scale below
// about 0.0000005 would come out as zero.
std::string ScaleOverride()
{
    return "QUORVEL_TIME_SCALE=" + std::to_string(kAppTestScale);
}

// Needs AppEnvironment::SetUp to have run, since a null getenv result may not be turned into a
// std::string. For "com.quorvel.tandrel" the result is the runtime folder followed by
// "/quorvel/com.quorvel.tandrel.sock".
std::string RuntimeSocket(const std::string& bundleId)
{
    return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/quorvel/" + bundleId + ".sock";
}

// Reads lines until one equals text; false when none did in time.
bool AwaitLine(QvChildProcess& child, const std::string& text)
{
    // Lines that do not match are consumed, so a later read cannot find them. Each pass gets the
    // full kLineMs again, which means a helper that keeps printing other lines can hold the loop
    // longer than that.
    for (;;) {
        const std::optional<std::string> line = child.ReadLine(kLineMs);
        if (!line)
            return false;
        if (*line == text)
            return true;
    }
}

// Starts a helper and waits for its first line.
std::unique_ptr<QvChildProcess> StartHelper(const char* program, const std::vector<std::string>& arguments,
                                            const std::string& firstLine)
{
    auto child = std::make_unique<QvChildProcess>();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one. After a failure the caller still gets the child object and its test goes on.
    EXPECT_TRUE(child->Start(program, arguments, {ScaleOverride()}));
    EXPECT_TRUE(AwaitLine(*child, firstLine)) << firstLine;
    return child;
}

std::unique_ptr<QvChildProcess> StartFake(const std::vector<std::string>& arguments)
{
    return StartHelper(QV_FAKEAPP_PATH, arguments, "ready");
}

bool IsFree(const char* name)
{
    // Tries to take the count without waiting and gives it back at once, so a true answer leaves
    // the semaphore as it was. A failed Init or a failed release also answers false, not just a
    // count held elsewhere.
    QvSemaphore semaphore;
    if (!semaphore.Init(1, name) || !semaphore.TryWaitSem(0))
        return false;
    return semaphore.ReleaseSem();
}

// Sends raw bytes to a socket and closes; the test's own writer, so that
// malformed frames can be sent.
bool SendRaw(const std::string& path, const std::vector<u8>& bytes)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long for sun_path and still terminates it; the connection
    // is then tried at the shortened path.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0)
        return false;
    // MSG_NOSIGNAL matters because the listener may close first while a bad frame is still being
    // sent: without it SIGPIPE would end the test program, with it send just fails. A partial send
    // counts as a failure too.
    const bool ok = connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    // Closing gives the reader an end of stream. The frames that are cut short depend on this, as
    // the reader then learns that no more bytes will come.
    close(connection);
    return ok;
}

// Counts and stores what the hooks receive. Hooks and tests may run on different threads, so both
// lists of results are reached under the one lock, and tests poll the getters with QvWaitUntil.
class RecordingApp : public QvApp {
public:
    // The exit must happen here and not be left to the base class. Once this destructor is over,
    // lock and events are gone and a virtual call reaches QvApp's own hooks instead of these.
    ~RecordingApp() override { ExitInstance(); }

    std::vector<QvEVENT> Events() const
    {
        // The list is copied while the lock is held, so a test can index the result while further
        // events are being added.
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
    int Activations() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return activations;
    }

protected:
    void OnExternalEvent(const QvEVENT& event) override
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(event);
    }
    void OnActivateRequest() override
    {
        std::lock_guard<std::mutex> hold(lock);
        ++activations;
    }

private:
    mutable std::mutex lock;
    std::vector<QvEVENT> events;
    int activations = 0;
};

// Gives each test a fresh registry. The order of construction counts: timeScale is a member, so it
// is set before the constructor body resets the pool and is restored after the destructor body has
// reset it again. Members of derived fixtures are destroyed before that last reset.
class AppTest : public ::testing::Test {
private:
    QvScopedTimeScale timeScale{kAppTestScale};

protected:
    AppTest() { QvExternalAppPool::ResetInstanceForTest(); }
    ~AppTest() override { QvExternalAppPool::ResetInstanceForTest(); }

    // Asks for the instance on every call, so it stays usable across ResetInstanceForTest. After
    // DestroyInstance the instance is null, as the exit test shows, and this must not be called.
    static QvExternalAppPool& Pool() { return *QvExternalAppPool::GetInstance(true); }
};

// --- Handshake -------------------------------------------------------------------

using HandshakeTest = AppTest;

TEST_F(HandshakeTest, AloneTheProgramHoldsBothSemaphores)
{
    QvApp app;
    ASSERT_EQ(app.InitInstance(0, nullptr, kTandrelId, nullptr, "TDRLAppMutex", true), kQvOK);
    EXPECT_TRUE(Pool().IsHoldingFirst());
    EXPECT_TRUE(Pool().IsHoldingSecond());
    app.ExitInstance();
    // IsFree takes the semaphore itself, so these checks have to come after the exit; while the
    // program still held the counts they would answer false.
    EXPECT_TRUE(IsFree("CWAppMutexFish"));
    EXPECT_TRUE(IsFree("CWAppMutexFish2"));
    EXPECT_TRUE(IsFree("TDRLAppMutex"));
}

TEST_F(HandshakeTest, BesideAnOlderProgramTheStartIsRefusedAndNothingHeld)
{
    const auto older = StartFake({"--older"});
    QvApp app;
    // The refusal has to undo the steps already taken. If the program's own TDRLAppMutex stayed
    // taken, for example, the next exclusive start would be refused as well.
    EXPECT_EQ(app.InitInstance(0, nullptr, kTandrelId, nullptr, "TDRLAppMutex", true), kQvErrAppRefused);
    EXPECT_FALSE(Pool().IsHoldingFirst());
    EXPECT_FALSE(Pool().IsHoldingSecond());
    EXPECT_TRUE(IsFree("CWAppMutexFish2"));
    EXPECT_TRUE(IsFree("TDRLAppMutex"));
}

TEST_F(HandshakeTest, BesideACurrentProgramThePollThreadTakesBothOnceItQuits)
{
    auto current = StartFake({"--current"});
    QvApp app;
    // Here the start succeeds although neither shared semaphore is held, which sets this case
    // apart from the older program, where it is refused.
    ASSERT_EQ(app.InitInstance(0, nullptr, kTandrelId, nullptr, "TDRLAppMutex", true), kQvOK);
    EXPECT_FALSE(Pool().IsHoldingFirst());
    EXPECT_FALSE(Pool().IsHoldingSecond());
    current.reset();
    EXPECT_TRUE(QvWaitUntil([] { return Pool().IsHoldingSecond() && Pool().IsHoldingFirst(); }));
}

TEST_F(HandshakeTest, AnExclusiveStartBesideAnotherCopyIsRefused)
{
    // Only the program's own semaphore is taken here, so the refusal comes from the second copy
    // and not from the shared pair, which must be free again afterwards.
    const auto other = StartFake({"--hold", "TDRLAppMutex"});
    QvApp app;
    EXPECT_EQ(app.InitInstance(0, nullptr, kTandrelId, nullptr, "TDRLAppMutex", true), kQvErrAppRefused);
    EXPECT_TRUE(IsFree("CWAppMutexFish"));
    EXPECT_TRUE(IsFree("CWAppMutexFish2"));
}

TEST_F(HandshakeTest, AKilledProgramsCountsComeBack)
{
    auto current = StartFake({"--current", "--hold", "TDRLAppMutex"});
    const int status = current->KillAndReap();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    QvApp app;
    ASSERT_EQ(app.InitInstance(0, nullptr, kTandrelId, nullptr, "TDRLAppMutex", true), kQvOK);
    EXPECT_TRUE(Pool().IsHoldingFirst());
    EXPECT_TRUE(Pool().IsHoldingSecond());
}

// --- Registry ------------------------------------------------------------------------

using RegistryTest = AppTest;

TEST_F(RegistryTest, StartAndEndAreAnnouncedWithExactFields)
{
    const auto librarian = StartFake({"--listen", "com.quorvel.librarian"});
    QvApp app;
    ASSERT_EQ(app.InitInstance(0, nullptr, kTandrelId, nullptr, "TDRLAppMutex", true), kQvOK);
    // One line is read after the start and one after the exit, so an extra or missing event in
    // between would show up as a wrong line. The two ids differ by one: 0x80010003 for the start,
    // 0x80010004 for the end.
    EXPECT_EQ(librarian->ReadLine(kLineMs),
              std::optional<std::string>("event id=0x80010003 a1=2097217542 a2=0 a3=0 f1=0 f2=0 s1=<> s2=<> s3=<>"));
    app.ExitInstance();
    EXPECT_EQ(librarian->ReadLine(kLineMs),
              std::optional<std::string>("event id=0x80010004 a1=2097217542 a2=0 a3=0 f1=0 f2=0 s1=<> s2=<> s3=<>"));
}

TEST_F(RegistryTest, ARefusedStartAnnouncesNothing)
{
    const auto librarian = StartFake({"--listen", "com.quorvel.librarian", "--hold", "TDRLAppMutex"});
    {
        QvApp app;
        EXPECT_EQ(app.InitInstance(0, nullptr, kTandrelId, nullptr, "TDRLAppMutex", true), kQvErrAppRefused);
        app.ExitInstance();
    }
    // Proves silence without waiting for a timeout. The marker is posted after the refused program
    // has exited and been destroyed, and must be the first line the librarian prints; an
    // announcement would have come ahead of it.
    QvEVENT marker(0x80011111);
    ASSERT_TRUE(Pool().PostEvent(kLibrarianId, marker));
    EXPECT_EQ(librarian->ReadLine(kLineMs),
              std::optional<std::string>("event id=0x80011111 a1=0 a2=0 a3=0 f1=0 f2=0 s1=<> s2=<> s3=<>"));
}

TEST_F(RegistryTest, AnEventWithStringsAndFloatsArrivesIntact)
{
    const auto librarian = StartFake({"--listen", "com.quorvel.librarian"});
    // 0.5 and -4.25 are exact in binary, so their printed form is certain. The two bytes C3 BC are
    // one UTF-8 character and show that text passes byte for byte. The third float, 9.0, has no
    // place in the expected line.
    QvEVENT event(0x80012345, -1, 2, 3, 0.5f, -4.25f, 9.0f, nullptr, "first", "zweite \xC3\xBC", "third");
    ASSERT_TRUE(Pool().PostEvent(kLibrarianId, event));
    EXPECT_EQ(librarian->ReadLine(kLineMs),
              std::optional<std::string>(
                  "event id=0x80012345 a1=-1 a2=2 a3=3 f1=0.5 f2=-4.25 s1=<first> s2=<zweite \xC3\xBC> s3=<third>"));
}

TEST_F(RegistryTest, BroadcastSkipsTheProgramsOwnId)
{
    const auto librarian = StartFake({"--listen", "com.quorvel.librarian"});
    Pool().SetOwnAppId(kLibrarianId);
    QvEVENT broadcast(0x80010077);
    Pool().BroadcastEvent(broadcast);
    QvEVENT direct(0x80010078);
    ASSERT_TRUE(Pool().PostEvent(kLibrarianId, direct));
    EXPECT_EQ(librarian->ReadLine(kLineMs),
              std::optional<std::string>("event id=0x80010078 a1=0 a2=0 a3=0 f1=0 f2=0 s1=<> s2=<> s3=<>"));
}

TEST_F(RegistryTest, IsAppRunningThroughTheSemaphoreOrTheSocketAlone)
{
    EXPECT_FALSE(Pool().IsAppRunning(kMixerId));
    // An id that was never registered answers false instead of failing.
    EXPECT_FALSE(Pool().IsAppRunning(0x12345678));
    {
        const auto holder = StartFake({"--hold", "QvMixerMutex"});
        EXPECT_TRUE(Pool().IsAppRunning(kMixerId));
    }
    {
        const auto listener = StartFake({"--listen", "com.quorvel.mixer"});
        EXPECT_TRUE(Pool().IsAppRunning(kMixerId));
        EXPECT_GT(Pool().FindApp(kMixerId)->GetProcessNumber(), 0);
    }
}

TEST_F(RegistryTest, ActivateReachesTheProgram)
{
    const auto librarian = StartFake({"--listen", "com.quorvel.librarian"});
    EXPECT_TRUE(Pool().ActivateApp(kLibrarianId));
    EXPECT_EQ(librarian->ReadLine(kLineMs), std::optional<std::string>("activate"));
    EXPECT_FALSE(Pool().ActivateApp(kMixerId));
}

TEST_F(RegistryTest, RegisteringAKnownIdKeepsTheFirstRow)
{
    Qv_EXT_APP_INFO info{};
    info.appId = kTandrelId;
    std::snprintf(info.bundleId, sizeof info.bundleId, "org.example.other");
    EXPECT_FALSE(Pool().RegisterApp(info));
    EXPECT_STREQ(Pool().FindApp(kTandrelId)->GetInfo().bundleId, "com.quorvel.tandrel");
    // The same record is accepted once its id is new, so the refusal above was due to the id and
    // not to the other fields.
    info.appId = 0x7D0100FF;
    EXPECT_TRUE(Pool().RegisterApp(info));
}

TEST_F(RegistryTest, AnUnsafeRuntimeFolderTurnsTheRegistryOff)
{
    const std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/quorvel";
    // mkdir -p copes with the folder existing already or not. Mode 0750 lets the group in, which
    // is what the registry refuses.
    ASSERT_EQ(::system(("mkdir -p '" + folder + "' && chmod 0750 '" + folder + "'").c_str()), 0);
    // Drops the present instance, so that the next Pool() call meets the folder with its changed
    // mode.
    QvExternalAppPool::ResetInstanceForTest();
    QvCaptureSink sink;
    const auto librarian = StartFake({"--listen", "com.quorvel.librarian"});
    QvEVENT event(1);
    EXPECT_FALSE(Pool().PostEvent(kLibrarianId, event));
    EXPECT_FALSE(Pool().ActivateApp(kLibrarianId));
    EXPECT_NE(sink.Text().find("open to group or others"), std::string::npos);
    // The folder is shared with the later tests, which need the registry to work. The checks above
    // use EXPECT so that a failure among them still reaches this line.
    ASSERT_EQ(::system(("chmod 0700 '" + folder + "'").c_str()), 0);
}

// --- Listener --------------------------------------------------------------------------

class ListenerTest : public AppTest {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can rely on a started
    // program.
    void SetUp() override
    {
        ASSERT_EQ(app.InitInstance(0, nullptr, kTandrelId, nullptr, "TDRLAppMutex", true), kQvOK);
    }
    static std::string Socket() { return RuntimeSocket("com.quorvel.tandrel"); }

    // As a member it is destroyed before ~AppTest resets the pool, so its ExitInstance still finds
    // the registry.
    RecordingApp app;
};

TEST_F(ListenerTest, FramesFromTheStandInReachTheHooks)
{
    QvChildProcess sender;
    ASSERT_TRUE(sender.Start(QV_FAKEAPP_PATH, {"--send", "com.quorvel.tandrel", "event"}));
    EXPECT_EQ(sender.ReadLine(kLineMs), std::optional<std::string>("sent"));
    // "sent" says that the sender is done, not that the hook has run, so the arrival is awaited
    // separately.
    ASSERT_TRUE(QvWaitUntil([this] { return app.Events().size() == 1; }));
    const QvEVENT event = app.Events()[0];
    EXPECT_EQ(event.id, 0x80017777u);
    EXPECT_EQ(event.a1, 7);
    EXPECT_EQ(event.a2, -8);
    EXPECT_EQ(event.a3, 9);
    // Comparing floats exactly is right here, as 1.5 and -2.25 have exact binary forms.
    EXPECT_EQ(event.f1, 1.5f);
    EXPECT_EQ(event.f2, -2.25f);
    EXPECT_EQ(std::string(*event.s1), "one");
    EXPECT_EQ(std::string(*event.s2), "");
    EXPECT_EQ(std::string(*event.s3), "dr\xC3\xA9i");

    QvChildProcess activate;
    ASSERT_TRUE(activate.Start(QV_FAKEAPP_PATH, {"--send", "com.quorvel.tandrel", "activate"}));
    EXPECT_EQ(activate.ReadLine(kLineMs), std::optional<std::string>("sent"));
    EXPECT_TRUE(QvWaitUntil([this] { return app.Activations() == 1; }));
}

// Builds the 12 bytes ahead of a payload: four magic characters, then kind and length with the
// lowest byte first. Header("QVRL", 1, 40) gives QVRL, 01 00 00 00, 28 00 00 00. In these tests
// kind 1 is an event and kind 2 an activation. magic must have at least four characters.
std::vector<u8> Header(const char* magic, u32 kind, u32 length)
{
    std::vector<u8> bytes(magic, magic + 4);
    for (u32 v : {kind, length})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(u8(v >> (8 * i)));
    return bytes;
}

// Builds an event whose first text claims claimedCount bytes, whatever its real size; the header's
// length is correct. With "abc" and 50 the payload is 24 + 4 + 3 + 4 + 4 = 39 bytes, so the claim
// of 50 runs past its end. With a true count the text's own bytes are what gets tested.
std::vector<u8> EventWithText(const std::string& text, u32 claimedCount)
{
    std::vector<u8> payload(24, 0);
    for (int s = 0; s < 3; ++s) {
        const u32 count = s == 0 ? claimedCount : 0;
        for (int i = 0; i < 4; ++i)
            payload.push_back(u8(count >> (8 * i)));
        if (s == 0)
            payload.insert(payload.end(), text.begin(), text.end());
    }
    std::vector<u8> frame = Header("QVRL", 1, u32(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

TEST_F(ListenerTest, MalformedFramesAreDroppedAndAGoodOneStillArrives)
{
    std::vector<u8> longer = Header("QVRL", 2, 0);
    longer.push_back(0);
    // 65,525 and the 12 header bytes make 65,537, one more than 65,536. The 70,000 bytes that
    // follow ensure that the claim is not rejected merely for missing data.
    std::vector<u8> hugeClaim = Header("QVRL", 1, 65'525);
    hugeClaim.resize(hugeClaim.size() + 70'000, 0);
    const struct {
        const char* name;
        std::vector<u8> bytes;
    } cases[] = {
        {"bad magic", Header("QVRX", 2, 0)},
        {"bad kind", Header("QVRL", 3, 0)},
        {"length over the limit", hugeClaim},
        {"bytes past the payload", longer},
        {"cut short", Header("QVRL", 1, 40)},
        {"header cut short", std::vector<u8>{'Q', 'V'}},
        {"text past the payload", EventWithText("abc", 50)},
        {"text not UTF-8", EventWithText("a\xC0\xAF", 3)},
    };
    QvCaptureSink sink;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The listener may close on the oversized frame before it has all been written, so that
        // send may fail. It is the one case above 65,536 bytes; the rest must be sent in full.
        EXPECT_TRUE(SendRaw(Socket(), c.bytes) || c.bytes.size() > 65'536);
    }
    qvipc::EventMessage good;
    good.id = 0x80010042;
    std::vector<u8> frame;
    ASSERT_EQ(qvipc::EncodeEvent(good, frame), qvipc::FrameError::kNone);
    ASSERT_TRUE(SendRaw(Socket(), frame));
    ASSERT_TRUE(QvWaitUntil([this] { return !app.Events().empty(); }));
    // Exactly one event means that no malformed frame got through ahead of the good one.
    // Activations are checked as well because two of the bad frames are of kind 2.
    ASSERT_EQ(app.Events().size(), 1u);
    EXPECT_EQ(app.Events()[0].id, 0x80010042u);
    EXPECT_EQ(app.Activations(), 0);
    int dropped = 0;
    // Each match adds 1 to the sum, which must equal the eight cases: a drop logged twice or not
    // at all changes it.
    for (const auto& line : sink.Lines())
        dropped += line.level == 2 && line.text.find("connection dropped") != std::string::npos;
    EXPECT_EQ(dropped, int(std::size(cases)));
}

TEST_F(ListenerTest, ASilentConnectionDelaysTheNextFrameByAtMostTheReadDeadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Socket().c_str());
    // Connects before the real sender does and then says nothing, so the listener has to get past
    // this connection first.
    const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const QvStopwatch watch;
    ASSERT_TRUE(SendRaw(Socket(), Header("QVRL", 2, 0)));
    ASSERT_TRUE(QvWaitUntil([this] { return app.Activations() == 1; }));
    // Measured in clock time. Three times the deadline leaves room for scheduling above the single
    // read deadline that the silent connection may use up.
    EXPECT_LE(watch.ClockMs(), 3 * QvAppListener::kReadMs);
    close(silent);
}

TEST_F(ListenerTest, ASenderOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    QvCaptureSink sink;
    QvChildProcess sender;
    ASSERT_TRUE(sender.Start(QV_FAKEAPP_PATH, {"--send", "com.quorvel.tandrel", "activate", "--as-user", "65534"}));
    // Waiting for the refusal in the log makes the next check meaningful: by then the connection
    // has been judged, so zero activations is not just an early look.
    EXPECT_TRUE(QvWaitUntil([&sink] { return sink.Text().find("peer of another user") != std::string::npos; }));
    EXPECT_EQ(app.Activations(), 0);
}

// --- Shut-down -------------------------------------------------------------------------

using ExitTest = AppTest;

TEST_F(ExitTest, ExitWithThePollThreadRunningTwiceAndAfterTheRegistryWent)
{
    // Keeps the shared pair taken, so the program is still polling for it when it exits.
    const auto current = StartFake({"--current"});
    {
        QvApp app;
        ASSERT_EQ(app.InitInstance(0, nullptr, kTandrelId, nullptr, "TDRLAppMutex", true), kQvOK);
        app.ExitInstance();
        // A second exit must do no harm, and the semaphore has to be free after both.
        app.ExitInstance();
        EXPECT_TRUE(IsFree("TDRLAppMutex"));
    }
    QvExternalAppPool::ResetInstanceForTest();
    QvApp late;
    ASSERT_EQ(late.InitInstance(0, nullptr, kTandrelId, nullptr, "TDRLAppMutex", true), kQvOK);
    // The registry goes first this time, so the exit has to release the program's own semaphore
    // without it.
    QvExternalAppPool::DestroyInstance();
    late.ExitInstance();
    EXPECT_TRUE(IsFree("TDRLAppMutex"));
    // Even a call with true gives null after DestroyInstance. The reset in ~AppTest is what lets
    // later tests have a registry again.
    EXPECT_EQ(QvExternalAppPool::GetInstance(true), nullptr);
}

// --- Two copies of the demo --------------------------------------------------------------

TEST(QvAppDemoTest, TheSecondCopyActivatesTheFirstAndEnds)
{
    const QvScopedTimeScale scale;
    // The first copy must have printed "running" before the second starts; otherwise either of
    // them could become the one that is refused.
    const auto first = StartHelper(QV_APPDEMO_PATH, {}, "running");
    QvChildProcess second;
    ASSERT_TRUE(second.Start(QV_APPDEMO_PATH, {}, {ScaleOverride()}));
    EXPECT_TRUE(AwaitLine(second, "refused 0x80008001, first copy activated"));
    EXPECT_TRUE(AwaitLine(*first, "activated"));
}

}  // namespace
