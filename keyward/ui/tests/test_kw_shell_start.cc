// The second program's launch and terminate sequences on the built bundle,
// with a recording core and recording windows: the titled main window, the
// log's banner, the command line, the rules of the start, events a worker
// posts before the window exists, the wake-up of the UI thread by events from
// other threads, the menu, the hand-over to the updater, a second copy, and a
// quit signal while a dialog or a message box waits.
#include "KxBundleToolkit.h"
#include "KxDisplayTest.h"
#include "KxShellFakes.h"
#include "QvBoundedThread.h"
#include "QvBundle.h"
#include "QvClockScale.h"
#include "QvDialogCodes.h"
#include "QvExternalAppPool.h"
#include "QvKxAppDelegate.h"
#include "QvKxDialogs.h"
#include "QvKxGtkShellUi.h"
#include "QvKxPanelRules.h"
#include "QvModalRuns.h"
#include "QvMsgBox.h"
#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"
#include "ZVImage.h"
#include "ZVImageDB.h"
#include "ZVPanelWidget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// A main window panel that writes each event it gets to the recording log:
// an event handled before the panel exists leaves no line of its own.
class KxRecordingView final : public ZVPanelWidget, public IQvKxMainView {
public:
    explicit KxRecordingView(std::vector<std::string>& calls)
        : ZVPanelWidget(QvFourCC("MAIN"), ZVRect{0, 0, 100, 100}, ZVColor{}, nullptr), calls(calls)
    {
    }
    ZVWidget* GetWidget() override { return this; }
    void OnQvEvent(const QvEVENT& event) override
    {
        calls.push_back("View(" + std::to_string(event.id) + "," +
                        (event.s1 != nullptr ? std::string(*event.s1) : std::string()) + ")");
    }

    // The log the next panel writes to; set by the test before the launch.
    static inline std::vector<std::string>* log = nullptr;
    static IQvKxMainView* Make(QvKxAppShell&) { return new KxRecordingView(*log); }

private:
    std::vector<std::string>& calls;
};

class KxStartTest : public KxDisplayTest {
protected:
    void SetUp() override
    {
        KxDisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        bundle = QvBundle::Open(QV_KEYWARD_BUNDLE);
        ASSERT_NE(bundle, nullptr);
        std::filesystem::create_directories(home / "apps");
        std::filesystem::copy(QV_BASE_TEST_DATA_DIR "/Quorvel Tandrel.app", home / "apps/Quorvel Tandrel.app",
                              std::filesystem::copy_options::recursive);
        variables.Set("QUORVEL_APPLICATIONS_DIR", (home / "apps").c_str());
        variables.Set("QV_TEST_MARKER", Marker().c_str());
    }

    void TearDown() override
    {
        delegates.clear();
        KxDisplayTest::TearDown();
        QvExternalAppPool::ResetInstanceForTest();
    }

    std::string Marker() const { return home / "tandrel-started"; }

    // A launch as main runs it, one registry per process.
    AppDelegate& Launch(std::vector<std::string> arguments, QvResult expected = 0, QvKxMainViewMaker makeView = nullptr)
    {
        QvExternalAppPool::ResetInstanceForTest();
        return LaunchAgain(std::move(arguments), expected, makeView);
    }

    AppDelegate& LaunchAgain(std::vector<std::string> arguments, QvResult expected = 0,
                             QvKxMainViewMaker makeView = nullptr)
    {
        auto& delegate = *delegates.emplace_back(std::make_unique<AppDelegate>());
        EXPECT_EQ(KxLaunch(delegate, *bundle, std::move(arguments), core, ui, makeView), expected);
        return delegate;
    }

    std::size_t Count(const std::string& call) const
    {
        return static_cast<std::size_t>(std::count(core.calls.begin(), core.calls.end(), call));
    }

    QvScopedTimeScale scale;
    QvTempHome home{QvTempHome::Xdg::kSet};
    QvScopedVariables variables;
    std::unique_ptr<QvBundle> bundle;
    KxFakeCore core;
    KxFakeUi ui{core.calls};
    std::vector<std::unique_ptr<AppDelegate>> delegates;
};

