// The dialog core on its headless platform side: the event queue and its
// delivery through a GLib main context, the end of a dialog racing posting
// threads, controls by id and the control factory, the timer, the ending
// commands and the dialog without a platform side. The test's main thread is
// the user-interface thread.
#include "PzDialog.h"
#include "QvDialog.h"
#include "QvDialogCodes.h"
#include "QvNullCtrl.h"
#include "QvPostGate.h"

#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvDlgImplTest.h"
#include "QvWaitUntil.h"
#include "support/QvMainContextWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ios>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A dialog that records the events and timer ticks it is given.
class RecordingDialog : public QvDialog {
public:
    struct Seen {
        u32 code;
        i32 arg1;
    };

    explicit RecordingDialog(QvDlgTestWindow* window) : QvDialog(QvDlgImplTest::Make, window, "Test", nullptr) {}
    RecordingDialog(QvDlgImplMaker makeImpl, void* resource) : QvDialog(makeImpl, resource, "Test", nullptr) {}

    void OnDlgEvent(u32 code, i32 arg1, i32, i32, void*, void*) override
    {
        seen.push_back({code, arg1});
        if (onEvent)
            onEvent(code);
    }
    void OnTimer(u64 nowMs) override { ticks.push_back(nowMs); }

    // Delivers the messages that are ready.
    void DeliverReady() { QvDispatchPending(); }

    std::vector<Seen> seen;
    std::vector<u64> ticks;
    std::function<void(u32)> onEvent;
};

class DialogCoreTest : public QvClockScaleTest {
protected:
    void TearDown() override { QvDispatchPending(); }

    QvDlgTestWindow window;
};

// A platform side whose message hand-over a test scripts: it answers
// postAnswer and, with holdCalls, keeps each post or end under way until the
// platform side is deleted or a short bound passes. The script outlives it.
struct PostScript {
    std::atomic<i32> postAnswer{1};
    bool holdCalls = false;
    std::atomic<bool> callUnderWay{false};
    std::atomic<bool> implGone{false};
    std::atomic<bool> goneDuringCall{false};
    // Runs in each post's hand-over, on the posting thread; set before posts.
    std::function<void()> duringPost;
};

class ScriptedDlgImpl final : public QvDlgImpl {
public:
    static QvDlgImpl* Make(QvDialog&, void* script, const char*, void*)
    {
        return new ScriptedDlgImpl(*static_cast<PostScript*>(script));
    }
    ~ScriptedDlgImpl() override { script.implGone.store(true); }

    void* GetWndRef() override { return this; }
    void BeginModal() override {}
    [[nodiscard]] i32 DoModal(bool) override { return kQvDlgResultCancel; }
    [[nodiscard]] QvResult DoModeless(bool) override { return kQvOK; }
    void EndDlg(i32) override { StayUnderWay(script); }
    [[nodiscard]] QvResult SetTitle(const char*) override { return kQvOK; }
    void Show(bool) override {}
    bool IsVisible() override { return false; }
    void CreateControls(QvDlgCtrlMap&) override {}
    [[nodiscard]] i32 PostQvDlgMsg(u32, void*) override
    {
        PostScript& own = script;  // this may be gone after the wait
        if (own.duringPost)
            own.duringPost();
        StayUnderWay(own);
        return own.postAnswer.load();
    }
    void CreateTimer(u32) override {}
    void DestroyTimer() override {}
    IQvDlgCtrl* MakeControlAdapter(u32, void*) override { return nullptr; }

private:
    explicit ScriptedDlgImpl(PostScript& script) : script(script) {}

    // Takes the script, not this, which may be gone after the wait.
    static void StayUnderWay(PostScript& own)
    {
        own.callUnderWay.store(true);
        if (own.holdCalls) {
            static_cast<void>(QvWaitUntil([&] { return own.implGone.load(); }, QvClock::GiveUpMs(300)));
            if (own.implGone.load())
                own.goneDuringCall.store(true);
        }
    }

    PostScript& script;
};

class ScriptedDialog : public RecordingDialog {
public:
    explicit ScriptedDialog(PostScript& script) : RecordingDialog(ScriptedDlgImpl::Make, &script) {}
};

// Makes the handler of event 1 post event 2.
void PostEvent2WhenGivenEvent1(RecordingDialog& dialog)
{
    dialog.onEvent = [&dialog](u32 code) {
        if (code == 1) {
            EXPECT_EQ(dialog.PostDlgEvent(2, 0, 0, 0, nullptr, nullptr), 1);
        }
    };
}

TEST_F(DialogCoreTest, The1024thWaitingEventIsLost)
{
    RecordingDialog dialog(&window);
    for (u32 i = 0; i < 1023; ++i)
        ASSERT_EQ(dialog.PostDlgEvent(1, i32(i), 0, 0, nullptr, nullptr), 1) << i;
    EXPECT_EQ(dialog.PostDlgEvent(2, 0, 0, 0, nullptr, nullptr), 0);

    dialog.DeliverReady();
    ASSERT_EQ(dialog.seen.size(), 1023u);
    for (u32 i = 0; i < 1023; ++i) {
        EXPECT_EQ(dialog.seen[i].code, 1u);
        EXPECT_EQ(dialog.seen[i].arg1, i32(i));
    }
    // Once delivered, the queue takes events again.
    EXPECT_EQ(dialog.PostDlgEvent(3, 0, 0, 0, nullptr, nullptr), 1);
}

