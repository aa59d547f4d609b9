// The updater's folders, preferences file and daily log, through a start-up
// and exit of the application with the fixture bundle.
#include "QvCaptureSink.h"
#include "QvClock.h"
#include "QvScopedFaults.h"
#include "QvSystemUtils.h"
#include "QvTndrLogFiles.h"

#include "support/QvTndrAppTest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The cast picks the const char* conversion, so the checks below compare whole contents as
// std::string rather than pointers.
std::string Text(const QvStringEx& s)
{
    return static_cast<const char*>(s);
}

class TandrelFilesTest : public QvTndrAppTest {
protected:
    // Starts with the bundle's release list named on the command line, so
    // that the log holds no server's answer.
    void StartAndExit(QvTndrTestApp& application)
    {
        // The assertion returns only from this helper, so after a failed start ExitInstance is
        // skipped while the calling test goes on.
        ASSERT_EQ(StartUp(application, {"-localxml=" + BuiltInListPath()}), kQvOK);
        application.ExitInstance();
    }

    // Collected as a set, so the order in which the directory is listed does not matter and one
    // extra name makes a comparison fail.
    std::set<std::string> DataFolderNames() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(DataFolder()))
            names.insert(entry.path().filename());
        return names;
    }
    std::string DamagedPath() const { return PrefsPath() + ".damaged"; }
};

TEST_F(TandrelFilesTest, DataPathsAreMadeAndEndWithSeparator)
{
    ASSERT_EQ(StartUp(app), kQvOK);
    EXPECT_EQ(Text(app.GetDataPath(TandrelApp::kDataFolder)), DataFolder());
    EXPECT_EQ(Text(app.GetDataFolder()), DataFolder());
    EXPECT_TRUE(fs::is_directory(DataFolder()));
    // The closing slash belongs to the expected value, because the path is compared as a whole
    // string.
    const std::string tones = home / "Documents/Quorvel/Tones/Quorvel Tandrel/";
    EXPECT_EQ(Text(app.GetTonesFolder()), tones);
    EXPECT_TRUE(fs::is_directory(tones));
}

TEST_F(TandrelFilesTest, DataFolderThatCannotBeMadeFallsBackToTheBundleResources)
{
    fs::create_directories(home / "xdg-data");
    // A plain file now holds the name of a parent folder, so nothing can be created below it,
    // whatever rights the user has.
    ASSERT_TRUE(QvWriteTestFile(home / "xdg-data/Quorvel", "a file where the folder should be"));
    ASSERT_EQ(StartUp(app), kQvOK);
    EXPECT_EQ(Text(app.GetDataFolder()), BundlePath() + "/Contents/Resources/");
    // The log and later the preferences go there.
    EXPECT_TRUE(fs::exists(BundlePath() + "/Contents/Resources/" + kLogName));
}

// One preferences file and what a start-up must make of it. The timeout is checked twice, in the
// options after the start and in the file written at exit.
struct PrefsCase {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    bool loadFails;                   // and the file, when there is one, is kept aside
    u32 timeout;
    // True only where a file that loads holds previous_run; the same element under a rejected root
    // counts for nothing.
    bool agreement;
};

std::string PrefsText(const std::string& main, const char* root = "tandrel")
{
    return std::string("<?xml version=\"1.0\"?>\n<") + root + "><main>" + main + "</main></" + root + ">\n";
}

// A "tandrel" root with elements depth deep below it.
std::string Nested(int depth)
{
    // Every tag is closed, so the text is well-formed and only its depth can make it fail: depth 2
    // gives <tandrel><a><a></a></a></tandrel>.
    std::string text = "<tandrel>";
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text + "</tandrel>";
}

