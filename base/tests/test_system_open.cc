// Opening web addresses and local files through the opener, run as copies of
// a recording opener from data/ that note each argument vector they get.
#include "QvSystemUtils.h"

#include "QvClockScale.h"
#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"
#include "support/QvSystemChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// --- Opening addresses and files -------------------------------------------------------------------

// Runs the suite's openers as copies of the recording opener in a scratch
// folder; each start leaves one "<pid>.args" file in the record folder.
class OpenerTest : public QvClockScaleTest {
protected:
    OpenerTest()
    {
        fs::create_directory(recordFolder);
        fs::copy_file(kData + "/record-opener", opener);
        fs::permissions(opener, fs::perms(0755));
    }

    // The argument vectors of every opener started so far, sorted.
    std::vector<std::vector<std::string>> Records() const
    {
        std::vector<std::vector<std::string>> records;
        for (const auto& entry : fs::directory_iterator(recordFolder)) {
            if (entry.path().extension() != ".args")
                continue;
            const std::string text = QvReadTestFile(entry.path()).value_or("");
            std::vector<std::string> arguments;
            for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
                arguments.push_back(text.substr(start, end - start));
            records.push_back(arguments);
        }
        std::sort(records.begin(), records.end());
        return records;
    }

    bool WaitForRecords(size_t count) const
    {
        return QvWaitUntil([&] { return Records().size() >= count; });
    }

    QvTempFolder scratch;
    const std::string recordFolder = scratch / "records";
    const std::string opener = scratch / "record-opener";
    QvScopedVariables openerVariable{"QUORVEL_URL_OPENER", opener};
    QvScopedVariables recordVariable{"QV_TEST_RECORD_DIR", recordFolder};
    QvScopedVariables exitVariable{"QV_TEST_OPENER_EXIT", std::nullopt};
    QvScopedVariables holdVariable{"QV_TEST_OPENER_HOLD", std::nullopt};
};

TEST_F(OpenerTest, PassesExactlyTheWebAddressesAsOneArgumentEach)
{
    const std::string accepted[] = {
        "http://www.quorvel.invalid/",
        "https://tolvex.quorvel.invalid/support?id=12&esn=3",
        "HTTPS://WWW.QUORVEL.INVALID",
        "hTtP://user:secret@host.invalid:8080/p#part",
        "http://[::1]:8080/x",
        "http://127.0.0.1/",
        "https://www.quorvel.invalid/a;b$(touch%20owned)'q'\"d\"`id`|&<>\\",
        "https://\xE4\xBE\x8B.invalid/\xE3\x83\x91",
    };
    const std::string refused[] = {
        "",
        "www.quorvel.invalid",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "ftp://host.invalid/",
        "quorvel://open",
        "-http://host.invalid/",
        "--help",
        "http:host.invalid",
        "http//host.invalid",
        "httpx://host.invalid",
        "http://",
        "http:///path",
        "http://:80/",
        "http://user@/x",
        "http://[]/",
        "http://?q",
        " http://host.invalid/",
        "http://host.invalid/with space",
        "http://host.invalid/\ttab",
        "http://host.invalid/\n",
        "http://host.invalid/\x01",
        "http://host.invalid/\x7F",
    };
    for (const std::string& url : refused)
        EXPECT_FALSE(QvSystemUtils::OpenExternalHTML(url.c_str(), true)) << url;
    for (const std::string& url : accepted)
        EXPECT_TRUE(QvSystemUtils::OpenExternalHTML(url.c_str(), false)) << url;

    ASSERT_TRUE(WaitForRecords(std::size(accepted)));
    std::vector<std::vector<std::string>> expected;
    for (const std::string& url : accepted)
        expected.push_back({url});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Records(), expected);
    EXPECT_FALSE(fs::exists("owned"));
    EXPECT_EQ(ChildProcesses(), std::vector<pid_t>());
}

