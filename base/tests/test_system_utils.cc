#include "QvBundle.h"
#include "QvSystemUtils.h"
#include "QvVersion.h"
#include "system/QvSysInfo.h"

#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kData = QV_TEST_DATA_DIR;

std::string Text(const QvStringEx& text)
{
    return std::string(static_cast<const char*>(text), text.LengthBytes());
}

// The first line of a /proc file; empty when the process has gone meanwhile.
std::string ReadProcLine(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    char buffer[1024];
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer - 1);
    ::close(descriptor);
    return got > 0 ? std::string(buffer, size_t(got)) : std::string();
}

// Processes whose parent is this one. A started program must never be one,
// nor leave one behind.
std::vector<pid_t> ChildProcesses()
{
    std::vector<pid_t> children;
    const auto close = [](DIR* folder) { ::closedir(folder); };
    std::unique_ptr<DIR, decltype(close)> proc(::opendir("/proc"), close);
    if (!proc)
        return children;
    while (const dirent* entry = ::readdir(proc.get())) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string stat = ReadProcLine("/proc/" + std::string(entry->d_name) + "/stat");
        const size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == ::getpid())
            children.push_back(pid);
    }
    return children;
}

std::string RealPath(const std::string& path)
{
    std::error_code error;
    return fs::canonical(path, error).string();
}

void CopyTree(const std::string& from, const std::string& to)
{
    fs::create_directories(fs::path(to).parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
}

// An Info.plist holding the given dict entries.
std::string Plist(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "</dict>\n</plist>\n";
}

// What the fixture bundles' program wrote about its start.
struct Marker {
    pid_t pid = 0;
    pid_t session = 0;
    std::map<int, std::string> descriptors;  // number -> link target
    int argc = -1;
};

std::optional<Marker> ReadMarker(const std::string& path)
{
    const std::optional<std::string> text = QvReadTestFile(path);
    if (!text)
        return std::nullopt;
    Marker marker;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        const std::string what = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (what == "pid")
            marker.pid = std::atoi(rest.c_str());
        else if (what == "session")
            marker.session = std::atoi(rest.c_str());
        else if (what == "fd")
            marker.descriptors[std::atoi(rest.c_str())] = rest.substr(std::min(rest.find(' ') + 1, rest.size()));
        else if (what == "argc")
            marker.argc = std::atoi(rest.c_str());
    }
    return marker;
}

std::optional<Marker> WaitForMarker(const std::string& path)
{
    if (!QvWaitUntil([&] { return fs::exists(path); }))
        return std::nullopt;
    return ReadMarker(path);
}

// --- System version ------------------------------------------------------------------------------

TEST(SystemVersion, AnswersThirtyWithTheKernelsReleaseNumbers)
{
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    int expected[3] = {0, 0, 0};
    ASSERT_GE(std::sscanf(names.release, "%d.%d.%d", &expected[0], &expected[1], &expected[2]), 2);

    int major = -1;
    int minor = -1;
    int bugFix = -1;
    EXPECT_EQ(QvSystemUtils::GetOSVersion(&major, &minor, &bugFix), 30);
    EXPECT_EQ(major, expected[0]);
    EXPECT_EQ(minor, expected[1]);
    EXPECT_EQ(bugFix, expected[2]);
    EXPECT_EQ(QvSystemUtils::GetOSVersion(nullptr, nullptr, nullptr), 30);

    EXPECT_EQ(Text(QvSystemUtils::GetOSDescription()),
              std::string("Linux ") + names.release + " " + names.machine);
}

TEST(SystemVersion, ReadsTheLeadingNumbersOfAReleaseText)
{
    struct Case {
        const char* release;
        int major, minor, patch;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
        {"6.8", 6, 8, 0},
        {"4.19.0+", 4, 19, 0},
        {"6.10.0rc3", 6, 10, 0},
        {"3", 3, 0, 0},
        {"", 0, 0, 0},
        {"linux", 0, 0, 0},
        {"6..2", 6, 0, 0},
        {"99999999999.2.3", std::numeric_limits<int>::max(), 2, 3},
    };
    for (const Case& c : cases) {
        const qvsys::ReleaseNumbers numbers = qvsys::ParseKernelRelease(c.release);
        EXPECT_EQ(numbers.major, c.major) << c.release;
        EXPECT_EQ(numbers.minor, c.minor) << c.release;
        EXPECT_EQ(numbers.patch, c.patch) << c.release;
    }
}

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

