// The release list fetched from the origin stand-in's dispatch page over
// HTTPS: the list that loads and becomes the cache, every failure with and
// without the fallback, a server that stays silent past the wait bound, the
// chain of fallbacks and a cache that cannot be replaced.
#include "IQvFile.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvFakeReleaseHost.h"
#include "QvKnownHardware.h"
#include "QvNetCodes.h"
#include "QvNetwork.h"
#include "QvScopedFaults.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"
#include "QvTndrReleaseDB.h"
#include "QvTrace.h"
#include "QvWaitUntil.h"
#include "QvXMLParser.h"
#include "QvTlsOrigin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kCerts = QV_TEST_CERTS_DIR;

// The list holds one hardware entry, its id printed as 0x and eight upper-case hex digits: 0x80005
// becomes "0x00080005". Those ten characters and the terminator fit in id.
std::string ListWithEula(const std::string& eula, u32 device)
{
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", device);
    return "<?xml version=\"1.0\"?>\n<tandrel><eula>" + eula + "</eula><hardwaredef_list><hardwaredef midi_id=\"" +
           id + "\"><hw_os_list><hw_os name=\"macOS Mojave\"/></hw_os_list></hardwaredef></hardwaredef_list></tandrel>\n";
}

// Each list carries its own EULA text, so Eula() alone tells a test which of the four copies the
// database has loaded.
const std::string kServed = ListWithEula("Served", 0x80005);
const std::string kCached = ListWithEula("Cached", 0x80006);
const std::string kPrevious = ListWithEula("Previous", 0x80007);
const std::string kBuiltIn = ListWithEula("Built in", 0x80008);

// A good list with white space inside its root up to one byte past the
// list bound.
std::string PastTheBound(const std::string& list)
{
    std::string padded = list;
    // The count is unsigned, so the list passed in must not already be longer than the bound plus
    // one. A list of 200 bytes gets the bound minus 199 spaces.
    const std::size_t pad = QvTndrReleaseDB::kLargestListBytes + 1 - padded.size();
    // Spaces in front of the closing root tag leave the list well formed, so its size is the one
    // thing that can get it refused.
    padded.insert(padded.rfind("</tandrel>"), std::string(pad, ' '));
    return padded;
}

class QvNoCookieApp : public IQvNetworkClientApp {
public:
    QvStringEx GetHTTPUserAgentString() override { return "User-Agent: release-fetch-test"; }
    void SetHTTPSessionCookie(const QvStringEx&, const QvStringEx&, const QvStringEx&) override {}
    void HTTPProxyAuthRequest(const QvStringEx&) override {}
};

// The suite shares one origin server and its folder of lists, while each test has its own home
// folder, network, host and database. SetUp puts a different list in each place a load can draw
// on: the origin serves kServed, the cache file holds kCached, the built-in path holds kBuiltIn,
// and the database already has kPrevious loaded. A test then breaks some of these sources and
// reads Eula() to see which one won.
class ReleaseFetchTest : public QvClockScaleTest {
public:
    static void SetUpTestSuite()
    {
        QvSetConsoleTrace(false);
        lists = new QvTempFolder;
        // The malformed list opens two elements and closes neither, so parsing it has to fail.
        for (const auto& [name, text] : {std::pair{"good.cfg", kServed}, {"malformed.cfg", std::string("<tandrel><eula>")}})
            ASSERT_TRUE(QvWriteTestFile(*lists / name, text));
        const std::string settings = R"({"default_list": ")" + *lists / "good.cfg" + "\"}";
        origin = QvStartTlsOrigin(kCerts, {"--dispatch", settings});
    }
    static void TearDownTestSuite()
    {
        // The origin goes first because its settings name a file inside the lists folder.
        delete origin;
        origin = nullptr;
        delete lists;
        lists = nullptr;
    }