TEST_F(TandrelFilesTest, PreferencesLoadAsTheFileSays)
{
    // A load failure and a bad value are separate outcomes. Timeouts of 1 and 9999 are taken as
    // they stand, while 0, 10000, abc and a missing element each give 60 without a warning and
    // without a kept copy. A first run warns too, but has no file to keep.
    const PrefsCase cases[] = {
        {"first run", std::nullopt, true, 60, false},
        {"valid", PrefsText("<previous_run/><inet_timeout>120</inet_timeout>"), false, 120, true},
        {"root in other case", PrefsText("<previous_run/><inet_timeout>120</inet_timeout>", "Tandrel"), true, 60,
         false},
        {"not XML", std::string("<tandrel><main>"), true, 60, false},
        {"nested deeper than the parser goes", Nested(300), true, 60, false},
        {"over 16 MiB", std::string("<tandrel/>"), true, 60, false},
        {"timeout 0", PrefsText("<inet_timeout>0</inet_timeout>"), false, 60, false},
        {"timeout 1", PrefsText("<inet_timeout>1</inet_timeout>"), false, 1, false},
        {"timeout 9999", PrefsText("<inet_timeout>9999</inet_timeout>"), false, 9999, false},
        {"timeout 10000", PrefsText("<inet_timeout>10000</inet_timeout>"), false, 60, false},
        {"timeout abc", PrefsText("<inet_timeout>abc</inet_timeout>"), false, 60, false},
        {"timeout missing", PrefsText(""), false, 60, false},
    };
    for (const PrefsCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(DataFolder());
        // The exit of the case before has written a preferences file and may have left a kept
        // copy; either would falsify this case. Removing a path that does not exist is not an
        // error here.
        fs::remove(PrefsPath());
        fs::remove(DamagedPath());
        if (c.file) {
            ASSERT_TRUE(QvWriteTestFile(PrefsPath(), *c.file));
        }
        // Extends the small valid text with zero bytes to 16777217, one byte over 16 MiB. The case
        // is recognised by its name, so renaming it in the table would leave the file small and
        // loadable.
        if (std::string(c.name) == "over 16 MiB")
            fs::resize_file(PrefsPath(), (16 << 20) + 1);
        // Read after the resize and before the start, because start-up may move the file aside and
        // exit writes a new one in its place.
        const std::optional<std::string> original = QvReadTestFile(PrefsPath());
        QvTndrTestApp run;
        theApp = &run;
        // Must exist before StartUp, as the warnings about the file are traced while the
        // application starts.
        QvCaptureSink capture;
        ASSERT_EQ(StartUp(run), kQvOK);
        EXPECT_EQ(run.GetOptions().networkTimeout, c.timeout);
        EXPECT_EQ(run.IsAgreementAccepted(), c.agreement);
        const auto warnings = capture.LinesAtLevel(2);
        const bool traced = std::count(warnings.begin(), warnings.end(), "Failed to load local account database.\n");
        EXPECT_EQ(traced, c.loadFails);
        // Both conditions are needed: without a file the load fails as well, yet no kept copy may
        // appear.
        const bool keptAside = c.loadFails && c.file.has_value();
        EXPECT_EQ(fs::exists(DamagedPath()), keptAside);
        if (keptAside) {
            EXPECT_EQ(QvReadTestFile(DamagedPath()), original);
            const std::string line = "The preferences file could not be read and was kept as " + DamagedPath() +
                                     "; the defaults are used.\n";
            EXPECT_EQ(std::count(warnings.begin(), warnings.end(), line), 1);
        }
        run.ExitInstance();
        // Whatever was read, the next file is the updater's own.
        const auto saved = QvReadTestFile(PrefsPath());
        ASSERT_TRUE(saved);
        EXPECT_NE(saved->find("<tandrel>"), std::string::npos);
        // A replaced value is saved as its replacement: a file that said 10000 says 60 after this
        // run.
        EXPECT_NE(saved->find("<inet_timeout>" + std::to_string(c.timeout) + "</inet_timeout>"), std::string::npos);
    }
    // The last run was destroyed with its loop pass, so the global pointer goes back to the
    // fixture's own application.
    theApp = &app;
}