TEST_F(OpenerTest, FailsWhenTheOpenerCannotStartOrFails)
{
    {
        QvScopedVariables missing("QUORVEL_URL_OPENER", scratch / "no-such-opener");
        EXPECT_FALSE(QvSystemUtils::OpenExternalHTML("https://www.quorvel.invalid/", false));
    }
    {
        fs::permissions(opener, fs::perms(0644));
        EXPECT_FALSE(QvSystemUtils::OpenExternalHTML("https://www.quorvel.invalid/", false));
        fs::permissions(opener, fs::perms(0755));
    }
    {
        // Real time, so the opener surely ends within the grace.
        QvScopedTimeScale realTime(1.0);
        QvScopedVariables failing("QV_TEST_OPENER_EXIT", "3");
        EXPECT_FALSE(QvSystemUtils::OpenExternalHTML("https://www.quorvel.invalid/", false));
        EXPECT_EQ(Records().size(), 1u);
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
    EXPECT_EQ(QvSystemUtils::OpenLocalFile(file.c_str()), kQvErrOpenRefused);
}

// --- Launching --------------------------------------------------------------------------------------

class LaunchTest : public QvClockScaleTest {
protected:
    // A fresh copy of the fixture bundle in its own folder below the scratch
    // folder.
    std::string CopyFakeBundle(const std::string& caseName)
    {
        const std::string bundle = scratch / (caseName + "/Fake.app");
        CopyTree(kData + "/Fake.app", bundle);
        return bundle;
    }

    QvTempFolder scratch;
    const std::string marker = scratch / "marker";
    QvScopedVariables markerVariable{"QV_TEST_MARKER", marker};
};

TEST_F(LaunchTest, RunsTheBundlesProgramDetachedWithoutArgumentsOrDescriptors)
{
    const std::string bundle = CopyFakeBundle("good");
    const std::string canaryPath = scratch / "canary";
    // Inheritable on purpose, below and above the numbers the launch uses.
    const int canary = ::open(canaryPath.c_str(), O_WRONLY | O_CREAT, 0600);
    const int highCanary = ::fcntl(canary, F_DUPFD, 200);
    ASSERT_GE(canary, 0);
    ASSERT_GE(highCanary, 200);

    const bool launched = QvSystemUtils::LaunchApplication(bundle.c_str());
    const std::vector<pid_t> children = ChildProcesses();
    ::close(canary);
    ::close(highCanary);
    ASSERT_TRUE(launched);
    EXPECT_EQ(children, std::vector<pid_t>());

    const std::optional<Marker> started = WaitForMarker(marker);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->argc, 0);
    EXPECT_EQ(started->session, started->pid);
    EXPECT_NE(started->session, ::getsid(0));
    EXPECT_EQ(started->descriptors.at(0), "/dev/null");
    EXPECT_EQ(started->descriptors.at(2), "/dev/null");
    for (const auto& [number, target] : started->descriptors)
        EXPECT_NE(target, canaryPath) << "descriptor " << number;
    errno = 0;
    EXPECT_EQ(::waitpid(started->pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(LaunchTest, RunsARegularExecutableFileItself)
{
    const std::string program = scratch / "program";
    fs::copy_file(kData + "/Fake.app/Contents/MacOS/fake-app", program);
    fs::permissions(program, fs::perms(0755));

    ASSERT_TRUE(QvSystemUtils::LaunchApplication(program.c_str()));
    const std::optional<Marker> started = WaitForMarker(marker);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->argc, 0);
    EXPECT_EQ(ChildProcesses(), std::vector<pid_t>());
}

TEST_F(LaunchTest, RefusesBadBundlesAndRunsNothingOutsideThem)
{
    const std::string program = kData + "/Fake.app/Contents/MacOS/fake-app";
    // Each case prepares its folder and answers the path to launch. Every
    // executable a case leaves behind would write the marker if it ran.
    struct Case {
        const char* name;
        std::function<std::string(const std::string& bundle, const std::string& folder)> prepare;
    };
    const auto withEntries = [](const std::string& entries) {
        return [entries](const std::string& bundle, const std::string&) {
            EXPECT_TRUE(QvWriteTestFile(bundle + "/Contents/Info.plist", Plist(entries)));
            return bundle;
        };
    };
    const auto withExecutable = [&](const std::string& value) {
        return withEntries("<key>CFBundleExecutable</key>" + value + "\n");
    };
    const auto copyProgram = [&](const std::string& to) {
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(program, to);
        fs::permissions(to, fs::perms(0755));
    };
    const Case cases[] = {
        {"no Info.plist",
         [](const std::string& bundle, const std::string&) {
             fs::remove(bundle + "/Contents/Info.plist");
             return bundle;
         }},
        {"damaged Info.plist",
         [](const std::string& bundle, const std::string&) {
             fs::copy_file(kData + "/plist/Damaged.plist", bundle + "/Contents/Info.plist",
                           fs::copy_options::overwrite_existing);
             return bundle;
         }},
        {"Info.plist of another shape",
         [](const std::string& bundle, const std::string&) {
             EXPECT_TRUE(QvWriteTestFile(bundle + "/Contents/Info.plist",
                                         "<plist><array><string>fake-app</string></array></plist>"));
             return bundle;
         }},
        {"no executable name", withEntries("<key>CFBundleName</key><string>fake-app</string>\n")},
        {"empty executable name", withExecutable("<string></string>")},
        {"executable name that is not a text", withExecutable("<integer>1</integer>")},
        {"executable name with a slash",
         [&](const std::string& bundle, const std::string& folder) {
             copyProgram(bundle + "/Contents/MacOS/sub/fake-app");
             return withExecutable("<string>sub/fake-app</string>")(bundle, folder);
         }},
        {"executable name leading out of the bundle",
         [&](const std::string& bundle, const std::string& folder) {
             copyProgram(folder + "/outside");
             return withExecutable("<string>../../../outside</string>")(bundle, folder);
         }},
        {"executable name holding two dots",
         [&](const std::string& bundle, const std::string& folder) {
             copyProgram(bundle + "/Contents/MacOS/fake..app");
             return withExecutable("<string>fake..app</string>")(bundle, folder);
         }},
        {"executable missing",
         [](const std::string& bundle, const std::string&) {
             fs::remove(bundle + "/Contents/MacOS/fake-app");
             return bundle;
         }},
        {"executable not executable",
         [](const std::string& bundle, const std::string&) {
             fs::permissions(bundle + "/Contents/MacOS/fake-app", fs::perms(0644));
             return bundle;
         }},
        {"executable is a folder",
         [](const std::string& bundle, const std::string&) {
             fs::remove(bundle + "/Contents/MacOS/fake-app");
             fs::create_directory(bundle + "/Contents/MacOS/fake-app");
             return bundle;
         }},
        {"executable links out of the bundle",
         [&](const std::string& bundle, const std::string& folder) {
             copyProgram(folder + "/outside");
             fs::remove(bundle + "/Contents/MacOS/fake-app");
             fs::create_symlink(folder + "/outside", bundle + "/Contents/MacOS/fake-app");
             return bundle;
         }},
        {"MacOS links out of the bundle",
         [&](const std::string& bundle, const std::string& folder) {
             copyProgram(folder + "/elsewhere/fake-app");
             fs::remove_all(bundle + "/Contents/MacOS");
             fs::create_directory_symlink(folder + "/elsewhere", bundle + "/Contents/MacOS");
             return bundle;
         }},
        {"installer package that is not executable",
         [](const std::string&, const std::string& folder) {
             EXPECT_TRUE(QvWriteTestFile(folder + "/Setup.pkg", "#!/bin/sh\ntouch \"$QV_TEST_MARKER\"\n"));
             return folder + "/Setup.pkg";
         }},
        {"nothing at the path", [](const std::string&, const std::string& folder) { return folder + "/None.app"; }},
        {"empty path", [](const std::string&, const std::string&) { return std::string(); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string folder = scratch / ("case" + std::to_string(index++));
        const std::string bundle = CopyFakeBundle(fs::path(folder).filename().string());
        EXPECT_FALSE(QvSystemUtils::LaunchApplication(c.prepare(bundle, folder).c_str())) << c.name;
    }
    EXPECT_EQ(ChildProcesses(), std::vector<pid_t>());

    // A good launch afterwards: once its marker is there, a program wrongly
    // started above would have had its time too.
    const std::string sentinel = scratch / "sentinel";
    QvScopedVariables sentinelMarker("QV_TEST_MARKER", sentinel);
    ASSERT_TRUE(QvSystemUtils::LaunchApplication(CopyFakeBundle("good").c_str()));
    ASSERT_TRUE(WaitForMarker(sentinel));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(LaunchTest, FindsTheUpdaterThroughTheApplicationsVariable)
{
    const std::string applications = scratch / "Applications";
    CopyTree(kData + "/Quorvel Tandrel.app", applications + "/Quorvel Tandrel.app");
    {
        QvScopedVariables folder("QUORVEL_APPLICATIONS_DIR", applications);
        ASSERT_TRUE(QvSystemUtils::LaunchTandrel(1, "ignored", 2));
        const std::optional<Marker> started = WaitForMarker(marker);
        ASSERT_TRUE(started);
        EXPECT_EQ(started->argc, 0);
    }
    const std::string empty = scratch / "NoApplications";
    QvScopedVariables folder("QUORVEL_APPLICATIONS_DIR", empty);
    EXPECT_FALSE(QvSystemUtils::LaunchTandrel(0, nullptr, 0));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_EQ(ChildProcesses(), std::vector<pid_t>());
}

// The helper, copied into a bundle of its own beside the updater's fixture,
// finds its bundle and starts the updater from the folder that holds it.
TEST_F(LaunchTest, ARunningBundleFindsItselfAndTheUpdaterBesideIt)
{
    const std::string applications = scratch / "lib/quorvel";
    const std::string probe = applications + "/Probe.app";
    fs::create_directories(probe + "/Contents/MacOS");
    fs::copy_file(QV_BUNDLEPROBE_PATH, probe + "/Contents/MacOS/qv_bundleprobe");
    ASSERT_TRUE(QvWriteTestFile(probe + "/Contents/Info.plist",
                                Plist("<key>CFBundleExecutable</key><string>qv_bundleprobe</string>\n"
                                      "<key>CFBundleName</key><string>Probe</string>\n"
                                      "<key>CFBundleShortVersionString</key><string>1.5</string>\n")));
    CopyTree(kData + "/Quorvel Tandrel.app", applications + "/Quorvel Tandrel.app");

    QvChildProcess helper;
    ASSERT_TRUE(helper.Start(probe + "/Contents/MacOS/qv_bundleprobe", {},
                             {"QUORVEL_APPLICATIONS_DIR=", "QV_TEST_MARKER=" + marker}));
    QvVersion version;
    version.SetVersionNum(1, 5, 0, 0, 0);
    char versionLine[32];
    std::snprintf(versionLine, sizeof versionLine, "version 0x%08x", version.GetVersion());
    const std::string expected[] = {"path " + RealPath(probe), "name Probe", versionLine, "tandrel 1"};
    for (const std::string& line : expected)
        EXPECT_EQ(helper.ReadLine(60'000).value_or("(no line)"), line);
    EXPECT_TRUE(WaitForMarker(marker));
}

// --- Bundle information --------------------------------------------------------------------------------

class BundleInfoTest : public ::testing::Test {
protected:
    // A bundle whose Info.plist holds text.
    std::unique_ptr<QvBundle> BundleWith(const std::string& text)
    {
        const std::string folder = scratch / ("Case" + std::to_string(count++) + ".app");
        fs::create_directories(folder + "/Contents");
        EXPECT_TRUE(QvWriteTestFile(folder + "/Contents/Info.plist", text));
        return QvBundle::Open(folder.c_str());
    }

    std::unique_ptr<QvBundle> BundleWithFixture(const char* name)
    {
        return BundleWith(QvReadTestFile(kData + "/plist/" + name).value_or(""));
    }

    QvTempFolder scratch;
    int count = 0;
};

TEST_F(BundleInfoTest, ReadsTheValuesOfAnInfoList)
{
    const std::unique_ptr<QvBundle> bundle = BundleWithFixture("Good.plist");
    ASSERT_TRUE(bundle);
    const std::pair<int, const char*> texts[] = {
        {0, "Quorvel Keyward"},
        {1, "\xC2\xA9 2009 Quorvel. All rights reserved."},
        {2, "Quorvel"},
        {3, "invalid.quorvel.keyward"},
        {4, ""},
        {-1, ""},
    };
    for (const auto& [kind, text] : texts)
        EXPECT_EQ(Text(QvSystemUtils::GetModuleInfoString(bundle.get(), kind)), text) << kind;
    EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(bundle.get(), 0), 4117u);
    EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(bundle.get(), 1), QvFourCC("QvKw"));
    EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(bundle.get(), 2), 0u);
    QvVersion version;
    version.SetVersionNum(2, 1, 0, 0, 'b');
    EXPECT_EQ(QvSystemUtils::GetModuleVersion(bundle.get()), version.GetVersion());
}

TEST_F(BundleInfoTest, ADamagedOrMissingListGivesTheDefaults)
{
    std::unique_ptr<QvBundle> bundles[] = {
        BundleWithFixture("Damaged.plist"),
        BundleWith(""),
        BundleWith("<plist><dict><key>CFBundleName</key></dict></plist>"),
        QvBundle::Open(scratch.Path().c_str()),  // no Contents/Info.plist at all
    };
    for (const std::unique_ptr<QvBundle>& bundle : bundles) {
        ASSERT_TRUE(bundle);
        EXPECT_FALSE(bundle->GetInfo().IsValid());
        for (int kind = 0; kind < 4; ++kind)
            EXPECT_EQ(Text(QvSystemUtils::GetModuleInfoString(bundle.get(), kind)), "");
        EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(bundle.get(), 0), 0u);
        EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(bundle.get(), 1), QvFourCC("QUOR"));
        EXPECT_EQ(QvSystemUtils::GetModuleVersion(bundle.get()), 0u);
    }
    EXPECT_EQ(Text(QvSystemUtils::GetModuleInfoString(nullptr, 0)), "");
    EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(nullptr, 1), 0u);
    EXPECT_EQ(QvSystemUtils::GetModuleVersion(nullptr), 0u);
}

TEST_F(BundleInfoTest, KeepsOnlyTheListsOfTheExpectedShape)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"<plist><dict/></plist>", true},
        {"<plist version=\"1.0\"><dict><key>a</key><string>b</string><key>c</key><true/></dict></plist>", true},
        {"<plist><dict><key>a</key><dict><key>b</key><string>c</string></dict></dict></plist>", true},
        {"<dict><key>a</key><string>b</string></dict>", false},
        {"<plist/>", false},
        {"<plist><array/></plist>", false},
        {"<plist><dict/><dict/></plist>", false},
        {"<plist><dict><key>a</key></dict></plist>", false},
        {"<plist><dict><string>b</string><key>a</key></dict></plist>", false},
        {"<plist><dict><key>a<b/></key><string>b</string></dict></plist>", false},
        {"<plist><dict><key>a</key><string>b</string></dict>", false},
        {"plain text", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvBundleInfo::Parse(c.text, std::strlen(c.text)).IsValid(), c.valid) << c.text;
}

