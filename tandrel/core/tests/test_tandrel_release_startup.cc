// Start-up's network, release list and self-update steps against the origin
// stand-in's dispatch page over HTTPS (-http=localhost:<port>): the list that
// becomes the cache, the cache and the bundle's copy when the server is gone,
// the command line's list, the error box when every source fails, and the
// self-update offer through a fake of the windows.
#include "QvCaptureSink.h"
#include "QvMessageBox.h"
#include "QvPlatformAlert.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"
#include "QvTlsOrigin.h"
#include "QvTndrReleaseDB.h"
#include "QvTrace.h"
#include "support/QvTndrAppTest.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kCerts = QV_TEST_CERTS_DIR;

// One title with a single release that names only Mac OS X. The arguments go into the XML
// unescaped, so they must already be valid attribute or element text.
std::string Title(const char* name, const char* id, const char* version)
{
    return std::string("<softwaredef name=\"") + name + "\" type=\"app\"><release_list><release id=\"" + id +
           "\"><version>" + version + "</version><os_list><os name=\"Mac OS X\"/></os_list></release></release_list>"
           "</softwaredef>";
}

// A whole list around the given titles, which may be empty. The EULA text doubles as the marker by
// which the tests tell which source was loaded.
std::string List(const std::string& eula, const std::string& titles)
{
    return "<?xml version=\"1.0\"?>\n<tandrel><eula>" + eula + "</eula><softwaredef_list>" + titles +
           "</softwaredef_list></tandrel>\n";
}

// The fixture bundle is version 1.00.
const std::string kServed = List("Served", Title("Quorvel Tandrel", "1", "1.00") + Title("Other", "2", "1.00"));
// Version 9.00 is above the bundle's 1.00, so release 7 counts as newer. The two update lists
// differ in the release id and in the second title: with "Other" present the tests expect an
// optional offer {7, false}, with Tandrel alone a required one {8, true}.
const std::string kRecommended = List("Served", Title("Quorvel Tandrel", "7", "9.00") + Title("Other", "2", "1.00"));
const std::string kRequired = List("Served", Title("Quorvel Tandrel", "8", "9.00"));

// A loopback port that nothing listens on.
u16 RefusedPort()
{
    // The zeroed sin_port asks the kernel for any free port. The socket is bound but never
    // listens, and it is closed before the number is returned, so a connection to that port is
    // refused at once instead of waiting for a time-out.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    static_cast<void>(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // Until this call address still holds port 0; the kernel's pick has to be read back from the
    // socket.
    static_cast<void>(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size));
    ::close(probe);
    return ntohs(address.sin_port);
}

// Records the release id and the required flag of each offer and answers with accept, which
// declines unless a test sets it.
class FakeUi : public QvTndrNoUi {
public:
    bool CheckTandrelUpdate(u32 releaseId, bool required) override
    {
        offers.push_back({releaseId, required});
        return accept;
    }
    std::vector<std::pair<u32, bool>> offers;
    bool accept = false;
};

// What the alert runner saw, and whether the log was still open then.
struct AlertSeen {
    std::string message;
    std::string explanation;
    bool logStillOpen = false;
};
// Shared by RecordingRunner and the test that installs it. The test clears gAlert and sets
// gLogPath before start-up, because the runner reads the log while the alert is being raised.
std::optional<AlertSeen> gAlert;
std::string gLogPath;

// Takes its reading at the moment of the alert: the log counts as open when its file can be read
// and does not yet hold "Tandrel ended.". A missing log gives false, so it cannot pass for an open
// one.
std::optional<int> RecordingRunner(const QvPlatformAlert& alert, GtkWindow*)
{
    const std::optional<std::string> log = QvReadTestFile(gLogPath);
    gAlert = AlertSeen{alert.message, alert.explanation, log && log->find("Tandrel ended.") == std::string::npos};
    return 0;
}

// One origin server and one folder of lists serve the whole suite, while gtest builds a fresh
// fixture, and with it a fresh ui, for each test. SetUp therefore puts the served list back to
// "served.cfg", whatever the test before it chose.
class TandrelReleaseStartUpTest : public QvTndrAppTest {
public:
    static void SetUpTestSuite()
    {
        QvSetConsoleTrace(false);
        lists = new QvTempFolder;
        // A failed write returns from here before the origin is started, which leaves origin null
        // for SetUp to catch.
        for (const auto& [name, text] :
             {std::pair{"served.cfg", kServed}, {"recommended.cfg", kRecommended}, {"required.cfg", kRequired}})
            ASSERT_TRUE(QvWriteTestFile(*lists / name, text));
        origin = QvStartTlsOrigin(kCerts);
    }
    static void TearDownTestSuite()
    {
        // The server goes before the folder, since its default list is a file in there.
        delete origin;
        origin = nullptr;
        delete lists;
        lists = nullptr;
    }

protected:
    TandrelReleaseStartUpTest()
    {
        app.SetUi(&ui);
        // Bounds far above a loaded machine's TLS handshake with the stand-in.
        app.AfterStep(13, [this] { app.GetOptions().networkTimeout = 600; });
    }