// The messages are handed over one by one here: one iteration of the main
// context dispatches every ready message at once.
TEST_F(DialogCoreTest, TheFirstMessageDeliversEveryEventThatWaits)
{
    RecordingDialog dialog(&window);
    for (i32 i = 0; i < 3; ++i)
        ASSERT_EQ(dialog.PostDlgEvent(7, i, 0, 0, nullptr, nullptr), 1);

    std::vector<size_t> seenAfterEachMessage;
    for (int i = 0; i < 3; ++i) {
        dialog.OnQvDlgMessage(QvDialog::kCheckEventsMessage, nullptr);
        seenAfterEachMessage.push_back(dialog.seen.size());
    }
    EXPECT_EQ(seenAfterEachMessage, (std::vector<size_t>{3, 3, 3}));
    ASSERT_EQ(dialog.seen.size(), 3u);
    EXPECT_EQ(dialog.seen[0].arg1, 0);
    EXPECT_EQ(dialog.seen[2].arg1, 2);
}

TEST_F(DialogCoreTest, OtherMessagesDeliverNothing)
{
    RecordingDialog dialog(&window);
    ASSERT_EQ(dialog.PostDlgEvent(7, 0, 0, 0, nullptr, nullptr), 1);
    dialog.OnQvDlgMessage(QvFourCC("CKEW"), nullptr);
    EXPECT_TRUE(dialog.seen.empty());
    dialog.DeliverReady();
    EXPECT_EQ(dialog.seen.size(), 1u);
}

TEST_F(DialogCoreTest, AnEventPostedWhileDeliveringWaitsForTheNextMessage)
{
    RecordingDialog dialog(&window);
    PostEvent2WhenGivenEvent1(dialog);
    ASSERT_EQ(dialog.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 1);
    dialog.OnQvDlgMessage(QvDialog::kCheckEventsMessage, nullptr);
    ASSERT_EQ(dialog.seen.size(), 1u);
    dialog.OnQvDlgMessage(QvDialog::kCheckEventsMessage, nullptr);
    ASSERT_EQ(dialog.seen.size(), 2u);
    EXPECT_EQ(dialog.seen[1].code, 2u);
}

TEST_F(DialogCoreTest, MessagesReachTheDialogThroughTheMainContext)
{
    RecordingDialog dialog(&window);
    int data = 0;
    ASSERT_EQ(QvDlgImplTest::Of(dialog).PostQvDlgMsg(QvFourCC("XTRA"), &data), 1);
    ASSERT_EQ(dialog.PostDlgEvent(5, 0, 0, 0, nullptr, nullptr), 1);
    EXPECT_TRUE(dialog.seen.empty()) << "delivered inside the post";
    dialog.DeliverReady();
    ASSERT_EQ(dialog.seen.size(), 1u);
    EXPECT_EQ(dialog.seen[0].code, 5u);
}

// One iteration delivers the messages that waited when it began; a message
// posted by a handler waits for the next, so a dialog that keeps posting to
// itself cannot hold the loop.
TEST_F(DialogCoreTest, AMessagePostedWhileDeliveringWaitsForTheNextIteration)
{
    RecordingDialog dialog(&window);
    PostEvent2WhenGivenEvent1(dialog);
    ASSERT_EQ(dialog.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 1);
    g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(dialog.seen.size(), 1u);
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(dialog.seen.size(), 2u);
}

// A handler's modal run is a nested loop: messages for the outer dialog
// still arrive in it, here the one that ends the inner run.
TEST_F(DialogCoreTest, MessagesArriveDuringAHandlersModalRun)
{
    RecordingDialog outer(&window);
    RecordingDialog inner(&window);
    i32 innerResult = 0;
    outer.onEvent = [&](u32 code) {
        if (code == 1) {
            EXPECT_EQ(outer.PostDlgEvent(2, 0, 0, 0, nullptr, nullptr), 1);
            innerResult = inner.DoModal(true);
        } else {
            inner.EndDlg(0x4242);
        }
    };
    ASSERT_EQ(outer.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 1);
    ASSERT_TRUE(QvIterateUntil([&] { return outer.seen.size() == 2; }));
    EXPECT_EQ(innerResult, 0x4242);
    EXPECT_FALSE(QvDlgImplTest::Of(inner).GaveUp());
}

// A handler's modal run in the middle of a long drain: the nested messages
// go on with the events the outer drain had not reached, in order, and only
// then come to an event posted by the handler.
TEST_F(DialogCoreTest, ANestedRunGoesOnWithTheOuterDrainsEventsInOrder)
{
    constexpr i32 kEvents = 200;  // more than the UI thread takes at once
    constexpr u32 kLater = 1000;
    RecordingDialog outer(&window);
    RecordingDialog inner(&window);
    i32 innerResult = 0;
    outer.onEvent = [&](u32 code) {
        if (code == 5) {
            EXPECT_EQ(outer.PostDlgEvent(kLater, 0, 0, 0, nullptr, nullptr), 1);
            innerResult = inner.DoModal(true);
        } else if (code == kLater) {
            inner.EndDlg(0x4242);
        }
    };
    for (i32 i = 0; i < kEvents; ++i)
        ASSERT_EQ(outer.PostDlgEvent(u32(i), i, 0, 0, nullptr, nullptr), 1);
    ASSERT_TRUE(QvIterateUntil([&] { return outer.seen.size() == size_t(kEvents) + 1; }));
    EXPECT_EQ(innerResult, 0x4242);
    for (i32 i = 0; i < kEvents; ++i)
        ASSERT_EQ(outer.seen[size_t(i)].code, u32(i));
    EXPECT_EQ(outer.seen.back().code, kLater);
}