TEST_F(BundleInfoTest, ValuesOfOtherKindsGiveTheDefaults)
{
    struct Case {
        std::string entries;
        int kind;  // of GetModuleInfoInt
        u32 expected;
    };
    const Case numbers[] = {
        {"<key>QvAppID</key><integer>4294967295</integer>", 0, 0xFFFFFFFFu},
        {"<key>QvAppID</key><integer> 17 </integer>", 0, 17},
        {"<key>QvAppID</key><integer>4294967296</integer>", 0, 0},
        {"<key>QvAppID</key><integer>-1</integer>", 0, 0},
        {"<key>QvAppID</key><integer>12x</integer>", 0, 0},
        {"<key>QvAppID</key><integer>99999999999999999999</integer>", 0, 0},
        {"<key>QvAppID</key><string>4117</string>", 0, 0},
        {"<key>QvAppID</key><integer>5</integer><key>QvAppID</key><integer>6</integer>", 0, 5},
        {"<key>CFBundleSignature</key><string>Q !~</string>", 1, QvFourCC("Q !~")},
        {"<key>CFBundleSignature</key><string>Qv</string>", 1, QvFourCC("QUOR")},
        {"<key>CFBundleSignature</key><string>QvKwX</string>", 1, QvFourCC("QUOR")},
        {"<key>CFBundleSignature</key><string>Qv\xC3\xA9</string>", 1, QvFourCC("QUOR")},
        {"<key>CFBundleSignature</key><integer>1234</integer>", 1, QvFourCC("QUOR")},
    };
    for (const Case& c : numbers) {
        const std::unique_ptr<QvBundle> bundle = BundleWith(Plist(c.entries));
        ASSERT_TRUE(bundle);
        EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(bundle.get(), c.kind), c.expected) << c.entries;
    }

    const std::pair<std::string, const char*> names[] = {
        {"<key>CFBundleName</key><integer>5</integer>", ""},
        {"<key>CFBundleName</key><true/>", ""},
        {"<key>CFBundleName</key><array><string>a</string></array>", ""},
        {"<key>CFBundleName</key><string>First</string><key>CFBundleName</key><string>Second</string>", "First"},
    };
    for (const auto& [entries, expected] : names) {
        const std::unique_ptr<QvBundle> bundle = BundleWith(Plist(entries));
        EXPECT_EQ(Text(QvSystemUtils::GetModuleInfoString(bundle.get(), 0)), expected) << entries;
    }

    QvVersion version390;
    version390.SetVersionNum(3, 9, 0, 0, 0);
    const std::string longest = "3.90-" + std::string(250, 'x');  // 255 bytes
    QvVersion versionOfLongest;
    versionOfLongest.SetVersionNum(longest.c_str());
    ASSERT_NE(versionOfLongest.GetVersion(), 0u);
    const std::pair<std::string, u32> versions[] = {
        {"<string>3.90</string>", version390.GetVersion()},
        {"<string>" + longest + "</string>", versionOfLongest.GetVersion()},
        {"<string>" + longest + "x</string>", 0},
        {"<string>3.90\xC3\xA9</string>", 0},
        {"<integer>3</integer>", 0},
    };
    for (const auto& [value, expected] : versions) {
        const std::unique_ptr<QvBundle> bundle = BundleWith(Plist("<key>CFBundleShortVersionString</key>" + value));
        EXPECT_EQ(QvSystemUtils::GetModuleVersion(bundle.get()), expected) << value;
    }
}