TEST_F(KxStartTest, ColdStartShowsTheTitledWindowAndClosingEndsOnce)
{
    AppDelegate& delegate = Launch({});
    GtkWindow* window = delegate.MainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(window), "Quorvel Keyward - 1.00");
    EXPECT_TRUE(driver->WaitUntil([window] { return gtk_widget_get_mapped(GTK_WIDGET(window)) != 0; }));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(delegate.Splash())));
    EXPECT_EQ(core.calls, std::vector<std::string>{"Init(Quorvel Keyward,7d01002a)"});
    EXPECT_EQ(core.tolvexHost, "tolvex.quorvel.invalid");
    EXPECT_EQ(core.httpHost, "www.quorvel.invalid");
    EXPECT_EQ(core.defaultList, std::string(QV_KEYWARD_BUNDLE) + "/Contents/Resources/default.cfg");
    EXPECT_EQ(core.given.flags, 0u);
    EXPECT_EQ(core.given.callback, &QvKxAppShell::TandrelCore_Callback);

    const std::string log = std::string(delegate.Shell()->GetLogPath());
    EXPECT_EQ(std::filesystem::path(log).parent_path(), home / "xdg-data/Quorvel/Quorvel Keyward");
    EXPECT_EQ(std::filesystem::path(log).filename().string().substr(0, 5), "QvKx-");
    driver->SaveScreenshot(window, "Keyward-start");

    ASSERT_TRUE(driver->CloseWindow(window));
    EXPECT_TRUE(delegate.TerminateRequested());
    delegate.ApplicationWillTerminate();
    delegate.ApplicationWillTerminate();
    EXPECT_EQ(Count("Terminate()"), 1u);
    const std::optional<std::string> text = QvReadTestFile(log);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(std::string(61, '-') + "\n- Quorvel Keyward started: "), std::string::npos);
    EXPECT_NE(text->find("\nVersion: 1.00\nLinux "), std::string::npos);
    // Nobody was handed over to.
    EXPECT_FALSE(std::filesystem::exists(Marker()));

    // The instance semaphore was given back: the next start succeeds.
    AppDelegate& again = Launch({});
    EXPECT_NE(again.Shell(), nullptr);
}

TEST_F(KxStartTest, StartAddsThePicturesOfTheBundle)
{
    AppDelegate& delegate = Launch({});
    ZVImageDB* images = ZVImageDB::GetInstance();
    const struct {
        u32 id;
        u32 width;
        u32 height;
        u32 count;
    } cases[] = {
        {0x10001, 71, 71, 1}, {0x10003, 75, 75, 1},   {0x10004, 8, 16, 1},  {0x10005, 302, 18, 1}, {0x10006, 16, 16, 8},
        {0x10007, 45, 45, 1}, {0x10009, 540, 445, 1}, {0x10021, 80, 14, 4}, {0x10022, 120, 24, 4}, {0x10023, 80, 24, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ZVImage* image = images->GetImageByID(c.id);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetIndexedImgWidth(), c.width);
        EXPECT_EQ(image->GetIndexedImgHeight(), c.height);
        EXPECT_EQ(image->GetIndexedImageCount(), c.count);
    }
    // Every model the device list shows has its picture.
    for (u32 deviceId : {0x80000001u, 0x00030002u, 0x00080005u, 0x000C0002u, 0x00140002u, 0x00140006u}) {
        SCOPED_TRACE(deviceId);
        ZVImage* picture = images->GetImageByID(DeviceIDToImageID(deviceId));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->GetWidth(), 64u);
    }
    delegate.ApplicationWillTerminate();
}