// Events the UI thread has taken from the ring but not yet handed to the
// dialog still count against the bound of 1023.
TEST_F(DialogCoreTest, TheBoundCountsEveryEventNotYetDelivered)
{
    RecordingDialog dialog(&window);
    std::vector<i32> answers;
    dialog.onEvent = [&](u32 code) {
        if (code == 0) {
            answers.push_back(dialog.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr));
            answers.push_back(dialog.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr));
        }
    };
    for (i32 i = 0; i < 1023; ++i)
        ASSERT_EQ(dialog.PostDlgEvent(u32(i), i, 0, 0, nullptr, nullptr), 1);
    dialog.OnQvDlgMessage(QvDialog::kCheckEventsMessage, nullptr);
    // While event 0 was handled 1022 waited: room for one more.
    EXPECT_EQ(answers, (std::vector<i32>{1, 0}));
    EXPECT_EQ(dialog.seen.size(), 1023u);
}

// Workers post while the UI thread delivers: each event arrives once, and
// each worker's events in the order it posted them.
TEST_F(DialogCoreTest, EventsFromManyThreadsArriveOnceInEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr i32 kEach = 5000;
    RecordingDialog dialog(&window);
    std::vector<std::unique_ptr<QvBoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<QvBoundedThread>([&dialog, t] {
            for (i32 i = 0; i < kEach; ++i) {
                // A full queue refuses; the UI thread is emptying it.
                while (dialog.PostDlgEvent(u32(t), i, 0, 0, nullptr, nullptr) == 0)
                    std::this_thread::yield();
            }
        }));
    }
    const bool all = QvIterateUntil([&] { return dialog.seen.size() >= size_t(kThreads * kEach); });
    for (auto& thread : threads)
        thread->Join();
    ASSERT_TRUE(all) << dialog.seen.size();
    dialog.DeliverReady();
    ASSERT_EQ(dialog.seen.size(), size_t(kThreads * kEach));
    std::vector<i32> next(kThreads, 0);
    for (const RecordingDialog::Seen& seen : dialog.seen) {
        ASSERT_LT(seen.code, u32(kThreads));
        ASSERT_EQ(seen.arg1, next[seen.code]) << "worker " << seen.code;
        ++next[seen.code];
    }
}

TEST_F(DialogCoreTest, AfterOnDestroyNothingIsQueuedOrDelivered)
{
    RecordingDialog dialog(&window);
    ASSERT_EQ(dialog.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 1);
    ASSERT_EQ(dialog.PostDlgEvent(1, 1, 0, 0, nullptr, nullptr), 1);
    dialog.OnDestroy();
    EXPECT_EQ(dialog.PostDlgEvent(1, 2, 0, 0, nullptr, nullptr), 0);
    // The two messages already queued find nothing.
    dialog.DeliverReady();
    EXPECT_TRUE(dialog.seen.empty());
}

TEST_F(DialogCoreTest, MessagesQueuedForADestroyedDialogAreDropped)
{
    auto dialog = std::make_unique<RecordingDialog>(&window);
    ASSERT_EQ(dialog->PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 1);
    dialog.reset();
    // Would touch the freed dialog if the source kept a plain pointer.
    QvDispatchPending();
}

// A dialog ended by a handler in the middle of a drain delivers nothing more.
TEST_F(DialogCoreTest, EndingInsideADrainStopsIt)
{
    RecordingDialog dialog(&window);
    dialog.onEvent = [&](u32) { dialog.OnDestroy(); };
    for (i32 i = 0; i < 3; ++i)
        ASSERT_EQ(dialog.PostDlgEvent(1, i, 0, 0, nullptr, nullptr), 1);
    dialog.DeliverReady();
    EXPECT_EQ(dialog.seen.size(), 1u);
}

// The UI thread drains by handing over the messages itself while the workers
// post: the main context is run only once they have stopped, so that it holds
// no more than the messages of a few queue-fulls.
TEST_F(DialogCoreTest, PostsRacingTheEndEitherGoInBeforeTheCloseOrAreRefused)
{
    constexpr int kThreads = 8;
    auto dialog = std::make_unique<RecordingDialog>(&window);
    std::atomic<bool> closed{false};
    std::atomic<bool> stop{false};
    std::atomic<int> acceptedAfterClose{0};
    std::atomic<int> refusedAfterClose{0};
    std::atomic<int> started{0};
    std::vector<std::unique_ptr<QvBoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<QvBoundedThread>([&, t] {
            started.fetch_add(1);
            while (!stop.load()) {
                // Read before the post: a post that began after the close
                // was seen must be refused.
                const bool afterClose = closed.load();
                const i32 answer = dialog->PostDlgEvent(1, t, 0, 0, nullptr, nullptr);
                if (afterClose)
                    (answer != 0 ? acceptedAfterClose : refusedAfterClose).fetch_add(1);
            }
        }));
    }
    const auto stopAll = [&] {
        stop.store(true);
        for (auto& thread : threads)
            thread->Join();
    };
    EXPECT_TRUE(QvWaitUntil([&] { return started.load() == kThreads; }, QvClock::GiveUpMs(5000)));
    while (dialog->seen.size() < 2000)
        dialog->OnQvDlgMessage(QvDialog::kCheckEventsMessage, nullptr);
    dialog->OnDestroy();
    closed.store(true);
    const size_t deliveredAtClose = dialog->seen.size();
    EXPECT_TRUE(QvWaitUntil([&] { return refusedAfterClose.load() > 100 * kThreads; }, QvClock::GiveUpMs(5000)));
    stopAll();
    EXPECT_EQ(acceptedAfterClose.load(), 0);

    dialog->DeliverReady();
    EXPECT_EQ(dialog->seen.size(), deliveredAtClose) << "delivered after the close";
    // A message queued for the dialog outlives it and finds nothing.
    ASSERT_EQ(QvDlgImplTest::Of(*dialog).PostQvDlgMsg(QvDialog::kCheckEventsMessage, nullptr), 1);
    dialog.reset();
    QvDispatchPending();
}