TEST_F(BundleInfoTest, ModulePaths)
{
    EXPECT_EQ(QvBundle::Main(), nullptr);  // the test program is not in a bundle
    EXPECT_EQ(Text(QvSystemUtils::GetModulePath(nullptr)), "");

    const std::string folder = scratch / "Some.app";
    fs::create_directory(folder);
    const std::unique_ptr<QvBundle> bundle = QvBundle::Open((folder + "//").c_str());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(Text(QvSystemUtils::GetModulePath(bundle.get())), folder);

    std::string deep = scratch.Path();
    while (deep.size() <= 1023)
        deep += "/" + std::string(200, 'f');
    fs::create_directories(deep);
    const std::unique_ptr<QvBundle> deepBundle = QvBundle::Open(deep.c_str());
    ASSERT_TRUE(deepBundle);
    EXPECT_EQ(Text(QvSystemUtils::GetModulePath(deepBundle.get())), "");

    EXPECT_EQ(QvBundle::Open((scratch / "missing.app").c_str()), nullptr);
    ASSERT_TRUE(QvWriteTestFile(scratch / "File.app", ""));
    EXPECT_EQ(QvBundle::Open((scratch / "File.app").c_str()), nullptr);
}

TEST(BundleOfExecutable, IsTheAppFolderThreeLevelsUp)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/q/lib/quorvel/Quorvel Tandrel.app/Contents/MacOS/Quorvel Tandrel", "/opt/q/lib/quorvel/Quorvel Tandrel.app"},
        {"/X.app/Contents/MacOS/x", "/X.app"},
        {"/opt/q/bin/tandrel", ""},
        {"/opt/q/Tandrel/Contents/MacOS/x", ""},
        {"/opt/q/.app/Contents/MacOS/x", ""},
        {"/opt/q/T.app/Contents/MacOS/", ""},
        {"/opt/q/T.app/Contents/Resources/x", ""},
        {"/opt/q/T.app/MacOS/x", ""},
        {"", ""},
    };
    for (const auto& [executable, folder] : cases)
        EXPECT_EQ(QvBundle::FolderOfExecutable(executable), folder) << executable;
}

