// The second program's shell without a window: its command line, the texts
// of its message boxes, the log's banner, what each event makes it do, and
// its queue under floods and nested drains.
#include "KxShellFakes.h"
#include "QvBoundedThread.h"
#include "QvKxAppShell.h"
#include "QvKxCommandLine.h"
#include "QvKxLogFile.h"
#include "QvSystemUtils.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Goes through c_str, so a text would end at an embedded zero byte; other bytes, such as the 0xff
// in the group case, pass through.
QvArray<QvStringEx> Arguments(const std::vector<std::string>& texts)
{
    QvArray<QvStringEx> arguments(8, 8);
    for (const std::string& text : texts)
        arguments.Append(QvStringEx(text.c_str()));
    return arguments;
}

// Options match in any case after one dash or slash, and need the exact name and an equals sign:
// -groupx=1, --http=x and a bare -http change nothing. The host given first in a URL is kept with
// its port, while scheme and path are dropped.
TEST(KxCommandLineTest, OptionsAndHostsAreCutAsTheProgramReadsThem)
{
    // The flags record which hosts were given, 4 for http and 8 for tolvex; the group sets none.
    // An empty value still counts as given, so -tolvex= clears the default and sets 8. In /host/x
    // the leading slash doesn't end the host, the second one does, which leaves /host.
    const KxCommandLineCase cases[] = {
        {"none", {"keyward"}, "tolvex.default", "www.default", "", 0},
        {"http with scheme, port and path", {"-HTTP=https://host:8443/path"}, "tolvex.default", "host:8443", "", 4},
        {"empty tolvex", {"-tolvex="}, "", "www.default", "", 8},
        {"slash form, any case", {"/ToLvEx=tolvex.example:9443"}, "tolvex.example:9443", "www.default", "", 8},
        {"a slash at the start stays", {"-http=/host/x"}, "tolvex.default", "/host", "", 4},
        {"group keeps its bytes",
         {"-group=Beta Testers/\xff"},
         "tolvex.default",
         "www.default",
         "Beta Testers/\xff",
         0},
        {"later wins", {"-group=a", "-group=b"}, "tolvex.default", "www.default", "b", 0},
        {"no equals sign", {"-http", "-groupx=1", "--http=x", "http=y"}, "tolvex.default", "www.default", "", 0},
    };
    for (const KxCommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        QvKxOptions options;
        // Distinct defaults are set first, so that a case can tell an option left alone from one
        // that was given an empty value.
        options.tolvexHost = "tolvex.default";
        options.httpHost = "www.default";
        QvKxReadCommandLine(Arguments(c.arguments), options);
        EXPECT_EQ(options.tolvexHost, c.tolvex);
        EXPECT_EQ(options.httpHost, c.http);
        EXPECT_EQ(options.group, c.group);
        EXPECT_EQ(options.flags, c.flags);
    }
}

// The hosts come out in a fixed order, tolvex before http, even when they were given the other way
// round. They are passed on as already cut, the group is left out, and an empty host that was
// given explicitly is still handed over so the default doesn't return.
TEST(KxCommandLineTest, TheHandOverPassesOnOnlyTheHostsGiven)
{
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> handOver;
    } cases[] = {
        {"defaults", {"keyward", "-group=beta"}, {}},
        {"both, cut to their hosts",
         {"-http=https://localhost:8443/x", "/tolvex=localhost:9443"},
         {"-tolvex=localhost:9443", "-http=localhost:8443"}},
        {"an empty tolvex host stays empty", {"-tolvex="}, {"-tolvex="}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QvKxOptions options;
        options.tolvexHost = "tolvex.default";
        options.httpHost = "www.default";
        QvKxReadCommandLine(Arguments(c.arguments), options);
        EXPECT_EQ(QvKxHandOverArguments(options), c.handOver);
    }
}

// The version shows its two highest bytes only: 0x01020300 reads 1.02, without the 03. A day below
// ten is padded with a space, hence the two spaces before the 5.
TEST(KxLogBannerTest, BannerHasRulesStartTimeVersionAndSystem)
{
    // 2026-03-05 07:08:09 UTC, a Thursday; the suite runs in UTC.
    const QvStringEx banner = QvKxLogFile::Banner(0x01020300, 1772694489, "Linux 6.1.0 x86_64");
    const std::string rule(61, '-');
    EXPECT_EQ(std::string(banner), rule + "\n- Quorvel Keyward started: Thu Mar  5 07:08:09 2026\n" + rule +
                                       "\nVersion: 1.02\nLinux 6.1.0 x86_64\n");
}