TEST_F(KxStartTest, CommandLineReachesTheCore)
{
    const KxCommandLineCase cases[] = {
        {"web host with scheme and path",
         {"-HTTP=https://host:8443/path"},
         "tolvex.quorvel.invalid",
         "host:8443",
         "",
         4},
        {"empty tolvex host", {"-tolvex="}, "", "www.quorvel.invalid", "", 8},
        {"group and both hosts",
         {"/tolvex=127.0.0.1:9443", "-group=beta", "-http=127.0.0.1:8443"},
         "127.0.0.1:9443",
         "127.0.0.1:8443",
         "beta",
         12},
    };
    for (const KxCommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppDelegate& delegate = Launch(c.arguments);
        EXPECT_EQ(core.tolvexHost, c.tolvex);
        EXPECT_EQ(core.httpHost, c.http);
        EXPECT_EQ(core.groupName, c.group);
        EXPECT_EQ(core.given.flags, c.flags);
        delegate.ApplicationWillTerminate();
    }
}

TEST_F(KxStartTest, StartKeepsQuietAndLaterEventsWakeTheWindow)
{
    core.onInit = [](const QvTC_OPTIONS& options) {
        const QvTC_EVENT events[] = {
            {kQvTC_EventLogin, static_cast<i32>(QvFailureCode(0x80003029u)), 0, nullptr, nullptr},
            {kQvTC_EventDeviceChange, 1, 0, nullptr, nullptr},
            {kQvTC_EventReleasesLoaded, 0, 0, nullptr, nullptr},
        };
        for (const QvTC_EVENT& event : events)
            options.callback(&event, options.context);
    };
    AppDelegate& delegate = Launch({});
    // Waiting events are handled in order at the end of the start: no box for
    // the failed remembered login, no scan for the arrival, one for the list.
    EXPECT_EQ(core.calls, (std::vector<std::string>{"Init(Quorvel Keyward,7d01002a)", "Scan(0)"}));

    const QvTC_OPTIONS options = core.given;
    {
        QvBoundedThread worker([&options] {
            const QvTC_EVENT failed{kQvTC_EventLogin, static_cast<i32>(QvFailureCode(0x80003029u)), 0, nullptr,
                                    nullptr};
            options.callback(&failed, options.context);
            const QvTC_EVENT arrived{kQvTC_EventDeviceChange, 1, 0, nullptr, nullptr};
            options.callback(&arrived, options.context);
        });
    }
    EXPECT_TRUE(driver->WaitUntil([this] { return core.calls.size() == 4; }));
    EXPECT_EQ(core.calls[2],
              "Box(2,Quorvel Keyward,You could not be logged in.\n\n(Code 80003029) Password is incorrect.)");
    EXPECT_EQ(core.calls[3], "Scan(0)");
    delegate.ApplicationWillTerminate();
}

TEST_F(KxStartTest, WorkerEventsFromBeforeTheWindowAreHandledOnceInOrderAfterIt)
{
    // A worker starts posting while the core starts: the start goes on once
    // the first part is queued, and the rest races with the making of the
    // window.
    constexpr int kBeforeWindow = 200;
    constexpr int kTotal = 400;
    const auto text = [](int i) { return "message " + std::to_string(i); };
    std::atomic<int> posted{0};
    std::optional<QvBoundedThread> worker;
    core.onInit = [&](const QvTC_OPTIONS& options) {
        worker.emplace([&posted, &text, options] {
            for (int i = 0; i < kTotal; ++i) {
                const std::string message = text(i);
                const QvTC_EVENT event{kQvTC_EventServerMessage, 0, 0, message.c_str(), nullptr};
                options.callback(&event, options.context);
                posted.fetch_add(1);
            }
        });
        EXPECT_TRUE(QvWaitUntil([&posted] { return posted.load() >= kBeforeWindow; }));
    };
    KxRecordingView::log = &core.calls;
    AppDelegate& delegate = Launch({}, 0, KxRecordingView::Make);
    ASSERT_TRUE(worker.has_value());
    worker->Join();
    worker.reset();

    // Everything posted before this last event is handled before it.
    const std::string last = "last";
    const QvTC_EVENT lastEvent{kQvTC_EventServerMessage, 0, 0, last.c_str(), nullptr};
    core.given.callback(&lastEvent, core.given.context);
    const std::string lastView = "View(1010," + last + ")";
    EXPECT_TRUE(driver->WaitUntil([&] { return !core.calls.empty() && core.calls.back() == lastView; }));

    // Each message once, in order, each seen by the panel, so none was
    // handled before the window existed.
    std::vector<std::string> expected{"Init(Quorvel Keyward,7d01002a)"};
    for (int i = 0; i <= kTotal; ++i) {
        const std::string message = i < kTotal ? text(i) : last;
        expected.push_back("Box(0,Quorvel Keyward," + message + ")");
        expected.push_back("View(1010," + message + ")");
    }
    EXPECT_EQ(core.calls.size(), expected.size());
    const auto [mine, theirs] = std::mismatch(expected.begin(), expected.end(), core.calls.begin(), core.calls.end());
    EXPECT_TRUE(mine == expected.end() && theirs == core.calls.end())
        << "first difference at " << (mine - expected.begin()) << ": expected "
        << (mine != expected.end() ? *mine : "nothing") << ", got "
        << (theirs != core.calls.end() ? *theirs : "nothing");
    delegate.ApplicationWillTerminate();
    KxRecordingView::log = nullptr;
}