TEST_F(TandrelFilesTest, SavedPreferencesHoldExactlyTheTree)
{
    ASSERT_EQ(StartUp(app), kQvOK);
    // Differs from the default of 60, so the expected text can only come from the value set here.
    app.GetOptions().networkTimeout = 75;
    app.SetAgreementAccepted();
    app.GetPrefsSection("registration");
    app.ExitInstance();
    // The writer indents by three spaces and writes '-' as a character reference.
    std::string runPath;
    // Builds the path as the writer puts it out, so a-b becomes a&#x2D;b. Only the dash is
    // converted, so the bundle path must hold no other character that the writer escapes.
    for (char c : BundlePath())
        runPath += c == '-' ? std::string("&#x2D;") : std::string(1, c);
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<tandrel>\n"
                                 "   <main>\n"
                                 "      <last_run_path>" +
                                 runPath +
                                 "</last_run_path>\n"
                                 "      <previous_run/>\n"
                                 "      <inet_timeout>75</inet_timeout>\n"
                                 "   </main>\n"
                                 "   <registration>\n"
                                 "      <last_user name=\"\"/>\n"
                                 "   </registration>\n"
                                 "</tandrel>\n";
    EXPECT_EQ(QvReadTestFile(PrefsPath()), expected);
    EXPECT_EQ(DataFolderNames(), (std::set<std::string>{"tandrel.prefs", kLogName})) << "no temporary file left";
}

TEST_F(TandrelFilesTest, FailedSaveKeepsTheOldFileWhole)
{
    fs::create_directories(DataFolder());
    const std::string old = PrefsText("<previous_run/><inet_timeout>120</inet_timeout>");
    ASSERT_TRUE(QvWriteTestFile(PrefsPath(), old));
    ASSERT_EQ(StartUp(app), kQvOK);
    // Moves the value away from the stored 120, so a save that got through would change the file.
    app.GetOptions().networkTimeout = 30;
    QvCaptureSink capture;
    {
        // Each write reaching the hook fails with ENOSPC until the inner block ends. The checks
        // come before ExitInstance, which saves again with writing restored.
        QvScopedFaults diskFull({.beforeWrite = [](int, std::size_t, std::int64_t) { return ENOSPC; }});
        app.SavePrefs();
    }
    EXPECT_EQ(QvReadTestFile(PrefsPath()), old);
    // The failed save must be reported once, not once for each write tried.
    EXPECT_EQ(capture.LinesAtLevel(2).size(), 1u);
    EXPECT_EQ(DataFolderNames(), (std::set<std::string>{"tandrel.prefs", kLogName})) << "no temporary file left";
    app.ExitInstance();
}

TEST_F(TandrelFilesTest, LogHasBannerLinesAndTrailerAndTwoRunsShareTheDay)
{
    StartAndExit(app);
    QvTndrTestApp second;
    // The global pointer follows whichever application is running and returns to the fixture's
    // before second goes out of scope.
    theApp = &second;
    StartAndExit(second);
    theApp = &app;

    const std::string dashes(47, '-');
    // The clock is pinned, so both runs carry the same start time and one banner text serves for
    // both.
    const std::string banner = dashes + "\n- Tandrel started: Fri Mar 15 12:00:00 2024\n" + dashes +
                               "\nQuorvel Tandrel\n1.00\nTest rights notice\nQuorvel\n";
    const std::string trailer = "Tandrel ended.\n" + std::string(43, '~') + "\n\n\n\n";
    // These two lines depend on the machine, so they are taken from the same calls instead of
    // being spelled out.
    const std::string lines = banner + Text(QvSystemUtils::GetOSDescription()) + "\n" +
                              Text(app.GetHTTPUserAgentString()) + "\n";
    // The list, then the Tolvex session that start-up makes with the network.
    const std::string list = "Loading local XML\nCreating Tolvex system with timeout of: 60\n"
                             "Initializing tolvex: tolvexs://tolvex.quorvel.invalid/tolvex/\n";
    // Only the first run found no preferences file.
    EXPECT_EQ(QvReadTestFile(LogPath()),
              lines + "Failed to load local account database.\n" + list + trailer + lines + list + trailer);
}