TEST_F(DialogCoreTest, EndDlgFromAnotherThreadEndsAModalRun)
{
    class WorkerEndedDialog : public RecordingDialog {
    public:
        using RecordingDialog::RecordingDialog;
        bool OnInit() override
        {
            ender = std::make_unique<QvBoundedThread>([this] { EndDlg(0x1234); });
            return RecordingDialog::OnInit();
        }
        std::unique_ptr<QvBoundedThread> ender;
    };
    WorkerEndedDialog dialog(&window);
    EXPECT_EQ(dialog.DoModal(true), 0x1234);
    EXPECT_FALSE(QvDlgImplTest::Of(dialog).GaveUp());
    dialog.ender->Join();
}

// An EndDlg that comes after a modal run has ended (a late worker) does not
// end the next run of the same window.
TEST_F(DialogCoreTest, ALateEndDoesNotEndTheNextRun)
{
    class TwoRunDialog : public RecordingDialog {
    public:
        using RecordingDialog::RecordingDialog;
        bool OnInit() override
        {
            if (ender)
                ender->Join();
            ender = std::make_unique<QvBoundedThread>([this, end = nextResult] { EndDlg(end); });
            return RecordingDialog::OnInit();
        }
        i32 nextResult = 0x1111;
        std::unique_ptr<QvBoundedThread> ender;
    };
    TwoRunDialog dialog(&window);
    EXPECT_EQ(dialog.DoModal(true), 0x1111);
    dialog.EndDlg(0x7777);
    dialog.nextResult = 0x2222;
    EXPECT_EQ(dialog.DoModal(true), 0x2222);
    EXPECT_FALSE(QvDlgImplTest::Of(dialog).GaveUp());
    dialog.ender->Join();
}

// Ends the modal run with the answers of the ending hooks, as set by a test.
class CommandDialog : public RecordingDialog {
public:
    using RecordingDialog::RecordingDialog;

    bool OnInit() override
    {
        // The command, then an end of its own should the command not end it.
        EXPECT_EQ(PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 1);
        EXPECT_EQ(PostDlgEvent(2, 0, 0, 0, nullptr, nullptr), 1);
        return RecordingDialog::OnInit();
    }
    void OnDlgEvent(u32 code, i32, i32, i32, void*, void*) override
    {
        if (code == 1)
            handled = DispatchCommand(command);
        else
            EndDlg(kNotEnded);
    }
    bool OnCommand(u32 got) override
    {
        asked.push_back(got);
        return true;
    }
    bool OnOK() override { return Ask(QvFourCC("OnOK")); }
    bool OnCancel() override { return Ask(QvFourCC("Canc")); }
    bool OnNo() override { return Ask(QvFourCC("OnNo")); }

    static constexpr i32 kNotEnded = 0x7777;
    u32 command = 0;
    bool agree = true;
    bool handled = false;
    std::vector<u32> asked;

private:
    bool Ask(u32 hook)
    {
        asked.push_back(hook);
        return agree;
    }
};

// Ends its modal run with OK from an event posted in OnInit, noting what
// control 1 answered during the run.
class CommandDialogForEnd : public RecordingDialog {
public:
    using RecordingDialog::RecordingDialog;

    bool OnInit() override
    {
        EXPECT_EQ(PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 1);
        return RecordingDialog::OnInit();
    }
    void OnDlgEvent(u32, i32, i32, i32, void*, void*) override
    {
        controlSeenInRun = GetControlRef(1);
        EXPECT_TRUE(DispatchCommand(kQvCommandOK));
    }

    void* controlSeenInRun = nullptr;
};

struct CommandCase {
    u32 command;
    bool agree;
    u32 hook;
    i32 result;
};