protected:
    void SetUp() override
    {
        QvClockScaleTest::SetUp();
        // A failed assertion in SetUpTestSuite leaves origin null, and everything below needs it.
        ASSERT_NE(origin, nullptr);
        // The origin outlives each test, so whatever fault, delay or list the previous test set is
        // put back here.
        Dispatch(R"("fault": "none", "delay": 0, "times": 0, "default_list": ")" + *lists / "good.cfg" + "\"");
        network = QvNetwork::Create();
        ASSERT_NE(network, nullptr);
        network->SetProxy("", 0, false);
        // A TLS handshake with the Python stand-in can take long on a loaded machine.
        network->SetHandshakeTimeoutMs(10 * QvNetwork::kDefaultHandshakeTimeoutMs);
        ASSERT_EQ(network->Init(&app), kQvOK);
        std::filesystem::create_directories(dataFolder);
        host.network = network;
        host.cacheFolder = dataFolder + "/";
        host.builtInPath = home / "builtin.cfg";
        // A bound far above a loaded machine's handshake: only the silent
        // server's test shortens it.
        host.timeoutSeconds = 300;
        ASSERT_TRUE(QvWriteTestFile(CachePath(), kCached));
        ASSERT_TRUE(QvWriteTestFile(host.builtInPath, kBuiltIn));
        ASSERT_TRUE(QvWriteTestFile(home / "previous.cfg", kPrevious));
        db.SetHost(&host);
        ASSERT_EQ(db.Init(("localhost:" + std::to_string(origin->TlsPort())).c_str()), kQvOK);
        // With a list already loaded, a failed fetch can be seen to leave it in use.
        ASSERT_EQ(db.LoadLocalXML((home / "previous.cfg").c_str()), kQvOK);
        // The origin's records pile up over the whole suite; DispatchRecords() starts from this
        // count so that a test sees its own requests only.
        recordsBefore = origin->Records().size();
    }

    void TearDown() override
    {
        // The network was given a pointer to app, so it is ended here, while the fixture's members
        // still exist.
        EndNetwork();
        QvClockScaleTest::TearDown();
    }

    void EndNetwork()
    {
        // A test may have ended the network itself; TearDown's second call then does nothing.
        if (network == nullptr)
            return;
        EXPECT_EQ(network->UnInit(), kQvOK);
        QvNetwork::Release(network);
        network = nullptr;
        // The host must not keep a pointer to the released object. The NoNetwork case also relies
        // on this null to reach kQvTndrErrNoNetwork.
        host.network = nullptr;
    }

    // The settings are JSON members without their braces, which are added here around the command.
    // Members that a call leaves out are not sent, so a test names only what it changes from
    // SetUp's values.
    static void Dispatch(const std::string& settings)
    {
        const std::optional<std::string> answer = origin->Control(R"({"cmd": "dispatch", )" + settings + "}");
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
    }

    std::vector<QvStandInRecord> DispatchRecords() const
    {
        std::vector<QvStandInRecord> records;
        const std::vector<QvStandInRecord> all = origin->Records();
        for (std::size_t i = recordsBefore; i < all.size(); ++i)
            if (all[i].kind == "dispatch")
                records.push_back(all[i]);
        return records;
    }

    std::string CachePath() const { return dataFolder + "/default.cfg"; }
    std::string Eula() const { return static_cast<const char*>(db.GetEULAText()); }
    std::string TempFolder() const { return home / "xdg-cache/Quorvel/TemporaryItems"; }
    // The entries of a folder other than the cache file.
    static std::vector<std::string> Entries(const std::string& folder, const std::string& except = "")
    {
        std::vector<std::string> names;
        std::error_code error;
        // With the error code overload a folder that does not exist yields no entries instead of
        // throwing, so a missing folder counts as empty. Whole paths are compared with except;
        // left at its default it drops nothing, which is why callers expect default.cfg in the
        // result.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().string() != except)
                names.push_back(entry.path().filename().string());
        return names;
    }
    // The text has to lie within one captured entry. An entry can hold several log lines, and a
    // "\n" at the end of the text pins where a line stops.
    bool Traced(const std::string& text) const
    {
        for (const QvCaptureSink::Line& line : traces.Lines())
            if (line.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    static inline QvStandInServer* origin = nullptr;
    static inline QvTempFolder* lists = nullptr;
    // Members are initialized in the order declared, so home has to stay above dataFolder, whose
    // path is taken from it.
    QvTempHome home{QvTempHome::Xdg::kSet};
    const std::string dataFolder = home / "data";
    QvNoCookieApp app;
    QvNetwork* network = nullptr;
    QvFakeReleaseHost host;
    QvTndrReleaseDB db;
    QvCaptureSink traces;
    std::size_t recordsBefore = 0;
};

TEST_F(ReleaseFetchTest, AGoodListLoadsAndBecomesTheCache)
{
    host.userId = "S3cret-User";
    // Known hardware ids are kept outside the database, and SetUp has already loaded a list naming
    // 0x80007. Without clearing them the count of one below would not speak for the served list
    // alone.
    ClearKnownHardwareIDs();
    ASSERT_GE(db.UpdateFromServer(nullptr, 0, true), 0);
    EXPECT_EQ(Eula(), "Served");
    EXPECT_TRUE(db.IsServerListLoaded());
    EXPECT_EQ(GetKnownHardwareIDCount(), 1u);
    EXPECT_TRUE(IsKnownHardwareID(0x80005));
    EXPECT_EQ(QvReadTestFile(CachePath()), kServed);
    // Only the cache file may be left: a temporary copy beside it would show up here.
    EXPECT_EQ(Entries(dataFolder), std::vector<std::string>{"default.cfg"});
    EXPECT_TRUE(Entries(TempFolder()).empty());

    const std::vector<QvStandInRecord> records = DispatchRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].listener, "tls");
    // The keys come in alphabetical order, and the device is 4294967295 because no device list has
    // been built yet.
    EXPECT_EQ(records[0].query, "appid=2097217542&deviceid=4294967295&lang=en_US&page=releases&usid=S3cret-User");
    EXPECT_TRUE(Traced("Downloading config file: https://localhost:"));
    // The origin received the real user id, but the log must show an asterisk in its place.
    EXPECT_TRUE(Traced("&page=releases&usid=*\n"));
    EXPECT_FALSE(Traced("S3cret-User"));
}