TEST_F(TandrelFilesTest, LinesFromManyThreadsArriveWhole)
{
    ASSERT_EQ(StartUp(app), kQvOK);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // Each line has its own text and length: the filler is one letter per thread, a to
                // d, repeated 100 to 299 times. A line that was cut or mixed with another
                // therefore matches none of the expected ones.
                const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                         std::string(100 + i, char('a' + t)) + "\n";
                _Trace(line.c_str(), 1);
            }
        });
    }
    // All writers must be done before ExitInstance ends the log.
    for (std::thread& thread : threads)
        thread.join();
    app.ExitInstance();

    std::istringstream log(*QvReadTestFile(LogPath()));
    std::set<std::string> seen;
    for (std::string line; std::getline(log, line);) {
        // Banner and trailer lines are passed over. getline drops the line end, which is put back
        // to match the traced text.
        if (line.rfind("thread ", 0) == 0)
            seen.insert(line + "\n");
    }
    // 4 threads with 200 lines each must leave 800 different lines; two lines run together would
    // count as one.
    ASSERT_EQ(seen.size(), size_t(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                     std::string(100 + i, char('a' + t)) + "\n";
            EXPECT_TRUE(seen.count(line)) << line;
        }
    }
}

struct OldLogCase {
    const char* name;
    enum Kind { kFile, kFolder, kLink } kind;
    // Negative values set the clock before the pinned noon.
    i64 secondsAfterPinned;  // the clock when the removal runs
    bool removed;
};

TEST_F(TandrelFilesTest, OldLogRemovalTakesOnlyOldLogsByTheirWholeName)
{
    // Local midnight of 2024-03-05 (TZ=UTC) plus ten days is 2024-03-15 00:00:00,
    // twelve hours before the pinned time.
    constexpr i64 kTenDaysOldAtMidnight = -12 * 3600;
    // Age is counted from the date in the name, since each file is written just before the
    // removal. At exactly ten days a log stays and one second later it goes. Month and day may
    // lack their leading zero, but extra digits, another prefix, other letter case or anything
    // after .log keeps the file.
    const OldLogCase cases[] = {
        {"Tandrel-03-15-2024.log", OldLogCase::kFile, 0, false},
        {"Tandrel-03-05-2024.log", OldLogCase::kFile, kTenDaysOldAtMidnight, false},
        {"Tandrel-03-05-2024.log", OldLogCase::kFile, kTenDaysOldAtMidnight + 1, true},
        {"Tandrel-03-04-2024.log", OldLogCase::kFile, 0, true},
        {"Tandrel-3-4-2024.log", OldLogCase::kFile, 0, true},
        {"Tandrel-03-04-2024.txt", OldLogCase::kFile, 0, false},
        {"Tandrel-03-04-2024.lo", OldLogCase::kFile, 0, false},
        {"Keyward-03-04-2024.log", OldLogCase::kFile, 0, false},
        {"tandrel-03-04-2024.log", OldLogCase::kFile, 0, false},
        {"Tandrel-03-04-2024.log.bak", OldLogCase::kFile, 0, false},
        {"Tandrel-03-04-2024.logs", OldLogCase::kFile, 0, false},
        {"Tandrel-003-04-2024.log", OldLogCase::kFile, 0, false},
        {"Tandrel-03-04-02024.log", OldLogCase::kFile, 0, false},
        {"Tandrel-03-04-2024.log", OldLogCase::kFolder, 0, false},
        {"Tandrel-03-04-2024.log", OldLogCase::kLink, 0, true},
    };
    const std::string folder = home / "logs/";
    // Lies outside the log folder, so that clearing the folder between cases does not touch it.
    const std::string target = home / "kept-target";
    for (const OldLogCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind) + " at " +
                     std::to_string(c.secondsAfterPinned));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string path = folder + c.name;
        switch (c.kind) {
        case OldLogCase::kFile: ASSERT_TRUE(QvWriteTestFile(path, "old")); break;
        case OldLogCase::kFolder: fs::create_directory(path); break;
        case OldLogCase::kLink:
            ASSERT_TRUE(QvWriteTestFile(target, "target"));
            fs::create_symlink(target, path);
            break;
        }
        QvTndrLogFiles::RemoveOldLogs(folder.c_str(), kPinnedTime + c.secondsAfterPinned);
        // symlink_status looks at the link itself; following it would find the target, which still
        // exists after the link is gone.
        EXPECT_EQ(!fs::exists(fs::symlink_status(path)), c.removed);
        if (c.kind == OldLogCase::kLink) {
            EXPECT_EQ(QvReadTestFile(target), "target");
        }
    }
}

}  // namespace