TEST_F(OpenerTest, UsesXdgOpenFromThePathWhenNoOpenerIsNamed)
{
    const std::string bin = scratch / "bin";
    fs::create_directory(bin);
    fs::copy_file(opener, bin + "/xdg-open");
    QvScopedVariables noOpener("QUORVEL_URL_OPENER", std::nullopt);
    QvScopedVariables path("PATH", "relative-folder::" + bin + ":/usr/bin:/bin");

    EXPECT_TRUE(QvSystemUtils::OpenExternalHTML("https://www.quorvel.invalid/", false));
    ASSERT_TRUE(WaitForRecords(1));
    EXPECT_EQ(Records(), (std::vector<std::vector<std::string>>{{"https://www.quorvel.invalid/"}}));
}

// Each failure answers its own reason: no opener (none found, or one that
// may not run), one that fails, an address that is no web address.
TEST_F(OpenerTest, FailsWhenTheOpenerCannotStartOrFails)
{
    const char* address = "https://www.quorvel.invalid/";
    {
        QvScopedVariables missing("QUORVEL_URL_OPENER", scratch / "no-such-opener");
        EXPECT_FALSE(QvSystemUtils::OpenExternalHTML(address, false));
        EXPECT_EQ(QvSystemUtils::OpenWebAddress(address), kQvErrOpenerMissing);
        EXPECT_EQ(QvSystemUtils::OpenWebAddress("file:///etc/passwd"), kQvErrFailure);
    }
    {
        // An opener that may not run is no program to start.
        fs::permissions(opener, fs::perms(0644));
        EXPECT_FALSE(QvSystemUtils::OpenExternalHTML(address, false));
        EXPECT_EQ(QvSystemUtils::OpenWebAddress(address), kQvErrOpenerMissing);
        fs::permissions(opener, fs::perms(0755));
    }
    {
        // Real time, so the opener surely ends within the grace.
        QvScopedTimeScale realTime(1.0);
        QvScopedVariables failing("QV_TEST_OPENER_EXIT", "3");
        EXPECT_FALSE(QvSystemUtils::OpenExternalHTML(address, false));
        EXPECT_EQ(QvSystemUtils::OpenWebAddress(address), kQvErrOpenRefused);
        EXPECT_EQ(Records().size(), 2u);
    }
    EXPECT_EQ(ChildProcesses(), std::vector<pid_t>());
}

TEST_F(OpenerTest, AnOpenerStillRunningAfterTheGraceCountsAsOpened)
{
    const std::string release = scratch / "release";
    QvScopedVariables hold("QV_TEST_OPENER_HOLD", release);

    const QvStopwatch stopwatch;
    EXPECT_TRUE(QvSystemUtils::OpenExternalHTML("https://www.quorvel.invalid/", false));
    EXPECT_GE(stopwatch.ClockMs(), 2000u);
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(ChildProcesses(), std::vector<pid_t>());

    ASSERT_TRUE(QvWriteTestFile(release, ""));
    ASSERT_TRUE(WaitForRecords(1));
    EXPECT_EQ(Records(), (std::vector<std::vector<std::string>>{{"https://www.quorvel.invalid/"}}));
}

TEST_F(OpenerTest, OpensLocalFilesAndFolders)
{
    const std::string file = scratch / "log file.log";
    ASSERT_TRUE(QvWriteTestFile(file, "line\n"));
    struct Case {
        std::string path;
        QvResult expected;
    };
    const Case cases[] = {
        {file, kQvOK},
        {scratch.Path(), kQvOK},
        {scratch / "missing.log", kQvErrOpenMissing},
        {file + "/below-a-file", kQvErrOpenMissing},
        {"relative.log", kQvErrFailure},
        {"", kQvErrFailure},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvSystemUtils::OpenLocalFile(c.path.c_str()), c.expected) << c.path;

    ASSERT_TRUE(WaitForRecords(2));
    EXPECT_EQ(Records(), (std::vector<std::vector<std::string>>{{scratch.Path()}, {file}}));

    QvScopedTimeScale realTime(1.0);
    QvScopedVariables failing("QV_TEST_OPENER_EXIT", "1");
    EXPECT_EQ(QvSystemUtils::OpenLocalFile(file.c_str()), kQvErrOpenRefused);
    QvScopedVariables missing("QUORVEL_URL_OPENER", scratch / "no-such-opener");
    EXPECT_EQ(QvSystemUtils::OpenLocalFile(file.c_str()), kQvErrOpenerMissing);
}

}  // namespace