// A shell that never started, its texts from the test language file.
class KxShellTest : public ::testing::Test {
protected:
    // Loads the texts without starting the shell, so nothing handles an event until a test calls
    // FlushEventQueue.
    KxShellTest() { shell.LoadStrings(QV_KX_TEST_DATA_DIR "/shell.lang"); }

    // Enters through the callback that the core uses, with the shell as its context pointer. The
    // event is a local variable, so the callback has to take what it needs before it returns.
    void Post(u32 type, i32 code, const char* text = nullptr)
    {
        const QvTC_EVENT event{type, code, 0, text, nullptr};
        QvKxAppShell::TandrelCore_Callback(&event, &shell);
    }

    // The order of these members matters. The temporary home comes first, so it is in place before
    // the shell is built. The fake UI writes into the core's list of calls, so dialogs and core
    // calls land in one sequence, and the shell, which refers to both fakes, is destroyed before
    // them.
    QvTempHome home{QvTempHome::Xdg::kSet};
    KxFakeCore core;
    KxFakeUi ui{core.calls};
    QvKxAppShell shell{core, ui, nullptr};
};

// withResult chooses between the two overloads of MessageText; when it is false, result is not
// used.
struct TextCase {
    const char* name;
    u32 group;
    u32 entry;
    bool withResult;
    QvResult result;
    std::string expected;
};

// Percent signs in the language file must survive as they are, both in the message and in the
// unknown-error text. A missing text is replaced by its two codes in hexadecimal: MSGB is 4d534742
// and NONE is 4e4f4e45. The result's own text follows after a blank line, even when the message
// itself is missing.
TEST_F(KxShellTest, MessageTextsNeverUseALanguageTextAsAFormat)
{
    const TextCase cases[] = {
        {"plain", QvFourCC("MSGB"), QvFourCC("LOGN"), false, 0, "The login failed."},
        {"missing", QvFourCC("MSGB"), QvFourCC("NONE"), false, 0, "String Not Found:4d534742:4e4f4e45"},
        {"result text appended", QvFourCC("MSGB"), QvFourCC("LOGN"), true, QvFailureCode(0x80003029u),
         "The login failed.\n\nPassword is incorrect."},
        {"%s shown literally, unknown code as placeholder", QvFourCC("MSGB"), QvFourCC("DNLD"), true,
         QvFailureCode(0x80002001u), "Download of %s %n failed.\n\nUnknown Error: %s%n (Code 80002001)"},
        {"missing text and result", QvFourCC("DIAL"), QvFourCC("INIT"), true, QvFailureCode(0x80003029u),
         "String Not Found:4449414c:494e4954\n\nPassword is incorrect."},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QvStringEx text =
            c.withResult ? shell.MessageText(c.group, c.entry, c.result) : shell.MessageText(c.group, c.entry);
        EXPECT_EQ(std::string(text), c.expected);
    }
}

// Loading null takes away the texts that the fixture had loaded, so both the message and the error
// text must come from wording built into the program. The code is still shown, in lower-case
// hexadecimal.
TEST_F(KxShellTest, UnknownErrorTextStandsInWithoutALanguageFile)
{
    shell.LoadStrings(nullptr);
    EXPECT_EQ(std::string(shell.MessageText(QvFourCC("MSGB"), QvFourCC("DNLD"), QvFailureCode(0x8000101au))),
              "String Not Found:4d534742:444e4c44\n\nUnknown Error: (Code 8000101a)");
}

// expected lists the calls to the core and the UI in order; an empty list means that the event
// must cause none.
struct EventCase {
    const char* name;
    std::vector<std::string> groups;
    std::vector<std::string> arguments;
    u32 type;
    i32 code;
    const char* text;
    std::vector<std::string> expected;
};

