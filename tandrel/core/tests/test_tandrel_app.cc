// The application object's client operations and its start-up and exit
// sequences, with a windowless main window and steps made to fail.
#include "PzDialog.h"
#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvDialogCodes.h"
#include "QvIconRegistry.h"
#include "QvOstrapDialog.h"
#include "QvSystemUtils.h"
#include "QvUiThread.h"

#include "support/QvTndrAppTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Text(const QvStringEx* s)
{
    return s == nullptr ? "<none>" : std::string(static_cast<const char*>(*s));
}

std::string Text(const QvStringEx& s)
{
    return static_cast<const char*>(s);
}

// A main window without a window: it keeps what is posted to it.
class RecordingWindow : public QvOstrapDialog {
public:
    // Runs inside ProcessEvents, which Drain calls, so the vector fills on the draining thread and
    // not on the thread that posted.
    QvResult OnDlgEvent(const QvEVENT& event) override
    {
        events.push_back(event);
        return kQvOK;
    }
    // Clearing first means the result holds just the events delivered by this call. It is returned
    // by value, so it stays valid after the window is destroyed, which the racing test below
    // relies on.
    std::vector<QvEVENT> Drain()
    {
        events.clear();
        static_cast<void>(ProcessEvents());
        return events;
    }

private:
    std::vector<QvEVENT> events;
};

// Linux lists one entry per live thread in this folder, so two counts taken around a run show
// whether the run left a thread behind.
size_t ThreadCount()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

class TandrelAppTest : public QvTndrAppTest {};

TEST_F(TandrelAppTest, UserAgentNamesProductVersionAndSystem)
{
    ASSERT_EQ(StartUp(app), kQvOK);
    EXPECT_EQ(Text(app.GetHTTPUserAgentString()),
              "User-Agent: Quorvel Tandrel/1.00 (" + Text(QvSystemUtils::GetOSDescription()) + ") Quorvel_WWW/0.1");
}

TEST_F(TandrelAppTest, ServerMessagesAndCommandsReachTheMainWindowInItsArrangement)
{
    // What comes before the main window waits for it and arrives first.
    app.TolvexMessageBox("early");
    // The strings change places on the way: the fourth argument arrives as s1, the third as s2 and
    // the fifth as s3. The numbers 5 and 1 keep their order as a1 and a2.
    app.TolvexCommandRequest(5, 1, "label", "address", "text");
    RecordingWindow window;
    app.SetMainWindow(&window);
    app.TolvexMessageBox("hello");
    app.TolvexCommandRequest(7, 3, "one", "two", "three");
    const auto events = window.Drain();
    // Two events were posted before SetMainWindow and two after it, so indexes 0 and 1 are the
    // early pair.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(Text(events[0].s2), "early");
    EXPECT_EQ(events[1].a1, 5);
    EXPECT_EQ(Text(events[1].s1), "address");

    const QvEVENT& message = events[2];
    EXPECT_EQ(message.id, 0x81010002u);
    EXPECT_EQ(message.a1, -2);
    EXPECT_EQ(message.a2, 0);
    EXPECT_EQ(Text(message.s1), "<none>");
    EXPECT_EQ(Text(message.s2), "hello");
    EXPECT_EQ(Text(message.s3), "<none>");

    const QvEVENT& command = events[3];
    EXPECT_EQ(command.id, 0x80090004u);
    EXPECT_EQ(command.a1, 7);
    EXPECT_EQ(command.a2, 3);
    EXPECT_EQ(command.a3, 0);
    EXPECT_EQ(Text(command.s1), "two");
    EXPECT_EQ(Text(command.s2), "one");
    EXPECT_EQ(Text(command.s3), "three");

    // After the window has gone a message waits for the next one.
    app.SetMainWindow(nullptr);
    app.TolvexMessageBox("after");
    // The old window still exists here and can process events, so an empty result shows that the
    // message was held back and not posted to it.
    EXPECT_TRUE(window.Drain().empty());
    RecordingWindow next;
    app.SetMainWindow(&next);
    const auto later = next.Drain();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(Text(later[0].s2), "after");
    // The window is a local while the application object belongs to the fixture, so the pointer is
    // taken back before the window goes out of scope.
    app.SetMainWindow(nullptr);
}