// --- Device names ---------------------------------------------------------------------------------------

u32 gAskedDeviceId = 0;

const char* RecordingNames(u32 deviceId)
{
    gAskedDeviceId = deviceId;
    switch (deviceId) {
    case 0x8000A:
        return "VX-10";
    case 0x80000001:
        return "Host";
    case 0xFFFFFFFF:
        return "(unknown)";
    default:
        return "Model";
    }
}

class DeviceNameTest : public ::testing::Test {
protected:
    ~DeviceNameTest() override { QvSystemUtils::SetDeviceNameProvider(nullptr); }
};

TEST_F(DeviceNameTest, DefaultNames)
{
    const std::tuple<u16, int, const char*> rows[] = {
        {0xFFFE, 1, "Computer"},
        {0x4150, 0, "Quorvel Unknown Quorvel Device"},
        {0x4141, 1, "Unknown Quorvel Device"},
        {0x1234, 0, "Unknown Quorvel Device"},
        {0x5036, 1, ""},
        {0xFFFE, 2, ""},
    };
    for (const auto& [product, form, name] : rows) {
        EXPECT_EQ(Text(QvSystemUtils::GetAudioMIDIUSBName(product, eQv_DEVNAME_SELECT(form))), name)
            << std::hex << product << " form " << form;
    }
}

