// Launching applications: a bundle's program (fixtures in data/) or a plain
// executable runs detached, without arguments or inherited descriptors; bad
// bundles run nothing; the updater is found through the applications
// variable and beside a running bundle.
#include "QvBundle.h"
#include "QvSystemUtils.h"
#include "QvVersion.h"

#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"
#include "support/QvSystemChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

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

// What the fixture bundles' program wrote about its start.
struct Marker {
    pid_t pid = 0;
    pid_t session = 0;
    std::map<int, std::string> descriptors;  // number -> link target
    int argc = -1;
    std::vector<std::string> arguments;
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
        else if (what == "arg")
            marker.arguments.push_back(rest);
    }
    return marker;
}

std::optional<Marker> WaitForMarker(const std::string& path)
{
    if (!QvWaitUntil([&] { return fs::exists(path); }))
        return std::nullopt;
    return ReadMarker(path);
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
        // The hand-over's server options reach the updater as they stand.
        fs::remove(marker);
        const std::vector<std::string> options = {"-http=localhost:8443", "-tolvex=host with space:1"};
        ASSERT_TRUE(QvSystemUtils::LaunchTandrel(options));
        const std::optional<Marker> withOptions = WaitForMarker(marker);
        ASSERT_TRUE(withOptions);
        EXPECT_EQ(withOptions->arguments, options);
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

}  // namespace