TEST_F(KxStartTest, ShowLogFilesMenuShowsItsMessageThenTheDataFolder)
{
    AppDelegate& delegate = Launch({});
    GObject* item = delegate.InterfaceObject("MainWindow.menu.2");
    ASSERT_TRUE(item != nullptr && GTK_IS_MENU_ITEM(item));
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    EXPECT_TRUE(driver->WaitUntil([this] { return core.calls.size() == 3; }));
    ASSERT_EQ(core.calls.size(), 3u);
    EXPECT_EQ(core.calls[1].substr(0, 27), "Box(0,Quorvel Keyward,The f");
    EXPECT_EQ(core.calls[2], "Open(" + (home / "xdg-data/Quorvel/Quorvel Keyward") + ")");
    delegate.ApplicationWillTerminate();
}

TEST_F(KxStartTest, AboutDialogShowsNameVersionAndCredits)
{
    AppDelegate& delegate = Launch({});
    QvKxGtkShellUi windows;
    windows.Attach(delegate.Shell());
    driver->ExpectModal("About", [this](GtkWindow* window) {
        EXPECT_STREQ(gtk_window_get_title(window), "About Quorvel Keyward");
        GtkWidget* name = driver->FindControl(window, "About.1");
        GtkWidget* version = driver->FindControl(window, "About.2");
        GtkWidget* credits = driver->FindControl(window, "About.view0");
        ASSERT_TRUE(name != nullptr && version != nullptr && credits != nullptr);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(name)), "Quorvel Keyward");
        // Build 0 and no letter: major and two minor digits only.
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(version)), "Version 1.00");
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(credits));
        GtkTextIter start;
        GtkTextIter end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        EXPECT_EQ(std::string(text).rfind("Quorvel Keyward shows your Quorvel account", 0), 0u) << text;
        g_free(text);
        driver->SaveScreenshot(window, "Keyward-about");
        EXPECT_TRUE(driver->Click(driver->FindControl(window, "About.65536")));
    });
    driver->RunModal([&] {
        windows.RunAbout(*delegate.Shell());
        return 0;
    });
    windows.Attach(nullptr);
    delegate.ApplicationWillTerminate();
}

// A window's frame as the screen shows it.
GdkRectangle Frame(GtkWindow* window)
{
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &frame);
    return frame;
}

// The dialog stands over parent, centred on it (to a few pixels: its frame
// and the screen's edges).
void ExpectOver(QvWindowTestDriver& driver, GtkWindow* dialog, GtkWindow* parent)
{
    EXPECT_EQ(gtk_window_get_transient_for(dialog), parent);
    ASSERT_TRUE(driver.WaitUntil([dialog] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)) != 0; }));
    const GdkRectangle over = Frame(parent);
    const GdkRectangle shown = Frame(dialog);
    EXPECT_NEAR(shown.x + shown.width / 2, over.x + over.width / 2, 8);
    EXPECT_NEAR(shown.y + shown.height / 2, over.y + over.height / 2, 8);
}