TEST_F(ReleaseFetchTest, GroupGoesAsOneEscapedValue)
{
    // Sent unescaped, this group would end at the ampersand and add a usid pair of its own. The
    // origin must decode the whole text as the group and find no such pair in the raw query.
    ASSERT_GE(db.UpdateFromServer("a&usid=x", 0, false), 0);
    const std::vector<QvStandInRecord> records = DispatchRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].group, "a&usid=x");
    EXPECT_EQ(records[0].query.find("&usid="), std::string::npos);
}

struct FailureCase {
    const char* name;
    const char* settings;  // the dispatch switch; null: no network object
    const char* list;      // the list served, when not the good one
    QvResult result;       // 0: any failure
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c)
{
    return out << c.name;
}

// WrongRoot and Malformed expect the same code, since a well-formed document with another root is
// refused just like a broken one. Malformed needs no fault from the origin, only a different list.
// CutShort is held only to a negative result.
const FailureCase kFailures[] = {
    {"NoNetwork", nullptr, nullptr, kQvTndrErrNoNetwork},
    {"NotFound", R"("fault": "status", "status": 404)", nullptr, kQvNetErrHttpNotFound},
    {"WrongRoot", R"("fault": "wrong-root")", nullptr, kQvErrXMLNotWellFormed},
    {"Malformed", R"("fault": "none")", "malformed.cfg", kQvErrXMLNotWellFormed},
    {"CutShort", R"("fault": "cut")", nullptr, 0},
};

// Each failure is combined with fallback off and on, so the five situations make ten tests.
class ReleaseFetchFailureTest : public ReleaseFetchTest,
                                public testing::WithParamInterface<std::tuple<FailureCase, bool>> {};