TEST_F(DeviceNameTest, NamesFromTheInstalledLookup)
{
    QvSystemUtils::SetDeviceNameProvider(RecordingNames);
    struct Row {
        u16 product;
        int form;
        const char* name;
        u32 asked;  // 0: the lookup is not asked
    };
    const Row rows[] = {
        {0x4150, 0, "Quorvel VX-10", 0x8000A},
        {0x4150, 1, "Quorvel VX-10", 0x8000A},
        {0x4150, 3, "VX-10", 0x8000A},
        {0x4150, 2, "", 0},
        {0x4155, 1, "Quorvel Model", 0x8000E},
        {0x4154, 1, "(unknown)", 0xFFFFFFFF},
        {0x4141, 0, "Model", 0x80002},
        {0x4146, 1, "Model", 0xFFFFFFF0},
        {0x4241, 1, "Model", 0x210001},
        {0x5062, 1, "Model", 0x200003},
        {0x5167, 1, "Model", 0x170005},
        {0x415B, 1, "(unknown)", 0xFFFFFFFF},
        {0x5746, 1, "Model", 0x19001A},
        {0xFFFE, 0, "Host", 0x80000001},
        {0x0000, 0, "(unknown)", 0xFFFFFFFF},
        {0x5036, 0, "", 0},
    };
    for (const Row& row : rows) {
        gAskedDeviceId = 0;
        EXPECT_EQ(Text(QvSystemUtils::GetAudioMIDIUSBName(row.product, eQv_DEVNAME_SELECT(row.form))), row.name)
            << std::hex << row.product << " form " << row.form;
        EXPECT_EQ(gAskedDeviceId, row.asked) << std::hex << row.product;
    }
    QvSystemUtils::SetDeviceNameProvider(nullptr);
    EXPECT_EQ(Text(QvSystemUtils::GetAudioMIDIUSBName(0xFFFE, eQv_DEVNAME_MIDI)), "Computer");
}