    void SetUp() override
    {
        ASSERT_NE(origin, nullptr);
        Serve("served.cfg");
        // The origin's records pile up over the suite; this mark separates the earlier tests'
        // requests from this one's.
        recordsBefore = origin->Records().size();
    }

    static void Serve(const std::string& list)
    {
        const std::optional<std::string> answer =
            origin->Control(R"({"cmd": "dispatch", "default_list": ")" + *lists / list + "\"}");
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
    }

    std::string Server() const { return "-http=localhost:" + std::to_string(origin->TlsPort()); }
    std::string Gone() const { return "-http=localhost:" + std::to_string(RefusedPort()); }
    std::string Eula() { return static_cast<const char*>(app.GetReleaseDB().GetEULAText()); }
    // Counts from the mark taken in SetUp: with 5 records before the test and 6 now, only index 5
    // is looked at, and it adds 1 if its kind is "dispatch".
    std::size_t DispatchRequests() const
    {
        std::size_t count = 0;
        const std::vector<QvStandInRecord> records = origin->Records();
        for (std::size_t i = recordsBefore; i < records.size(); ++i)
            count += records[i].kind == "dispatch" ? 1 : 0;
        return count;
    }

    static inline QvStandInServer* origin = nullptr;
    static inline QvTempFolder* lists = nullptr;
    FakeUi ui;
    std::size_t recordsBefore = 0;
};

// Three applications run one after the other over the same data folder, and the order matters: the
// first leaves the cache that the second reads, and the third runs after that cache is removed.
TEST_F(TandrelReleaseStartUpTest, NormalRunWritesTheCacheAndLaterRunsFallBack)
{
    ASSERT_EQ(StartUp(app, {Server()}), kQvOK);
    EXPECT_TRUE(app.GetReleaseDB().IsServerListLoaded());
    EXPECT_EQ(Eula(), "Served");
    EXPECT_EQ(QvReadTestFile(CachePath()), kServed);
    EXPECT_EQ(DispatchRequests(), 1u);
    EXPECT_TRUE(ui.offers.empty());
    app.ExitInstance();

    // With the server gone, the cache.
    QvTndrTestApp second;
    theApp = &second;
    // The fixture's hook is set on app alone, so each further application needs its own.
    second.AfterStep(13, [&] { second.GetOptions().networkTimeout = 600; });
    ASSERT_EQ(StartUp(second, {Gone()}), kQvOK);
    // A list from the cache supplies the EULA but does not count as the server's.
    EXPECT_FALSE(second.GetReleaseDB().IsServerListLoaded());
    EXPECT_STREQ(second.GetReleaseDB().GetEULAText(), "Served");
    second.ExitInstance();

    // Without a cache, the bundle's copy.
    std::filesystem::remove(CachePath());
    QvTndrTestApp third;
    theApp = &third;
    third.AfterStep(13, [&] { third.GetOptions().networkTimeout = 600; });
    ASSERT_EQ(StartUp(third, {Gone()}), kQvOK);
    // "$PRODUCT" tells the bundle's copy apart, as the served list does not contain it.
    EXPECT_NE(std::string(third.GetReleaseDB().GetEULAText()).find("$PRODUCT"), std::string::npos);
    third.ExitInstance();
    // third is about to go out of scope, so theApp must name the fixture's application again.
    theApp = &app;
}

// Both options are given, and -localxml wins: no dispatch request is made, and the local list is
// not written to the cache either.
TEST_F(TandrelReleaseStartUpTest, CommandLineListSkipsTheServer)
{
    const std::string local = home / "local.cfg";
    ASSERT_TRUE(QvWriteTestFile(local, List("Local", "")));
    ASSERT_EQ(StartUp(app, {Server(), "-localxml=" + local}), kQvOK);
    EXPECT_EQ(Eula(), "Local");
    EXPECT_EQ(DispatchRequests(), 0u);
    EXPECT_FALSE(std::filesystem::exists(CachePath()));
    app.ExitInstance();
}