TEST_P(ReleaseFetchFailureTest, KeepsTheCacheAndFallsBackOnlyWhenAllowed)
{
    const auto& [c, fallback] = GetParam();
    if (c.settings == nullptr)
        EndNetwork();
    else
        Dispatch(std::string(c.settings) + (c.list != nullptr ? R"(, "default_list": ")" + *lists / c.list + "\"" : ""));
    const QvResult result = db.UpdateFromServer(nullptr, 0, fallback);
    // With fallback allowed the result is that of loading the cache, so the download's own error
    // code is not visible here and c.result is left unchecked.
    if (fallback) {
        EXPECT_GE(result, 0);
        EXPECT_EQ(Eula(), "Cached");
    } else if (c.result != 0) {
        EXPECT_EQ(result, c.result);
    } else {
        EXPECT_LT(result, 0);
    }
    if (!fallback) {
        EXPECT_EQ(Eula(), "Previous");
    }
    // A list loaded from the cache does not count as the server's, so the flag stays false in both
    // variants.
    EXPECT_FALSE(db.IsServerListLoaded());
    EXPECT_EQ(QvReadTestFile(CachePath()), kCached);
    EXPECT_EQ(Entries(dataFolder), std::vector<std::string>{"default.cfg"});
    // The temporary file may go a little after UpdateFromServer returns, hence the wait instead of
    // a single look.
    EXPECT_TRUE(QvWaitUntil([&] { return Entries(TempFolder()).empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Situations, ReleaseFetchFailureTest, testing::Combine(testing::ValuesIn(kFailures), testing::Bool()),
                         [](const auto& info) {
                             // Gives names such as NotFoundWithFallback.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "WithFallback" : "WithoutFallback");
                         });

TEST_F(ReleaseFetchTest, SilentServerGivesUpAfterTheBoundAndTheLateListIsDropped)
{
    // The bound is 3 s of clock time, a few tens of real milliseconds; the
    // stand-in's delays are real seconds.
    host.timeoutSeconds = 1;
    // One real second is far longer than the scaled wait, so the fetch gives up first and the
    // whole list arrives afterwards. The delay applies to one request only.
    Dispatch(R"("delay": 1, "times": 1)");
    QvStopwatch watch;
    EXPECT_EQ(db.UpdateFromServer(nullptr, 0, false), kQvTndrErrListTimeout);
    EXPECT_GE(watch.ClockMs(), 3000u);
    EXPECT_EQ(Eula(), "Previous");
    // Waiting until the origin has recorded the first request makes sure that it used up its
    // single delay before the next Dispatch changes the settings.
    ASSERT_TRUE(QvWaitUntil([&] { return DispatchRecords().size() == 1; }));

    // The second fetch is answered well after the first download's late
    // whole list arrives, and it must wait for its own answer.
    host.timeoutSeconds = 300;
    Dispatch(R"("fault": "status", "status": 404, "delay": 3, "times": 1)");
    const QvStopwatch second;
    EXPECT_EQ(db.UpdateFromServer(nullptr, 0, false), kQvNetErrHttpNotFound);
    // The margin of 100 ms under the 3 s delay allows for timing differences. The first list is
    // due about one second after its request, so a fetch that took it for its own answer would end
    // much too early.
    EXPECT_GE(second.RealMs(), 2900.0);

    const std::vector<QvStandInRecord> records = DispatchRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].faults, std::vector<std::string>{"delay"});
    // Both requests must have met exactly the faults meant for them, or the timings above would
    // prove nothing.
    EXPECT_EQ(records[1].faults, (std::vector<std::string>{"delay", "status"}));
    // The late list is neither loaded nor kept, and its temporary file goes.
    EXPECT_EQ(Eula(), "Previous");
    EXPECT_FALSE(db.IsServerListLoaded());
    EXPECT_EQ(QvReadTestFile(CachePath()), kCached);
    EXPECT_EQ(Entries(dataFolder), std::vector<std::string>{"default.cfg"});
    EXPECT_TRUE(QvWaitUntil([&] { return Entries(TempFolder()).empty(); }));
}

TEST_F(ReleaseFetchTest, EndingTheNetworkEndsAnAbandonedDownload)
{
    host.timeoutSeconds = 1;
    Dispatch(R"("fault": "silent", "times": 1)");
    // The cache stands in for the list that never came.
    EXPECT_GE(db.UpdateFromServer(nullptr, 0, true), 0);
    EXPECT_EQ(Eula(), "Cached");
    EXPECT_TRUE(Traced("Loading local config file: "));
    // From this count on, ending the network must not log a failure for the download that was
    // already given up.
    const std::size_t lines = traces.Lines().size();
    EndNetwork();
    EXPECT_EQ(traces.Lines().size(), lines);
    // No wait here: once UnInit has returned, the abandoned download must have removed its
    // temporary file.
    EXPECT_TRUE(Entries(TempFolder()).empty());
    EXPECT_EQ(Eula(), "Cached");
    EXPECT_EQ(QvReadTestFile(CachePath()), kCached);
}

TEST_F(ReleaseFetchTest, DamagedCacheFallsBackToTheBuiltInCopy)
{
    // The server's answer and the cache both fail, the cache because its text stops inside an
    // element, so only the third copy is left.
    ASSERT_TRUE(QvWriteTestFile(CachePath(), "<tandrel><eula>cut"));
    Dispatch(R"("fault": "status", "status": 500)");
    ASSERT_GE(db.UpdateFromServer(nullptr, 0, true), 0);
    EXPECT_EQ(Eula(), "Built in");
}

TEST_F(ReleaseFetchTest, WithoutAnyCopyTheLastLoadsResultStands)
{
    ASSERT_TRUE(QvWriteTestFile(CachePath(), "<tandrel><eula>cut"));
    host.builtInPath = home / "missing-bundle/default.cfg";
    EndNetwork();
    // A second database loads the same missing path to learn which error it gives. The test can
    // then demand that very code from the fallback chain without naming it.
    QvTndrReleaseDB other;
    const QvResult missing = other.LoadXML(host.builtInPath.c_str());
    ASSERT_LT(missing, 0);
    EXPECT_EQ(db.UpdateFromServer(nullptr, 0, true), missing);
    EXPECT_EQ(Eula(), "Previous");
    EXPECT_TRUE(Traced("Loading local config file: " + CachePath() + "\n"));
    bool traced = false;
    // Text and level must match on the same entry and the text must match in full, which Traced()
    // does not check.
    for (const QvCaptureSink::Line& line : traces.Lines())
        traced = traced || (line.text == "XML Load failed!\n" && line.level == 2);
    EXPECT_TRUE(traced);
}