class DialogCommandTest : public QvClockScaleTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(DialogCommandTest, EndingCommandsAskTheirHook)
{
    QvDlgTestWindow window;
    CommandDialog dialog(&window);
    dialog.command = GetParam().command;
    dialog.agree = GetParam().agree;
    EXPECT_EQ(dialog.DoModal(false), GetParam().result);
    EXPECT_TRUE(dialog.handled);
    EXPECT_EQ(dialog.asked, std::vector<u32>{GetParam().hook});
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DialogCommandTest,
    ::testing::Values(CommandCase{kQvCommandOK, true, QvFourCC("OnOK"), kQvDlgResultOK},
                      CommandCase{kQvCommandOK, false, QvFourCC("OnOK"), CommandDialog::kNotEnded},
                      CommandCase{kQvCommandCancel, true, QvFourCC("Canc"), kQvDlgResultCancel},
                      CommandCase{kQvCommandClose, true, QvFourCC("Canc"), kQvDlgResultCancel},
                      CommandCase{kQvCommandQuit, true, QvFourCC("Canc"), kQvDlgResultCancel},
                      CommandCase{kQvCommandQuit, false, QvFourCC("Canc"), CommandDialog::kNotEnded},
                      CommandCase{kQvCommandNo, true, QvFourCC("OnNo"), kQvDlgResultNo},
                      CommandCase{kQvCommandIdOK, true, QvFourCC("OnOK"), kQvDlgResultOK},
                      CommandCase{kQvCommandIdOK, false, QvFourCC("OnOK"), CommandDialog::kNotEnded},
                      CommandCase{kQvCommandIdCancel, true, QvFourCC("Canc"), kQvDlgResultCancel},
                      CommandCase{kQvCommandIdNo, true, QvFourCC("OnNo"), kQvDlgResultNo},
                      CommandCase{0x10003, true, 0x10003, CommandDialog::kNotEnded},
                      CommandCase{QvFourCC("abou"), true, QvFourCC("abou"), CommandDialog::kNotEnded}));

// A refusing OnInit ends the run: nothing shown, OnDestroy run, so the
// adapters go and an event posted from OnInit is never delivered.
TEST_F(DialogCoreTest, ARefusingOnInitEndsTheRunWithoutShowing)
{
    class RefusingDialog : public RecordingDialog {
    public:
        using RecordingDialog::RecordingDialog;
        bool OnInit() override
        {
            static_cast<void>(RecordingDialog::OnInit());
            EXPECT_EQ(PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 1);
            return false;
        }
    };
    int control = 0;
    window.controls = {{1, &control}};
    for (const bool modal : {true, false}) {
        RefusingDialog dialog(&window);
        if (modal) {
            // A dialog result, not a result code: the refusal reads as Cancel.
            EXPECT_EQ(dialog.DoModal(true), kQvDlgResultCancel);
        } else {
            const QvResult result = dialog.DoModeless(true);
            EXPECT_TRUE(QvFailed(result)) << std::hex << result;
        }
        EXPECT_EQ(QvDlgImplTest::Of(dialog).GetShowCount(), 0u) << modal;
        EXPECT_FALSE(dialog.IsDlgVisible()) << modal;
        EXPECT_EQ(dialog.GetControlRef(1), nullptr) << modal;
        EXPECT_EQ(dialog.PostDlgEvent(2, 0, 0, 0, nullptr, nullptr), 0) << modal;
        dialog.DeliverReady();
        EXPECT_TRUE(dialog.seen.empty()) << modal;
    }
}

// The modal run ends with OnDestroy: adapters gone, posts refused.
TEST_F(DialogCoreTest, OnDestroyFollowsAModalRun)
{
    int control = 0;
    window.controls = {{1, &control}};
    CommandDialogForEnd dialog(&window);
    EXPECT_EQ(dialog.DoModal(false), kQvDlgResultOK);
    EXPECT_EQ(dialog.controlSeenInRun, &control);
    EXPECT_EQ(dialog.GetControlRef(1), nullptr);
    EXPECT_EQ(dialog.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 0);
}

// An event the platform side cannot be told about is not left queued.
TEST_F(DialogCoreTest, AnEventThePlatformSideRefusesIsNotQueued)
{
    PostScript script;
    ScriptedDialog dialog(script);
    script.postAnswer.store(0);
    EXPECT_EQ(dialog.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 0);
    script.postAnswer.store(1);
    EXPECT_EQ(dialog.PostDlgEvent(2, 0, 0, 0, nullptr, nullptr), 1);
    script.postAnswer.store(0);
    EXPECT_EQ(dialog.PostDlgEvent(3, 0, 0, 0, nullptr, nullptr), 0);
    dialog.OnQvDlgMessage(QvDialog::kCheckEventsMessage, nullptr);
    ASSERT_EQ(dialog.seen.size(), 1u);
    EXPECT_EQ(dialog.seen[0].code, 2u);
}

// A worker's post that the platform side refuses is taken back even when the
// UI thread refills its batch between the post and the take-back: the drain
// takes no event beyond those waiting when it began, so the refused one is
// still queued and the post answers 0.
TEST_F(DialogCoreTest, ARefusedPostDuringADrainIsTakenBack)
{
    constexpr u32 kEvents = 65;  // one more than the UI thread takes at once
    constexpr u32 kLate = 1000;
    PostScript script;
    ScriptedDialog dialog(script);
    for (u32 code = 0; code < kEvents; ++code)
        ASSERT_EQ(dialog.PostDlgEvent(code, 0, 0, 0, nullptr, nullptr), 1);

    std::atomic<bool> lateQueued{false};
    std::atomic<bool> refilled{false};
    script.postAnswer.store(0);
    script.duringPost = [&] {
        lateQueued.store(true);
        static_cast<void>(QvWaitUntil([&] { return refilled.load(); }, QvClock::GiveUpMs(5000)));
    };
    std::atomic<i32> lateAnswer{-1};
    std::unique_ptr<QvBoundedThread> worker;
    dialog.onEvent = [&](u32 code) {
        if (code == 0) {
            worker = std::make_unique<QvBoundedThread>([&] {
                lateAnswer.store(dialog.PostDlgEvent(kLate, 0, 0, 0, nullptr, nullptr));
            });
            EXPECT_TRUE(QvWaitUntil([&] { return lateQueued.load(); }, QvClock::GiveUpMs(5000)));
        } else if (code == kEvents - 1) {
            refilled.store(true);  // the batch was refilled to hand this one out
        }
    };
    dialog.OnQvDlgMessage(QvDialog::kCheckEventsMessage, nullptr);
    refilled.store(true);
    ASSERT_NE(worker, nullptr);
    worker->Join();
    EXPECT_EQ(lateAnswer.load(), 0);
    dialog.OnQvDlgMessage(QvDialog::kCheckEventsMessage, nullptr);
    ASSERT_EQ(dialog.seen.size(), size_t(kEvents));
    for (u32 code = 0; code < kEvents; ++code)
        EXPECT_EQ(dialog.seen[code].code, code);
}