// A login is complete with code 0 or 3, but not with 1 or 2. Completion settles the group,
// downloads for it and then scans; without groups only the scan is left. A single group or a name
// matching in any case needs no dialog, while an unknown name among several groups opens it, and
// cancelling falls back to group 0.
TEST_F(KxShellTest, EachEventRunsItsOwnHandling)
{
    // The failures here open a box whose first argument is 2, while the server's own message uses
    // 0.
    const std::string box = "Box(2,,";
    const EventCase cases[] = {
        {"login started", {}, {}, kQvTC_EventLogin, 1, nullptr, {}},
        {"login code 2 is no completion", {}, {}, kQvTC_EventLogin, 2, nullptr, {}},
        {"login without groups fetches nothing", {}, {}, kQvTC_EventLogin, 0, nullptr, {"Scan(1)"}},
        {"one group needs no dialog",
         {"Beta"},
         {},
         kQvTC_EventLogin,
         0,
         nullptr,
         {"SetGroup(0)", "Download(Beta)", "Scan(1)"}},
        {"named group in another case",
         {"Public", "Beta"},
         {"-group=bETA"},
         kQvTC_EventLogin,
         0,
         nullptr,
         {"SetGroup(1)", "Download(Beta)", "Scan(1)"}},
        {"two groups ask, cancel keeps the first",
         {"Public", "Beta"},
         {"-group=gamma"},
         kQvTC_EventLogin,
         3,
         nullptr,
         {"GroupsDialog(Public,Beta)", "SetGroup(0)", "Download(Public)", "Scan(1)"}},
        {"login failure",
         {},
         {},
         kQvTC_EventLogin,
         QvFailureCode(0x80003029u),
         nullptr,
         {box + "The login failed.\n\nPassword is incorrect.)"}},
        {"quiet login failure", {}, {}, kQvTC_EventLogin, QvFailureCode(0x8000303eu), nullptr, {}},
        {"device change", {}, {}, kQvTC_EventDeviceChange, 1, nullptr, {"Scan(0)"}},
        {"release list loaded", {}, {}, kQvTC_EventReleasesLoaded, 0, nullptr, {"Scan(0)"}},
        {"download progress", {}, {}, kQvTC_EventReleaseDownload, 2, nullptr, {}},
        {"download done", {}, {}, kQvTC_EventReleaseDownload, 0, nullptr, {}},
        {"download failure",
         {},
         {},
         kQvTC_EventReleaseDownload,
         QvFailureCode(0x80003029u),
         nullptr,
         {box + "Download of %s %n failed.\n\nPassword is incorrect.)"}},
        {"server message as sent", {}, {}, kQvTC_EventServerMessage, 0, "Save %d%% now", {"Box(0,,Save %d%% now)"}},
        {"logout and scans are the panel's", {}, {}, kQvTC_EventLogout, 0, nullptr, {}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same shell and fakes serve all the cases, so the calls of the previous one are
        // cleared first.
        core.calls.clear();
        core.groups = c.groups;
        // The shell keeps its options between cases and reading a command line changes only those
        // given. Without the explicit empty -group=, the name from an earlier case would still
        // choose the group in a later one.
        shell.ReadCommandLine(Arguments(c.arguments.empty() ? std::vector<std::string>{"-group="} : c.arguments));
        Post(c.type, c.code, c.text);
        shell.FlushEventQueue();
        EXPECT_EQ(core.calls, c.expected);
    }
}

// openResult stands last with a default of success, so only the rows about a failing opener have
// to name it.
struct CommandCase {
    const char* name;
    i32 command;
    i32 loginResult;
    std::vector<std::string> expected;
    QvResult openResult = kQvOK;
};

// The dialog's result decides whether a login follows: 0x5001 counts as OK, while 0x5002 and a
// failure code both stop after the dialog. For the log files the box comes before the folder is
// opened, and a second box appears only if opening fails, with a different text for a missing and
// for a failing opener.
TEST_F(KxShellTest, CommandsOpenTheirDialogsAndCallTheCore)
{
    // The fake dialog returns these values, and the third shows up as the 1 at the end of the
    // Login call.
    ui.login = {"ann", "s3cret", true};
    const std::string folder = home / "xdg-data/Quorvel";  // the name is the bundle's, empty here
    const CommandCase cases[] = {
        {"about", kQvKxCommandAbout, 0, {"About()"}},
        {"login with OK", kQvKxCommandLogin, 0x5001, {"LoginDialog()", "Login(ann,s3cret,1)"}},
        {"login cancelled", kQvKxCommandLogin, 0x5002, {"LoginDialog()"}},
        {"login dialog missing", kQvKxCommandLogin, QvFailureCode(0x80005002u), {"LoginDialog()"}},
        {"logout", kQvKxCommandLogout, 0, {"Logout()"}},
        {"new user is the panel's", kQvKxCommandNewUser, 0, {}},
        {"scan", kQvKxCommandScan, 0, {"Scan(1)"}},
        {"show log files", kQvKxCommandDiagnostics, 0, {"Box(0,,The log files are shown.)", "Open(" + folder + ")"}},
        {"show log files without an opener",
         kQvKxCommandDiagnostics,
         0,
         {"Box(0,,The log files are shown.)", "Open(" + folder + ")",
          "Box(2,,The log folder could not be opened: no program to open it was found on this computer (install "
          "xdg-utils, which provides xdg-open).)"},
         kQvErrOpenerMissing},
        {"show log files with a failing opener",
         kQvKxCommandDiagnostics,
         0,
         {"Box(0,,The log files are shown.)", "Open(" + folder + ")",
          "Box(2,,The log folder could not be opened: the program that opens it (xdg-open) failed.)"},
         kQvErrOpenRefused},
        {"unknown", 0, 0, {}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        core.calls.clear();
        ui.loginResult = c.loginResult;
        ui.openResult = c.openResult;
        // Commands are put straight into the queue and not sent through the core's callback.
        // Stopping on a refused event keeps a full queue from looking like a command that did
        // nothing.
        ASSERT_TRUE(shell.PostEvent(QvEVENT(kQvKxEventCommand, c.command)));
        shell.FlushEventQueue();
        EXPECT_EQ(core.calls, c.expected);
    }
}

TEST_F(KxShellTest, EventsFromAnotherThreadAreHandledInOrder)
{
    {
        // The worker lives in its own block so that it is gone before the queue is drained. The
        // test counts on its destructor waiting for the loop to finish; otherwise the flush could
        // run before all 300 events had arrived.
        QvBoundedThread worker([this] {
            for (int i = 0; i < 300; ++i)
                Post(i % 2 == 0 ? kQvTC_EventDeviceChange : kQvTC_EventLogin, i % 2 == 0 ? 1 : 0);
        });
    }
    shell.FlushEventQueue();
    // Checked before the loop, so that a lost event is reported as a wrong count. Even events give
    // Scan(0) and odd ones Scan(1), so two neighbours that changed places would show.
    ASSERT_EQ(core.calls.size(), 300u);
    for (size_t i = 0; i < core.calls.size(); ++i)
        EXPECT_EQ(core.calls[i], i % 2 == 0 ? "Scan(0)" : "Scan(1)") << i;
}

// Progress events make no calls of their own, so the list shows just what came after the flood.
// Both later events must get through 5000 earlier ones, and in the order they were posted.
TEST_F(KxShellTest, ProgressFloodNeverCrowdsOutTheDownloadResult)
{
    for (int i = 0; i < 5000; ++i)
        Post(kQvTC_EventReleaseDownload, kQvTC_Progress);
    Post(kQvTC_EventLogin, 0);
    Post(kQvTC_EventReleaseDownload, QvFailureCode(0x80003029u));
    shell.FlushEventQueue();
    EXPECT_EQ(core.calls,
              (std::vector<std::string>{"Scan(1)", "Box(2,,Download of %s %n failed.\n\nPassword is incorrect.)"}));
}

// Covers a drain that starts inside another one. An event must neither run twice, once in each
// drain, nor wait behind events that were posted after it.
TEST_F(KxShellTest, EventsArrivingDuringABoxAreHandledOnceInOrder)
{
    // The box's own loop drains the queue, as the wake-up message does
    // while a message box runs.
    bool inBox = false;
    // Called by the fake while a box is open. The flag is never set back, so a further box would
    // return at once instead of posting another fifty events.
    ui.onBox = [&] {
        if (inBox)
            return;
        inBox = true;
        // Even turns post a completed login, which scans, and odd turns a started one, which does
        // nothing: 50 events make 25 scans.
        for (int i = 0; i < 50; ++i)
            Post(kQvTC_EventLogin, i % 2 == 0 ? 0 : 1);
        shell.FlushEventQueue();
        // The note goes into the same list as the calls, which proves that the nested drain had
        // finished its work before the box returned.
        core.Note("box closed");
    };
    // Both events are queued before the flush, so the second is still waiting when the first opens
    // its box.
    Post(kQvTC_EventServerMessage, 0, "hello");
    Post(kQvTC_EventReleasesLoaded, 0);
    shell.FlushEventQueue();
    // The event that waited before the box comes first, and the outer drain
    // finds nothing left.
    std::vector<std::string> expected{"Box(0,,hello)", "Scan(0)"};
    // These scans have to stand before the closing note. Any that came after it would have been
    // left for the outer drain.
    for (int i = 0; i < 25; ++i)
        expected.push_back("Scan(1)");
    expected.push_back("box closed");
    EXPECT_EQ(core.calls, expected);
}

}  // namespace