TEST_F(ReleaseFetchTest, CachePastTheBoundIsRefusedForTheBuiltInCopy)
{
    // The padded cache would parse if it were read, so reaching the built-in list shows that the
    // size check refused it.
    ASSERT_TRUE(QvWriteTestFile(CachePath(), PastTheBound(kCached)));
    Dispatch(R"("fault": "status", "status": 500)");
    ASSERT_GE(db.UpdateFromServer(nullptr, 0, true), 0);
    EXPECT_EQ(Eula(), "Built in");
    EXPECT_TRUE(Traced("The local config file could not be loaded: (Code 80004015) Buffer too large.\n"));
}

// The value a hook returns is the errno its operation is to fail with; zero, as in
// FailRenameOntoCache, lets the operation go ahead.
int DiskFull(int, std::size_t, std::int64_t)
{
    return ENOSPC;
}

struct UnwrittenCase {
    const char* name;
    bool blockTemporaryFolder;  // else every write fails
    const char* downloadLine;   // what the log says of the download
};

std::ostream& operator<<(std::ostream& out, const UnwrittenCase& c)
{
    return out << c.name;
}

class ReleaseFetchUnwrittenTest : public ReleaseFetchTest, public testing::WithParamInterface<UnwrittenCase> {};

// With the cache damaged too, the log says why neither the server's list nor
// the cache is in use before the built-in list loads.
TEST_P(ReleaseFetchUnwrittenTest, LogSaysWhyTheBuiltInListIsUsed)
{
    const UnwrittenCase& c = GetParam();
    ASSERT_TRUE(QvWriteTestFile(CachePath(), "<tandrel><eula>cut"));
    if (c.blockTemporaryFolder) {
        // A plain file takes the folder's place, so no temporary file can be created in it. Any
        // existing folder is removed first, and the parent is created because writing the file
        // needs it.
        std::filesystem::remove_all(TempFolder());
        std::filesystem::create_directories(std::filesystem::path(TempFolder()).parent_path());
        ASSERT_TRUE(QvWriteTestFile(TempFolder(), "a file where the folder should be"));
    }
    QvResult result = kQvOK;
    {
        // The scope ends the faults before the checks. The damaged cache is written above it,
        // because DiskFull would make that write fail too.
        QvScopedFaults faults({.beforeWrite = c.blockTemporaryFolder ? nullptr : DiskFull});
        result = db.UpdateFromServer(nullptr, 0, true);
    }
    ASSERT_GE(result, 0);
    EXPECT_EQ(Eula(), "Built in");
    EXPECT_TRUE(Traced(c.downloadLine));
    const std::string why = "The local config file could not be loaded: (Code 80001019) Unrecognized file type.\n";
    // Both messages are searched for as one text, so they must be adjacent and in this order
    // within a single entry.
    EXPECT_TRUE(Traced(why + "Loading built-in config file: " + host.builtInPath + "\n"));
}

// Each line stops at "(Code ", which pins the stage that failed but not the error number.
const UnwrittenCase kUnwritten[] = {
    {"NoTemporaryFile", true, "XML download could not start: (Code "},
    {"DiskFull", false, "XML download failed!(Code "},
};

INSTANTIATE_TEST_SUITE_P(Situations, ReleaseFetchUnwrittenTest, testing::ValuesIn(kUnwritten),
                         [](const auto& info) { return std::string(info.param.name); });

// The rename hook is a plain function and cannot capture the test's path, so the path reaches it
// through this variable.
std::string gCacheTarget;

int FailRenameOntoCache(const char*, const char* to)
{
    // Only a rename onto the cache file fails; one to another path goes through.
    return gCacheTarget == to ? EIO : 0;
}

TEST_F(ReleaseFetchTest, CacheThatCannotBeReplacedStaysWhole)
{
    gCacheTarget = CachePath();
    QvScopedFaults faults({.beforeRename = FailRenameOntoCache});
    // Failing to store the cache does not fail the fetch: the served list is in use, the old cache
    // stays whole, and neither folder keeps a leftover.
    ASSERT_GE(db.UpdateFromServer(nullptr, 0, false), 0);
    EXPECT_EQ(Eula(), "Served");
    EXPECT_EQ(QvReadTestFile(CachePath()), kCached);
    EXPECT_EQ(Entries(dataFolder), std::vector<std::string>{"default.cfg"});
    EXPECT_TRUE(Entries(TempFolder()).empty());
}

}  // namespace