TEST_F(TandrelReleaseStartUpTest, EverySourceFailingShowsTheErrorBeforeTheTeardown)
{
    std::filesystem::remove(BuiltInListPath());
    gAlert.reset();
    gLogPath = LogPath();
    const QvAlertRunner before = QvSetAlertRunner(RecordingRunner);
    const QvResult result = StartUp(app, {Gone()});
    // The runner is put back before the first assertion that could leave the test, so later tests
    // do not inherit it.
    QvSetAlertRunner(before);
    EXPECT_LT(result, 0);
    ASSERT_TRUE(gAlert.has_value());
    EXPECT_EQ(gAlert->message, "Failed to load default configuration database.\n\nTry reinstalling Quorvel Tandrel.");
    // rfind from position 0 can match only at the very start, so this checks the prefix.
    EXPECT_EQ(gAlert->explanation.rfind("Reason: ", 0), 0u) << gAlert->explanation;
    EXPECT_TRUE(gAlert->logStillOpen);
    // The box is logged, then the teardown ends the log.
    const std::string log = QvReadTestFile(LogPath()).value_or("");
    const std::size_t box = log.find("Try reinstalling Quorvel Tandrel.");
    ASSERT_NE(box, std::string::npos) << log;
    // The search begins at the alert's text, so an ending logged before it would not count.
    EXPECT_NE(log.find("Tandrel ended.", box), std::string::npos) << log;
}

TEST_F(TandrelReleaseStartUpTest, DeclinedRecommendedUpdateGoesOn)
{
    Serve("recommended.cfg");
    ASSERT_EQ(StartUp(app, {Server()}), kQvOK);
    EXPECT_EQ(ui.offers, (std::vector<std::pair<u32, bool>>{{7, false}}));
    app.ExitInstance();
}

// Accepting makes StartUp return kQvErrCancelled with the teardown already done, as the log's last
// check shows; that is why ExitInstance is not called here.
TEST_F(TandrelReleaseStartUpTest, AcceptedUpdateEndsStartUp)
{
    Serve("recommended.cfg");
    ui.accept = true;
    EXPECT_EQ(StartUp(app, {Server()}), kQvErrCancelled);
    EXPECT_EQ(ui.offers, (std::vector<std::pair<u32, bool>>{{7, false}}));
    EXPECT_NE(QvReadTestFile(LogPath()).value_or("").find("Tandrel ended."), std::string::npos);
}

// accept stays false, so it is the required flag alone that ends start-up.
TEST_F(TandrelReleaseStartUpTest, RequiredUpdateEndsStartUpEvenWhenDeclined)
{
    Serve("required.cfg");
    EXPECT_EQ(StartUp(app, {Server()}), kQvErrCancelled);
    EXPECT_EQ(ui.offers, (std::vector<std::pair<u32, bool>>{{8, true}}));
    EXPECT_NE(QvReadTestFile(LogPath()).value_or("").find("Tandrel ended."), std::string::npos);
}

// The cached list holds a required update, and the database does report release 8 as newer, yet
// without the server's list no offer reaches the windows.
TEST_F(TandrelReleaseStartUpTest, NoConnectionNoOffer)
{
    std::filesystem::create_directories(DataFolder());
    ASSERT_TRUE(QvWriteTestFile(CachePath(), kRequired));
    ASSERT_EQ(StartUp(app, {Gone()}), kQvOK);
    EXPECT_EQ(app.GetReleaseDB().IsNewerTandrelAvailable(nullptr), 8u);
    EXPECT_TRUE(ui.offers.empty());
    app.ExitInstance();
}

TEST_F(TandrelReleaseStartUpTest, ConnectTimeOutIsTheNetworkTimeOutInSeconds)
{
    // Set for the same step as the fixture's hook, and its value is the one that counts: 7 seconds
    // become 7000 ms, not the fixture's 600000.
    app.AfterStep(13, [&] { app.GetOptions().networkTimeout = 7; });
    ASSERT_EQ(StartUp(app, {"-localxml=" + BuiltInListPath()}), kQvOK);
    ASSERT_NE(app.GetReleaseNetwork(), nullptr);
    EXPECT_EQ(app.GetReleaseNetwork()->GetConnectTimeoutMs(), 7000u);
    app.ExitInstance();
}

TEST_F(TandrelReleaseStartUpTest, FailedNetworkStartLeavesTheProgramOffline)
{
    std::filesystem::create_directories(DataFolder());
    ASSERT_TRUE(QvWriteTestFile(CachePath(), kRequired));
    // Has to exist before StartUp, or the warning would be logged with nothing to capture it.
    QvCaptureSink capture;
    app.FailNetworkInit(kQvErrOutOfMemory);
    ASSERT_EQ(StartUp(app, {Server()}), kQvOK);
    const std::vector<std::string> warnings = capture.LinesAtLevel(2);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Network init failed\n"), warnings.end());
    EXPECT_EQ(app.GetReleaseNetwork(), nullptr);
    // No request; the cache's list stands, and its required update is not offered.
    EXPECT_EQ(DispatchRequests(), 0u);
    EXPECT_EQ(app.GetReleaseDB().IsNewerTandrelAvailable(nullptr), 8u);
    EXPECT_TRUE(ui.offers.empty());
    app.ExitInstance();
}

}  // namespace