// Every dialog of the program as GTK users drive it, with real key events:
// it stands over the main window, centred on it; Escape is its Cancel (the
// About's Close), Return presses its default button, also from the login's
// password field; Ctrl+Q quits from the main window.
TEST_F(KxStartTest, DialogsStandOverTheMainWindowAndAnswerReturnAndEscape)
{
    AppDelegate& delegate = Launch({});
    QvKxAppShell& shell = *delegate.Shell();
    QvKxGtkShellUi windows;
    windows.Attach(&shell);
    QvKxLoginAnswer answer;
    struct Case {
        const char* window;  // its builder name, or a box's title
        const char* field;   // typed into and given the key; null: the window takes it
        guint key;
        std::function<i32()> run;
        i32 result;
    };
    const auto about = [&] {
        QvAboutDialog dialog(shell, shell.GetDialogsFolder(), shell.GetMainQvWNDREF());
        return dialog.DoModal(true);
    };
    const auto login = [&] { return windows.RunLogin(answer); };
    const auto groups = [&] {
        i32 index = -1;
        return windows.RunGroups({"Public", "Beta"}, index);
    };
    const auto box = [&] {
        return QvMsgBox(shell.GetMainQvWNDREF(), "Quorvel Keyward", "A question.", 0, kQvMsgBoxOKCancel);
    };
    const Case cases[] = {
        {"About", nullptr, GDK_KEY_Return, about, kQvDlgResultOK},
        {"About", nullptr, GDK_KEY_Escape, about, kQvDlgResultCancel},
        {"Login", "Login.2", GDK_KEY_Return, login, kQvDlgResultOK},
        {"Login", "Login.2", GDK_KEY_Escape, login, kQvDlgResultCancel},
        {"Groups", nullptr, GDK_KEY_Return, groups, kQvDlgResultOK},
        {"Groups", nullptr, GDK_KEY_Escape, groups, kQvDlgResultCancel},
        {"Quorvel Keyward", nullptr, GDK_KEY_Return, box, kQvMsgBoxResultOK},
        {"Quorvel Keyward", nullptr, GDK_KEY_Escape, box, kQvMsgBoxResultCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + gdk_keyval_name(c.key));
        answer = {};
        driver->ExpectModal(c.window, [&](GtkWindow* shown) {
            ExpectOver(*driver, shown, delegate.MainWindow());
            GtkWidget* target = GTK_WIDGET(shown);
            if (c.field != nullptr) {
                EXPECT_TRUE(driver->TypeText(driver->FindControl(shown, "Login.1"), "ann"));
                target = driver->FindControl(shown, c.field);
                EXPECT_TRUE(driver->TypeText(target, "pw"));
            }
            EXPECT_TRUE(driver->PressKey(target, c.key));
        });
        EXPECT_EQ(driver->RunModal(c.run), c.result);
        if (c.field != nullptr && c.result == kQvDlgResultOK) {
            EXPECT_EQ(answer.userName, "ann");
            EXPECT_EQ(answer.password, "pw");
        }
    }
    windows.Attach(nullptr);

    EXPECT_FALSE(delegate.TerminateRequested());
    EXPECT_TRUE(driver->PressKey(GTK_WIDGET(delegate.MainWindow()), GDK_KEY_q, GDK_CONTROL_MASK));
    EXPECT_TRUE(delegate.TerminateRequested());
    delegate.ApplicationWillTerminate();
}