// Posts do not wait for each other: a worker's post comes and goes while an
// earlier one is still handing its message over, and when the earlier one is
// refused, the event withdrawn is its own, not the newer one.
TEST_F(DialogCoreTest, ARefusedPostWithdrawsItsOwnEventNotALaterOne)
{
    PostScript script;
    ScriptedDialog dialog(script);
    std::atomic<bool> firstQueued{false};
    std::atomic<bool> secondDone{false};
    const std::thread::id main = std::this_thread::get_id();
    script.duringPost = [&] {
        if (std::this_thread::get_id() == main)
            return;
        firstQueued.store(true);
        EXPECT_TRUE(QvWaitUntil([&] { return secondDone.load(); }, QvClock::GiveUpMs(5000)));
        script.postAnswer.store(0);
    };
    std::atomic<i32> firstAnswer{-1};
    QvBoundedThread worker([&] { firstAnswer.store(dialog.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr)); });
    ASSERT_TRUE(QvWaitUntil([&] { return firstQueued.load(); }, QvClock::GiveUpMs(5000)));
    EXPECT_EQ(dialog.PostDlgEvent(2, 0, 0, 0, nullptr, nullptr), 1);
    secondDone.store(true);
    worker.Join();
    EXPECT_EQ(firstAnswer.load(), 0);

    dialog.OnQvDlgMessage(QvDialog::kCheckEventsMessage, nullptr);
    ASSERT_EQ(dialog.seen.size(), 1u);
    EXPECT_EQ(dialog.seen[0].code, 2u);
}

// Workers whose hand-overs are refused now and then, against a UI thread
// that drains all the while: a refused post's withdrawal races the drain's
// take of the same event. An event is delivered exactly when its post
// answered 1, once, and each worker's delivered events keep its order.
TEST_F(DialogCoreTest, RefusedPostsRacingADrainAreDeliveredExactlyWhenTheyAnswer1)
{
    constexpr int kThreads = 4;
    constexpr i32 kEach = 4000;
    PostScript script;
    std::atomic<u32> handOvers{0};
    script.duringPost = [&] { script.postAnswer.store(handOvers.fetch_add(1) % 3 == 0 ? 0 : 1); };
    ScriptedDialog dialog(script);
    std::vector<std::vector<i32>> answers(kThreads);
    std::atomic<int> finished{0};
    std::vector<std::unique_ptr<QvBoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<QvBoundedThread>([&, t] {
            for (i32 i = 0; i < kEach; ++i)
                answers[size_t(t)].push_back(dialog.PostDlgEvent(u32(t), i, 0, 0, nullptr, nullptr));
            finished.fetch_add(1);
        }));
    }
    // Ends when the workers do; each is bounded.
    while (finished.load() < kThreads)
        dialog.OnQvDlgMessage(QvDialog::kCheckEventsMessage, nullptr);
    for (auto& thread : threads)
        thread->Join();
    dialog.OnQvDlgMessage(QvDialog::kCheckEventsMessage, nullptr);

    std::vector<std::vector<i32>> delivered(kThreads);
    for (const RecordingDialog::Seen& seen : dialog.seen) {
        ASSERT_LT(seen.code, u32(kThreads));
        delivered[seen.code].push_back(seen.arg1);
    }
    size_t refused = 0;
    for (int t = 0; t < kThreads; ++t) {
        std::vector<i32> answered1;
        for (i32 i = 0; i < kEach; ++i) {
            if (answers[size_t(t)][size_t(i)] == 1)
                answered1.push_back(i);
            else
                ++refused;
        }
        EXPECT_EQ(delivered[size_t(t)], answered1) << "worker " << t;
    }
    EXPECT_GT(refused, 0u);
}

// A worker in the middle of a post or an end when the UI thread ends the
// dialog and deletes it: the UI thread waits for the call, which never sees
// the platform side go.
struct WorkerCall {
    const char* name;
    void (*call)(QvDialog&);
};

const WorkerCall kWorkerCalls[] = {
    {"post", [](QvDialog& dialog) { EXPECT_EQ(dialog.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 1); }},
    {"end", [](QvDialog& dialog) { dialog.EndDlg(kQvDlgResultOK); }},
};

