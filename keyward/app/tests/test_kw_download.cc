// The release list download from the dispatch stand-in: the query, the
// events of a slow body, the cache, the masked trace, a second start, a
// server that answers too late and a shut-down during a download.
#include "KwServerTest.h"
#include "QvTndrDevice.h"
#include "QvTndrReleaseDB.h"

#include <filesystem>

namespace {

// The result goes unescaped into the server's JSON configuration, so the data directory must not
// contain quotes or backslashes.
std::string Data(const char* name)
{
    return std::string(QV_KW_TEST_DATA_DIR) + "/" + name;
}

// One server is started for the whole suite and then shared, so its settings outlast a test, and
// so may its records. The tests watch a download from three sides: the event log, the requests the
// server recorded, and the files under the test's home, where a QvDL temporary file exists during
// the transfer and the cache file appears after a success.
class KwDownload : public KwServerTest {
public:
    static void SetUpTestSuite()
    {
        // A request for group Beta is answered with releases_basic.cfg, any other with
        // releases_other.cfg. The differing files let a test tell from the cache which list was
        // served.
        StartServer(R"({"lists": {"Beta": ")" + Data("releases_basic.cfg") + R"("}, "default_list": ")" +
                    Data("releases_other.cfg") + "\"}");
    }

protected:
    void TearDown() override
    {
        KwServerTest::TearDown();
        // Puts the dispatch settings back to neutral, or the slow body of one test would carry
        // over into the next. The pointer is null when the server did not start. The reply is
        // dropped, so a failed reset does not fail the test that just ran.
        if (server != nullptr)
            static_cast<void>(server->Control(R"({"cmd": "dispatch", "fault": "none", "delay": 0, "slow": 0})"));
    }
    std::string CachePath() const { return home.Home() + "/xdg-data/Quorvel/TandrelCore/default.cfg"; }
    // Counts by name prefix, so other files in the folder do not matter. With the error code
    // overload a folder that does not exist yet gives an empty iteration and a count of 0 instead
    // of an exception.
    size_t TemporaryFiles() const
    {
        const std::filesystem::path folder = home.Home() + "/xdg-cache/Quorvel/TemporaryItems";
        size_t count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            count += entry.path().filename().string().starts_with("QvDL") ? 1 : 0;
        return count;
    }
    std::vector<QvStandInRecord> DispatchRecords() const
    {
        std::vector<QvStandInRecord> found;
        for (const QvStandInRecord& r : server->Records())
            if (r.kind == "dispatch")
                found.push_back(r);
        return found;
    }
};

TEST_F(KwDownload, GroupListArrivesWithProgressAndReplacesTheCache)
{
    log.Clear();
    QvTC_Login("ann", kKwPassword, false);
    ASSERT_EQ(log.WaitFinal(kQvTC_EventLogin)->code, kQvOK);
    // Slowed after the login, so that the body arrives in pieces and more than one progress event
    // can be seen.
    ASSERT_TRUE(server->Control(R"({"cmd": "dispatch", "slow": 2})"));
    // Taken as a baseline because the server is shared. The check for before + 1 further down also
    // shows that the refused second start sent no request.
    const size_t before = DispatchRecords().size();
    log.Clear();
    ASSERT_EQ(QvTC_DownloadReleases("Beta", 0), kQvOK);
    EXPECT_EQ(QvTC_DownloadReleases("Beta", 0), 1);  // running: nothing more starts
    // Started and Progress are passed as codes that do not end the wait, so the event returned is
    // the one that closes the download.
    const std::optional<KwEvent> final = log.WaitFinal(kQvTC_EventReleaseDownload, {kQvTC_Started, kQvTC_Progress});
    ASSERT_TRUE(final);
    EXPECT_EQ(final->code, kQvOK);

    const std::vector<KwEvent> events = log.OfType(kQvTC_EventReleaseDownload);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().code, kQvTC_Started);
    u32 percent = 0, progress = 0;
    for (const KwEvent& e : events) {
        if (e.code != kQvTC_Progress)
            continue;
        // Percentages may repeat but must not fall. After the loop the variable holds the last one
        // reported, which has to be 100.
        EXPECT_GE(e.param, percent);
        percent = e.param;
        ++progress;
    }
    EXPECT_GE(progress, 2u);
    EXPECT_EQ(percent, 100u);
    EXPECT_EQ(log.OfType(kQvTC_EventReleasesLoaded).size(), 1u);

    const std::vector<QvStandInRecord> records = DispatchRecords();
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().listener, "tls");
    // The usid is Ann's because she logged in above. The trace checked at the end must show an
    // asterisk in its place and her id nowhere.
    EXPECT_EQ(records.back().query, std::string("appid=2097217543&group=Beta&lang=en_US&page=defs&usid=") + kKwAnnId);
    const std::optional<std::string> agent = records.back().Header("User-Agent");
    ASSERT_TRUE(agent);
    EXPECT_TRUE(agent->starts_with("Keyward/1.00 (")) << *agent;
    EXPECT_EQ(ReadAll(CachePath()), ReadAll(Data("releases_basic.cfg")));
    EXPECT_TRUE(QvTndrDevice::IsDeviceSupported(0x80004));
    EXPECT_EQ(TemporaryFiles(), 0u);

    const std::string traced = TracesAndFiles();
    EXPECT_NE(traced.find("&page=defs&usid=*\n"), std::string::npos);
    EXPECT_EQ(traced.find(kKwAnnId), std::string::npos);
}