// --- Float tables ------------------------------------------------------------------------------------------

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FloatTables, InterpolateTable)
{
    const float rising[] = {0, 10, 20};
    const float curve[] = {0, 0.441f, 0.664f, 0.887f, 0.887f, 1, 1, 1, 1};
    struct Case {
        const float* table;
        u32 count;
        float position;
        float expected;
    };
    const Case cases[] = {
        {rising, 3, 0.5f, 10},
        {rising, 3, 1.0f, 20},
        {rising, 3, 2.0f, 20},
        {rising, 3, 0.0f, 0},
        {rising, 3, 0.25f, 5},
        {rising, 3, 0.75f, 15},
        {rising, 3, -0.25f, -5},  // x in (-1, 0) truncates to 0 and extends the first step
        {rising, 3, -0.5f, 0},
        {rising, 3, -1e30f, 0},
        {rising, 3, 1e30f, 20},
        {rising, 3, std::numeric_limits<float>::max(), 20},
        {rising, 3, kInf, 20},
        {rising, 3, -kInf, 0},
        {rising, 3, kNaN, 0},
        {curve, 9, 0.0625f, 0.2205f},
        {curve, 9, 0.5f, 0.887f},
        {rising, 1, 0.7f, 0},
        {curve + 1, 1, kNaN, 0.441f},
        {rising, 0, 0.5f, 0},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(InterpolateTable(c.position, c.table, c.count), c.expected)
            << "position " << c.position << " count " << c.count;
}

TEST(FloatTables, FindTablePosition)
{
    const float rising[] = {0, 10, 20};
    const float falling[] = {20, 10, 0};
    const float flat[] = {5, 5, 5};
    const float decibels[] = {-120, -30.5f, -24, -18.5f, -14, -10.5f, -8, -6.5f, -6};
    struct Case {
        const float* table;
        u32 count;
        float value;
        float expected;
    };
    const Case cases[] = {
        {rising, 3, 15, 0.75f},   {falling, 3, 15, 0.25f},  {rising, 3, 5, 0.25f},    {rising, 3, 10, 0.5f},
        {falling, 3, 10, 0.5f},   {rising, 3, 0, 0},        {rising, 3, -5, 0},       {rising, 3, 20, 1},
        {rising, 3, 25, 1},       {falling, 3, 20, 0},      {falling, 3, 25, 0},      {falling, 3, 0, 1},
        {falling, 3, -5, 1},      {rising, 3, kInf, 1},     {rising, 3, -kInf, 0},    {falling, 3, kInf, 0},
        {falling, 3, -kInf, 1},   {rising, 3, kNaN, 0},     {falling, 3, kNaN, 0},    {flat, 3, 5, 0},
        {flat, 3, 6, 1},          {decibels, 9, -24, 0.25f}, {decibels, 9, -7, 0.8333333f},
        {rising, 1, 5, 0},        {rising, 0, 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(FindTablePosition(c.table, c.count, c.value), c.expected)
            << "value " << c.value << " count " << c.count << " first " << (c.count > 0 ? c.table[0] : 0);
}

TEST(FloatTables, RaisedCosineWindowKeepsItsCoefficients)
{
    float samples[] = {1, 1, 1, 1};
    QvSystemUtils::ApplyRaisedCosineWindow(samples, 4);
    const float expected[] = {0.10f, 0.56f, 1.02f, 0.56f};
    for (size_t i = 0; i < std::size(samples); ++i)
        EXPECT_NEAR(samples[i], expected[i], 1e-6) << i;
    QvSystemUtils::ApplyRaisedCosineWindow(samples, 0);
    EXPECT_NEAR(samples[0], 0.10f, 1e-6);
}

}  // namespace