TEST_F(DialogCoreTest, AWorkersCallUnderWayFinishesBeforeThePlatformSideGoes)
{
    for (const WorkerCall& worker : kWorkerCalls) {
        SCOPED_TRACE(worker.name);
        PostScript script;
        script.holdCalls = true;
        auto dialog = std::make_unique<ScriptedDialog>(script);
        QvDialog* target = dialog.get();
        QvBoundedThread caller([&] { worker.call(*target); });
        ASSERT_TRUE(QvWaitUntil([&] { return script.callUnderWay.load(); }, QvClock::GiveUpMs(5000)));
        dialog->OnDestroy();
        dialog.reset();
        caller.Join();
        EXPECT_TRUE(script.implGone.load());
        EXPECT_FALSE(script.goneDuringCall.load()) << "the platform side went while a worker's call used it";
    }
}

TEST_F(DialogCoreTest, WithoutAPlatformSideRunsAndTitlesFail)
{
    RecordingDialog dialog(nullptr);
    EXPECT_EQ(dialog.DoModal(true), kQvErrNoDlgImpl);
    EXPECT_EQ(dialog.DoModeless(true), kQvErrNoDlgImpl);
    EXPECT_EQ(dialog.SetDialogTitle("Title"), kQvErrNoDlgImpl);
    EXPECT_EQ(dialog.GetWndRef(), nullptr);
    EXPECT_FALSE(dialog.IsDlgVisible());
    // Not queued: there is no one to deliver it.
    EXPECT_EQ(dialog.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 0);
    dialog.OnQvDlgMessage(QvDialog::kCheckEventsMessage, nullptr);
    EXPECT_TRUE(dialog.seen.empty());
    dialog.CreateTimer(10);
    dialog.OnDestroy();
}

TEST_F(DialogCoreTest, AModelessRunShowsAndEndsWithTheDialog)
{
    window.controls = {{1, &window}};
    RecordingDialog dialog(&window);
    ASSERT_EQ(dialog.DoModeless(false), kQvOK);
    EXPECT_TRUE(dialog.IsDlgVisible());
    ASSERT_EQ(dialog.SetDialogTitle("Zweite Ansicht"), kQvOK);
    EXPECT_EQ(QvDlgImplTest::Of(dialog).GetTitle(), "Zweite Ansicht");
    EXPECT_EQ(dialog.GetControlRef(1), &window);

    dialog.EndDlg(kQvDlgResultOK);
    EXPECT_FALSE(dialog.IsDlgVisible());
    EXPECT_EQ(dialog.GetControlRef(1), nullptr) << "the adapters go with the run";
    EXPECT_EQ(dialog.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 0);
}

TEST_F(DialogCoreTest, UnknownControlsAnswerThroughTheNullAdapter)
{
    int first = 0;
    int second = 0;
    window.controls = {{1, &first}, {2, &second}};
    RecordingDialog dialog(&window);
    ASSERT_TRUE(dialog.OnInit());
    ASSERT_EQ(dialog.ShowControl(2, false), kQvOK);

    EXPECT_EQ(dialog.ShowControl(99, true), kQvOK);
    EXPECT_EQ(dialog.EnableControl(99, true), kQvOK);
    EXPECT_EQ(dialog.GetControlRef(99), nullptr);
    EXPECT_FALSE(dialog.IsControlVisible(99));
    EXPECT_FALSE(dialog.IsControlEnabled(99));
    EXPECT_EQ(&dialog.GetSafeControl(99), &QvNullCtrl::Shared());
    // The known controls are untouched.
    EXPECT_TRUE(dialog.IsControlVisible(1));
    EXPECT_FALSE(dialog.IsControlVisible(2));
    EXPECT_EQ(dialog.GetControlRef(1), &first);
    EXPECT_EQ(dialog.GetControlRef(2), &second);
}

// Posting threads pass the gate in a loop, more of them than it has lanes, so
// every lane carries posts; each end that holds it must find none under way
// and none may pass while it holds. An end that missed a lane fails at once.
TEST(PostGateTest, NoPostIsUnderWayWhileAnEndHoldsTheGate)
{
    constexpr int kThreads = 16;
    constexpr int kEnds = 2000;
    QvPostGate gate;
    std::atomic<int> underWay{0};
    std::atomic<bool> ending{false};
    std::atomic<int> passedDuringAnEnd{0};
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::unique_ptr<QvBoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<QvBoundedThread>([&] {
            started.fetch_add(1);
            while (!stop.load()) {
                const QvPostGate::Shared pass(gate);
                underWay.fetch_add(1);
                if (ending.load())
                    passedDuringAnEnd.fetch_add(1);
                underWay.fetch_sub(1);
            }
        }));
    }
    ASSERT_TRUE(QvWaitUntil([&] { return started.load() == kThreads; }, QvClock::GiveUpMs(5000)));
    int endsThatSawAPost = 0;
    for (int i = 0; i < kEnds; ++i) {
        const QvPostGate::Alone hold(gate);
        ending.store(true);
        if (underWay.load() != 0)
            ++endsThatSawAPost;
        ending.store(false);
    }
    stop.store(true);
    for (auto& thread : threads)
        thread->Join();
    EXPECT_EQ(endsThatSawAPost, 0);
    EXPECT_EQ(passedDuringAnEnd.load(), 0);
}