// While the program starts, its main window is hidden: a dialog and a box
// stand over the splash.
TEST_F(KxStartTest, DuringTheStartDialogsStandOverTheSplash)
{
    QvKxGtkShellUi windows;
    int shown = 0;
    core.onInit = [&](const QvTC_OPTIONS&) {
        AppDelegate& starting = *delegates.back();
        windows.Attach(starting.Shell());
        for (const char* window : {"Login", "Quorvel Keyward"}) {
            driver->ExpectModal(window, [&](GtkWindow* dialog) {
                ExpectOver(*driver, dialog, starting.Splash());
                ++shown;
                EXPECT_TRUE(driver->PressKey(GTK_WIDGET(dialog), GDK_KEY_Escape));
            });
        }
        QvKxLoginAnswer answer;
        EXPECT_EQ(driver->RunModal([&] { return windows.RunLogin(answer); }), kQvDlgResultCancel);
        driver->RunModal([&] {
            windows.MessageBox("Quorvel Keyward", "A message of the start.", 0);
            return 0;
        });
        windows.Attach(nullptr);
    };
    AppDelegate& delegate = Launch({});
    EXPECT_EQ(shown, 2);
    delegate.ApplicationWillTerminate();
}

// A quit signal while one of the program's windows waits for the user: the
// window is answered as Cancel, the program is asked to end, and no later
// window shows until the terminate sequence has run.
TEST_F(KxStartTest, AQuitSignalAnswersTheWaitingWindowAsCancelAndEndsTheProgram)
{
    struct Case {
        const char* window;
        std::function<i32(QvKxGtkShellUi&, AppDelegate&)> run;
        i32 cancelled;
    };
    const Case cases[] = {
        {"Login",
         [](QvKxGtkShellUi& windows, AppDelegate&) {
             QvKxLoginAnswer answer;
             return windows.RunLogin(answer);
         },
         kQvDlgResultCancel},
        {"Groups",
         [](QvKxGtkShellUi& windows, AppDelegate&) {
             i32 index = -1;
             return windows.RunGroups({"Public", "Beta"}, index);
         },
         kQvDlgResultCancel},
        {"Quorvel Keyward",
         [](QvKxGtkShellUi& windows, AppDelegate&) {
             windows.MessageBox("Quorvel Keyward", "A message that waits.", 0);
             return 0;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        AppDelegate& delegate = Launch({});
        QvKxGtkShellUi windows;
        windows.Attach(delegate.Shell());
        bool shown = false;
        driver->ExpectModal(c.window, [&](GtkWindow*) {
            shown = true;
            delegate.HandleQuitSignal();
        });
        EXPECT_EQ(driver->RunModal([&] { return c.run(windows, delegate); }), c.cancelled);
        EXPECT_TRUE(shown);
        EXPECT_TRUE(delegate.TerminateRequested());
        // An unexpected window would fail the test: none shows any more.
        EXPECT_EQ(driver->RunModal([&] { return c.run(windows, delegate); }), c.cancelled);
        windows.Attach(nullptr);
        delegate.ApplicationWillTerminate();
        EXPECT_FALSE(QvModalRuns::Quitting());
    }
}

TEST_F(KxStartTest, HandOverStartsTheUpdaterLastWithoutArguments)
{
    AppDelegate& delegate = Launch({"-group=beta"});
    delegate.Shell()->Exit(true);
    EXPECT_TRUE(delegate.TerminateRequested());
    EXPECT_FALSE(std::filesystem::exists(Marker()));
    delegate.ApplicationWillTerminate();
    EXPECT_EQ(Count("Terminate()"), 1u);
    EXPECT_TRUE(driver->WaitUntil([this] { return std::filesystem::exists(Marker()); }));
    const std::optional<std::string> started = QvReadTestFile(Marker());
    ASSERT_TRUE(started.has_value());
    EXPECT_NE(started->find("argc 0\n"), std::string::npos) << *started;
}

TEST_F(KxStartTest, SecondCopyEndsAtOnceWithoutAMessage)
{
    AppDelegate& first = Launch({});
    AppDelegate& second = LaunchAgain({}, kQvErrAppRefused);
    EXPECT_TRUE(second.TerminateRequested());
    EXPECT_EQ(Count("Init(Quorvel Keyward,7d01002a)"), 1u);
    EXPECT_EQ(std::count_if(core.calls.begin(), core.calls.end(),
                            [](const std::string& call) { return call.rfind("Box(", 0) == 0; }),
              0);
    second.ApplicationWillTerminate();
    first.ApplicationWillTerminate();
}

}  // namespace