TEST_F(TandrelAppTest, PostsFromWorkersRacingTheWindowsEndDoNothing)
{
    // Fewer than a window's queue holds, so none is refused: each post
    // reaches the window before its end or waits for the next one, and none
    // reaches the ended window.
    constexpr size_t kPosts = 1000;
    // Held by pointer so that the window can be destroyed in the middle of the test while the
    // worker is still posting.
    auto window = std::make_unique<RecordingWindow>();
    app.SetMainWindow(window.get());
    std::atomic<bool> posting{false};
    QvBoundedThread worker([&] {
        for (size_t i = 0; i < kPosts; ++i) {
            app.TolvexMessageBox("busy");
            posting = true;
        }
    });
    // Waits for at least one finished post, so that the window is taken away after posting has
    // begun and not before the worker has run.
    while (!posting)
        std::this_thread::yield();
    // The order matters: once the window is detached no further post can go to it, so the drain
    // that follows collects all it will ever get, and only then may it be destroyed.
    app.SetMainWindow(nullptr);
    std::vector<QvEVENT> events = window->Drain();
    window.reset();
    // The worker must be done before the second window drains, or posts still to come would be
    // missing from the total.
    worker.Join();
    RecordingWindow next;
    app.SetMainWindow(&next);
    const std::vector<QvEVENT> later = next.Drain();
    app.SetMainWindow(nullptr);
    events.insert(events.end(), later.begin(), later.end());
    // How the posts split between the windows depends on timing, say 300 and 700, so only the sum
    // is checked. A lost post would make it smaller and a doubled one larger.
    EXPECT_EQ(events.size(), kPosts);
    EXPECT_TRUE(std::all_of(events.begin(), events.end(), [](const QvEVENT& event) { return Text(event.s2) == "busy"; }));
}

TEST_F(TandrelAppTest, PingIntervalIsStored)
{
    EXPECT_EQ(app.GetOptions().pingInterval.load(), 1u);
    // The value is set on another thread and read here after the join.
    std::thread([this] { app.TolvexSetPingWait(17); }).join();
    EXPECT_EQ(app.GetOptions().pingInterval.load(), 17u);
}

TEST_F(TandrelAppTest, WaitingPumpsOnlyOnTheUiThread)
{
    ASSERT_TRUE(QvUiThread::Start());
    RecordingWindow window;
    app.SetMainWindow(&window);
    bool ran = false;
    // An idle callback runs only when the main loop is iterated, so the flag shows whether a call
    // pumped. Removing the source after one run keeps it from touching this local later.
    g_idle_add(
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &ran);
    // The join blocks this thread, so nothing else can pump meanwhile, and it orders the plain
    // bool before the read below.
    std::thread([this] { app.TolvexWaiting(); }).join();
    EXPECT_FALSE(ran);
    app.TolvexWaiting();
    EXPECT_TRUE(ran);
    app.SetMainWindow(nullptr);
}

TEST_F(TandrelAppTest, RunWritesBannerSystemLinesPreferencesAndTrailer)
{
    QvCaptureSink capture;
    // The host is only parsed: the list comes from the bundle.
    ASSERT_EQ(StartUp(app, {"/user=ann", "-http=https://web.quorvel.invalid:8443/x", LocalListArgument()}), kQvOK);
    EXPECT_EQ(Text(app.GetOptions().user), "ann");
    // The scheme and the path are dropped from the argument, while the port 8443 stays with the
    // host.
    EXPECT_EQ(Text(app.GetOptions().webHost), "web.quorvel.invalid:8443");
    EXPECT_EQ(Text(app.GetOptions().tolvexHost), "tolvex.quorvel.invalid");
    // The argument list keeps the raw text with its prefix, while the option above holds only the
    // value. The null test lets a missing argument fail the comparison instead of crashing.
    EXPECT_EQ(Text(app.GetArguments().Get(0) != nullptr ? *app.GetArguments().Get(0) : QvStringEx()), "/user=ann");
    // The log is read after the exit because the exit sequence writes the trailer.
    app.ExitInstance();

    const std::string log = *QvReadTestFile(LogPath());
    const std::string system = Text(QvSystemUtils::GetOSDescription()) + "\n";
    const std::string userAgent = Text(app.GetHTTPUserAgentString()) + "\n";
    const size_t banner = log.find("- Tandrel started: ");
    const size_t systemAt = log.find(system);
    const size_t userAgentAt = log.find(userAgent);
    const size_t trailer = log.find("Tandrel ended.\n");
    // A text that is not found gives npos, the largest value, so each of these comparisons also
    // proves that its left side was found. Only the trailer could be missing unnoticed, hence the
    // separate check after them.
    EXPECT_LT(banner, systemAt);
    EXPECT_LT(systemAt, userAgentAt);
    EXPECT_LT(userAgentAt, trailer);
    EXPECT_NE(trailer, std::string::npos);
    EXPECT_TRUE(fs::exists(PrefsPath()));
    // The system line is a banner line, the User-Agent line a warning.
    const auto banners = capture.LinesAtLevel(0);
    const auto warnings = capture.LinesAtLevel(2);
    EXPECT_NE(std::find(banners.begin(), banners.end(), system), banners.end());
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), userAgent), warnings.end());
}