TEST(NullCtrlTest, AnswersAsAControlThatIsNotThere)
{
    IQvDlgCtrl& null = QvNullCtrl::Shared();
    EXPECT_EQ(null.GetID(), 0xFFFFFFFFu);
    EXPECT_EQ(null.GetCtrlRef(), nullptr);
    null.Enable(true);
    null.Show(true);
    null.RevertVal(true);
    EXPECT_FALSE(null.IsEnabled());
    EXPECT_FALSE(null.IsVisible());
    EXPECT_EQ(null.GetVal(), 0);
    EXPECT_EQ(null.SetVal(5), kQvErrCtrlNotSupported);
    EXPECT_EQ(null.SetText("text"), kQvErrCtrlNotSupported);
    EXPECT_EQ(null.EnableToolTip(true), kQvErrCtrlNotSupported);
    EXPECT_EQ(null.SetToolTipText("tip"), kQvErrCtrlNotSupported);
    char buffer[8] = "kept";
    u32 length = sizeof buffer;
    EXPECT_EQ(null.GetText(buffer, length), kQvErrCtrlNotSupported);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(buffer, "kept");
    EXPECT_EQ(null.SendMsg(1, 0, 0, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(null.GetLastError(), kQvOK);
}

// The control factory registered with the dialog unit, claiming the controls
// whose platform control is marked.
struct FactoryLog {
    std::vector<void*> offered;
    void* claimed = nullptr;
};

class FactoryCtrl : public QvDlgTestCtrl {
public:
    using QvDlgTestCtrl::QvDlgTestCtrl;
};

class DialogFactoryTest : public DialogCoreTest {
protected:
    void TearDown() override
    {
        while (PzDialog::GetUserCount() != 0)
            static_cast<void>(PzDialog::Terminate());
        DialogCoreTest::TearDown();
    }

    static IQvDlgCtrl* Factory(GtkWidget* control, void* context)
    {
        auto* log = static_cast<FactoryLog*>(context);
        log->offered.push_back(control);
        return control == log->claimed ? new FactoryCtrl(0, control) : nullptr;
    }
};

TEST_F(DialogFactoryTest, CreateControlsOffersEveryControlToTheFactoryFirst)
{
    int a = 0;
    int b = 0;
    int c = 0;
    window.controls = {{10, &a}, {20, &b}, {30, &c}};
    FactoryLog log;
    log.claimed = &b;
    ASSERT_EQ(PzDialog::Init(nullptr, Factory, &log), kQvOK);

    RecordingDialog dialog(&window);
    ASSERT_TRUE(dialog.OnInit());
    EXPECT_EQ(log.offered, (std::vector<void*>{&a, &b, &c}));
    EXPECT_NE(dynamic_cast<FactoryCtrl*>(&dialog.GetSafeControl(20)), nullptr);
    for (u32 id : {10u, 30u}) {
        IQvDlgCtrl& own = dialog.GetSafeControl(id);
        EXPECT_EQ(dynamic_cast<FactoryCtrl*>(&own), nullptr) << id;
        EXPECT_NE(&own, &QvNullCtrl::Shared()) << id;
    }
    EXPECT_EQ(dialog.GetControlRef(30), &c);

    // A second OnInit replaces the adapters, deleting the first ones.
    ASSERT_TRUE(dialog.OnInit());
    EXPECT_EQ(log.offered.size(), 6u);
    EXPECT_EQ(dialog.GetControlRef(20), &b);
}

TEST_F(DialogCoreTest, OnDestroyTwiceThenTheDestructorAreHarmless)
{
    int control = 0;
    window.controls = {{1, &control}};
    auto dialog = std::make_unique<RecordingDialog>(&window);
    ASSERT_TRUE(dialog->OnInit());
    dialog->CreateTimer(1000);
    ASSERT_EQ(dialog->PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 1);

    dialog->OnDestroy();
    EXPECT_FALSE(QvDlgImplTest::Of(*dialog).IsTimerRunning());
    EXPECT_EQ(dialog->GetControlRef(1), nullptr);
    dialog->OnDestroy();
    EXPECT_EQ(dialog->PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 0);
    dialog.reset();
}

TEST_F(DialogCoreTest, TheTimerTicksWithClockTimeUntilStoppedOrReplaced)
{
    constexpr u32 kIntervalMs = 1000;
    RecordingDialog dialog(&window);
    const u64 created = QvClock::NowMs();
    dialog.CreateTimer(kIntervalMs);
    ASSERT_TRUE(QvIterateUntil([&] { return dialog.ticks.size() >= 3; }));
    // Clock milliseconds: the first tick comes an interval after the start
    // (less the clock's truncation), each later one an interval after it.
    EXPECT_GE(dialog.ticks[0] + 1, created + kIntervalMs);
    EXPECT_GE(dialog.ticks[2] + 1, dialog.ticks[1] + kIntervalMs);
    EXPECT_LE(dialog.ticks[2], QvClock::NowMs());

    // A far longer timer in its place: the short one ticks no more.
    dialog.CreateTimer(kIntervalMs * 1000);
    const size_t ticksBefore = dialog.ticks.size();
    const int fiveIntervalsRealMs = int(5 * kIntervalMs * QvClock::GetTimeScale()) + 1;
    EXPECT_FALSE(QvIterateUntil([&] { return dialog.ticks.size() > ticksBefore; }, fiveIntervalsRealMs));
    EXPECT_TRUE(QvDlgImplTest::Of(dialog).IsTimerRunning());

    dialog.CreateTimer(kIntervalMs);
    dialog.DestroyTimer();
    EXPECT_FALSE(QvDlgImplTest::Of(dialog).IsTimerRunning());
    EXPECT_FALSE(QvIterateUntil([&] { return dialog.ticks.size() > ticksBefore; }, fiveIntervalsRealMs));
}

}  // namespace