TEST_F(KwDownload, ServerTooLateGivesTimeoutAndItsLateAnswerIsDropped)
{
    // 90 s of clock time before the answer: past the 60 s wait.
    ASSERT_TRUE(server->Control(R"({"cmd": "dispatch", "delay": 90, "times": 1})"));
    log.Clear();
    const QvStopwatch watch;
    // An empty group selects the default list.
    ASSERT_EQ(QvTC_DownloadReleases("", 0), kQvOK);
    const std::optional<KwEvent> final = log.WaitFinal(kQvTC_EventReleaseDownload, {kQvTC_Started, kQvTC_Progress});
    ASSERT_TRUE(final);
    EXPECT_EQ(final->code, kQvReleaseErrTimeout);
    EXPECT_GE(watch.ClockMs(), QvTndrReleaseDB::kDownloadWaitMs);
    // Counted right after the final event, so that any event caused by the late answer would show
    // as a difference.
    const size_t eventsAtTimeout = log.All().size();
    // The late answer arrives; its temporary file goes and nothing is loaded.
    ASSERT_TRUE(QvWaitUntil([&] { return TemporaryFiles() == 0; }));
    EXPECT_EQ(log.All().size(), eventsAtTimeout);
    EXPECT_FALSE(std::filesystem::exists(CachePath()));

    // The next download is its own.
    log.Clear();
    // The delay was set for one request, so this one is answered at once. Its success shows that
    // the timed-out download no longer blocks a start.
    ASSERT_EQ(QvTC_DownloadReleases("", 0), kQvOK);
    ASSERT_EQ(log.WaitFinal(kQvTC_EventReleaseDownload, {kQvTC_Started, kQvTC_Progress})->code, kQvOK);
    EXPECT_EQ(ReadAll(CachePath()), ReadAll(Data("releases_other.cfg")));
}

TEST_F(KwDownload, TerminateDuringADownloadEndsItFirst)
{
    // 30 s is well below the 60 s wait, so a timeout is not what ends this download.
    ASSERT_TRUE(server->Control(R"({"cmd": "dispatch", "delay": 30, "times": 1})"));
    log.Clear();
    ASSERT_EQ(QvTC_DownloadReleases("Beta", 0), kQvOK);
    // The temporary file shows that the download is really under way. Without this wait the
    // shut-down could come before there is anything to end.
    ASSERT_TRUE(QvWaitUntil([&] { return TemporaryFiles() == 1; }));
    ASSERT_EQ(QvTC_Terminate(), kQvOK);
    const std::optional<KwEvent> final = log.WaitFinal(kQvTC_EventReleaseDownload, {kQvTC_Started, kQvTC_Progress});
    ASSERT_TRUE(final);
    // Any failure code will do; what matters is that the download reports an end and not a
    // success.
    EXPECT_TRUE(QvFailed(final->code));
    // Checked without waiting, because the file must already be gone once the shut-down has
    // returned and the final event is in.
    EXPECT_EQ(TemporaryFiles(), 0u);
    EXPECT_FALSE(std::filesystem::exists(CachePath()));
}

}  // namespace