TEST_F(TandrelAppTest, FailedStepEndsWhatStartUpSetUpOnce)
{
    struct Case {
        u32 step;
        bool logged;
        bool prefsSaved;
    };
    // The later the failing step, the more is left on disk: after step 2 neither file exists,
    // after step 10 only the log, and after steps 13 and 25 the log and the preferences.
    const Case cases[] = {{2, false, false}, {10, true, false}, {13, true, true}, {25, true, true}};
    const size_t threadsBefore = ThreadCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Starts from an empty folder, so that a log or preferences file found later was written
        // by this run and not by the case before.
        fs::remove_all(DataFolder());
        QvTndrTestApp run;
        theApp = &run;
        run.FailAfterStep(c.step, kQvErrCancelled);
        EXPECT_EQ(StartUp(run), kQvErrCancelled);
        EXPECT_EQ(ThreadCount(), threadsBefore);
        const auto log = QvReadTestFile(LogPath());
        EXPECT_EQ(log.has_value(), c.logged);
        if (log) {
            // The first and last match being the same means one trailer at most. Both are npos
            // when there is none, so the next check rules that out.
            EXPECT_EQ(log->rfind("Tandrel ended.\n"), log->find("Tandrel ended.\n"));
            EXPECT_NE(log->find("Tandrel ended.\n"), std::string::npos);
        }
        EXPECT_EQ(fs::exists(PrefsPath()), c.prefsSaved);
        // A second exit changes nothing.
        run.ExitInstance();
        // Compares the optional contents, so it covers both a log that must not grow and one that
        // must not appear.
        EXPECT_EQ(QvReadTestFile(LogPath()), log);
        // The next run starts: nothing of this one is still held.
        QvTndrTestApp next;
        theApp = &next;
        EXPECT_EQ(StartUp(next), kQvOK);
        next.ExitInstance();
    }
    // The objects the loop pointed at are gone, so the global goes back to the fixture's
    // application.
    theApp = &app;
}

TEST_F(TandrelAppTest, BundleIconsStayRegisteredFromStartUpToExit)
{
    // Saving the image does not create folders, so they have to exist first.
    fs::create_directories(BundlePath() + "/Contents/Resources/icons");
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
    gdk_pixbuf_fill(image, 0);
    ASSERT_TRUE(gdk_pixbuf_save(image, (BundlePath() + "/Contents/Resources/icons/Devc.png").c_str(), "png", nullptr,
                                nullptr));
    g_object_unref(image);
    const QvIconRegistry& registry = QvIconRegistry::Instance();
    // The icon's type is the file name without its extension, read as a four-character code.
    const u32 devc = QvFourCC("Devc");

    ASSERT_EQ(StartUp(app), kQvOK);
    EXPECT_EQ(PzDialog::GetUserCount(), 1u);
    EXPECT_EQ(PzDialog::GetCreatorCode(), kQvDefaultCreatorCode);
    EXPECT_EQ(app.GetIconTypes(), std::vector<u32>{devc});
    EXPECT_TRUE(registry.IsRegistered(kQvDefaultCreatorCode, devc));
    // Registering again replaces the program's registration rather than adding one.
    app.RegisterIcons(*bundle);
    EXPECT_EQ(app.GetIconTypes(), std::vector<u32>{devc});
    // The program's own registration goes first; the unit's keeps the icon.
    app.UnregisterIcons();
    EXPECT_TRUE(registry.IsRegistered(kQvDefaultCreatorCode, devc));
    app.ExitInstance();
    // Start-up raised the count to one, and the exit takes it back along with the last
    // registration of the icon.
    EXPECT_EQ(PzDialog::GetUserCount(), 0u);
    EXPECT_FALSE(registry.IsRegistered(kQvDefaultCreatorCode, devc));
}

TEST_F(TandrelAppTest, LateLinesOfOtherThreadsReachNothingAfterExit)
{
    // A worker that outlives the run traces once the application object is gone.
    auto run = std::make_unique<QvTndrTestApp>();
    theApp = run.get();
    ASSERT_EQ(StartUp(*run), kQvOK);
    std::promise<void> appGone;
    // The wait has a limit so that the worker ends, without tracing, even if the signal never
    // comes.
    std::thread worker([gone = appGone.get_future()] {
        if (gone.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
            _Trace("after the run\n", 1);
    });
    // Exit, destruction and the switch of the global all come before the promise is kept, so the
    // worker's line is surely traced with the run's application gone.
    run->ExitInstance();
    run.reset();
    theApp = &app;
    appGone.set_value();
    // Joined before the log is read, so that the late line has been traced by then.
    worker.join();
    EXPECT_EQ(QvReadTestFile(LogPath())->find("after the run"), std::string::npos);
}

}  // namespace
