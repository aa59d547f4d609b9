// The dialog's event queue and wake-ups on a GLib main context, without a
// display: a dialog without a window queues, posts and wakes like any other.
// The test's main thread is the user-interface thread.
#include "QvDialogLayer.h"
#include "QvOstrapDialog.h"
#include "QvUiThread.h"

#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "support/QvMainContextWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts every delivery of every RecordingDialog, including any (wrongly)
// made after a dialog has gone.
std::atomic<int> deliveriesEver{0};

// A dialog without a window that records what reaches its hooks.
class RecordingDialog : public QvOstrapDialog {
public:
    // The drain number taken at delivery shows whether two events came out of the same
    // ProcessEvents call or out of separate ones.
    struct Seen {
        u32 id;
        i32 a1;
        std::thread::id thread;
        u32 drain;
    };

    // Every wake-up that reaches the UI thread is one drain.
    std::vector<Seen> seen;
    u32 drains = 0;
    // Runs after the event has been added to seen, so a hook that posts or looks back finds the
    // current event already recorded.
    std::function<void(const QvEVENT&)> onEvent;

    QvResult OnDlgEvent(const QvEVENT& event) override
    {
        ++deliveriesEver;
        seen.push_back({event.id, event.a1, std::this_thread::get_id(), drains});
        if (onEvent)
            onEvent(event);
        return kQvOK;
    }

    QvResult ProcessEvents() override
    {
        // Counted before the base class delivers, so events handed out by this call carry its
        // number; the first drain is 1, and 0 means none has run.
        ++drains;
        return QvOstrapDialog::ProcessEvents();
    }

    // Takes the oldest event off the queue without delivering it. The wake-up scheduled by its
    // post stays pending, so a later drain may find one event fewer than there were posts.
    bool TakeOne()
    {
        QvEVENT event;
        return EventQueue().GetNextEvent(event);
    }
};

class DialogQueueTest : public ::testing::Test {
protected:
    // An ASSERT that fails in SetUp keeps the test body from running, so no test goes on without a
    // user-interface thread.
    void SetUp() override { ASSERT_TRUE(QvUiThread::Start()); }
    // Nothing of one test may run in the next.
    void TearDown() override { QvDispatchPending(); }
};

QvEVENT Event(u32 id, i32 a1 = 0)
{
    return QvEVENT(id, a1);
}

// --- Capacity -------------------------------------------------------------------------------------

TEST_F(DialogQueueTest, FullQueueRefusesDropsAndDoesNotWakeUntilOneIsTaken)
{
    RecordingDialog dialog;
    // Nothing iterates the main context during this loop, so all 1023 events stay queued and fill
    // the queue exactly.
    for (i32 i = 0; i < 1023; ++i)
        ASSERT_EQ(dialog.PostEvent(Event(1, i)), kQvOK) << i;

    EXPECT_EQ(dialog.PostEvent(Event(1, 5000)), kQvErrFailure);
    // No event of id 2 is waiting, so there is nothing to overwrite and this post would need a
    // free place as well.
    EXPECT_EQ(dialog.PostUnique(Event(2, 5001)), kQvErrFailure);

    // Removes the event with a1 0, which frees one place; the next post then goes to the end of
    // the queue.
    ASSERT_TRUE(dialog.TakeOne());
    EXPECT_EQ(dialog.PostEvent(Event(1, 6000)), kQvOK);

    // 1023 posts less the one taken plus the one added gives 1023 deliveries. The first drain can
    // deliver them all while most wake-ups are still pending, so the rest must be dispatched
    // before drains is compared.
    ASSERT_TRUE(QvIterateUntil([&] { return dialog.seen.size() == 1023; }));
    QvDispatchPending();
    // One wake-up per post that queued something, none for the refused ones.
    EXPECT_EQ(dialog.drains, 1024u);
    ASSERT_EQ(dialog.seen.size(), 1023u);
    EXPECT_EQ(dialog.seen.front().a1, 1);
    EXPECT_EQ(dialog.seen.back().a1, 6000);
    for (const RecordingDialog::Seen& seen : dialog.seen)
        EXPECT_NE(seen.a1, 5000);
}

// --- Unique posts ---------------------------------------------------------------------------------

struct UniqueCase {
    const char* name;
    std::vector<std::pair<u32, i32>> queued;
    // The count includes the events in queued, so 0 adds nothing and 1023 after one queued event
    // adds 1022.
    u32 fillTo;  // further events of id 99 up to this many waiting
    std::pair<u32, i32> unique;
    QvResult answer;
    // The first delivered events, in order, and how many arrive in all.
    std::vector<std::pair<u32, i32>> deliveredFirst;
    // May be larger than deliveredFirst: the full-queue rows name two events out of 1023. It must
    // not be smaller, since the test indexes seen by the length of deliveredFirst.
    size_t deliveredCount;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DialogUniquePostTest : public DialogQueueTest, public ::testing::WithParamInterface<UniqueCase> {};

TEST_P(DialogUniquePostTest, OverwritesTheOldestOfItsIdInPlaceOrAppends)
{
    const UniqueCase& row = GetParam();
    RecordingDialog dialog;
    for (const auto& [id, a1] : row.queued)
        ASSERT_EQ(dialog.PostEvent(Event(id, a1)), kQvOK);
    // Counts the accepted ordinary posts, each of which schedules one wake-up; the expected number
    // of drains is worked out from it.
    u32 posted = u32(row.queued.size());
    for (; posted < row.fillTo; ++posted)
        ASSERT_EQ(dialog.PostEvent(Event(99, -1)), kQvOK);

    EXPECT_EQ(dialog.PostUnique(Event(row.unique.first, row.unique.second)), row.answer);

    // Waits for at least the expected count, so a surplus delivery ends the wait and is then
    // reported by the exact comparison below.
    ASSERT_TRUE(QvIterateUntil([&] { return dialog.seen.size() >= row.deliveredCount; }));
    QvDispatchPending();
    // An overwrite wakes the dialog too, although it adds no event: IdQueuedTwice makes 3 posts
    // and 1 overwrite, so 4 drains deliver 3 events. A refused unique post adds no drain.
    EXPECT_EQ(dialog.drains, posted + (row.answer == kQvOK ? 1 : 0));
    ASSERT_EQ(dialog.seen.size(), row.deliveredCount);
    for (size_t i = 0; i < row.deliveredFirst.size(); ++i) {
        EXPECT_EQ(dialog.seen[i].id, row.deliveredFirst[i].first) << i;
        EXPECT_EQ(dialog.seen[i].a1, row.deliveredFirst[i].second) << i;
    }
}

// In IdQueuedTwice the value 9 replaces the 1 at the front, while the later event of the same id
// keeps its 3. A full queue accepts a unique post whose id is waiting, because overwriting needs
// no free place.
INSTANTIATE_TEST_SUITE_P(
    Rows, DialogUniquePostTest,
    ::testing::Values(
        UniqueCase{"IdQueuedTwice", {{1, 1}, {2, 2}, {1, 3}}, 0, {1, 9}, kQvOK, {{1, 9}, {2, 2}, {1, 3}}, 3},
        UniqueCase{"IdNotQueued", {{1, 1}, {2, 2}}, 0, {3, 9}, kQvOK, {{1, 1}, {2, 2}, {3, 9}}, 3},
        UniqueCase{"EmptyQueue", {}, 0, {3, 9}, kQvOK, {{3, 9}}, 1},
        UniqueCase{"FullQueueWithTheId", {{7, 1}}, 1023, {7, 9}, kQvOK, {{7, 9}, {99, -1}}, 1023},
        UniqueCase{"FullQueueWithoutTheId", {{7, 1}}, 1023, {8, 9}, kQvErrFailure, {{7, 1}, {99, -1}}, 1023}),
    [](const ::testing::TestParamInfo<UniqueCase>& info) { return info.param.name; });

// --- Delivery -------------------------------------------------------------------------------------

TEST_F(DialogQueueTest, PostsFromFourWorkersAllArriveOnTheUiThreadEachInOrder)
{
    constexpr int kWorkers = 4;
    constexpr i32 kPerWorker = 2000;  // more than the queue holds, so workers meet a full queue
    // Declared before the workers, which hold a reference to it, so that it is destroyed after the
    // thread objects.
    RecordingDialog dialog;
    std::vector<std::unique_ptr<QvBoundedThread>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.push_back(std::make_unique<QvBoundedThread>([&dialog, w] {
            for (i32 i = 0; i < kPerWorker; ++i) {
                // The index advances only after the event was accepted, so a full queue delays a
                // worker but leaves no gap in its sequence.
                while (dialog.PostEvent(Event(u32(100 + w), i)) != kQvOK)
                    std::this_thread::yield();
            }
        }));
    }
    // Must come before the joins: 8000 events do not fit in the queue, and the workers would retry
    // forever if this thread stopped draining. EXPECT lets the joins run even when the wait fails.
    EXPECT_TRUE(QvIterateUntil([&] { return dialog.seen.size() == size_t(kWorkers * kPerWorker); }));
    for (auto& worker : workers)
        worker->Join();
    QvDispatchPending();

    ASSERT_EQ(dialog.seen.size(), size_t(kWorkers * kPerWorker));
    // Holds the next a1 expected from each worker. Events of different workers may interleave
    // freely; only the order within one worker is checked.
    std::vector<i32> next(kWorkers, 0);
    for (const RecordingDialog::Seen& seen : dialog.seen) {
        EXPECT_EQ(seen.thread, std::this_thread::get_id());
        // Ids run from 100 to 103, so id 102 belongs to worker 2; the range check guards the index
        // into next.
        const int w = int(seen.id) - 100;
        ASSERT_TRUE(w >= 0 && w < kWorkers) << seen.id;
        EXPECT_EQ(seen.a1, next[size_t(w)]++) << "worker " << w;
    }
}

TEST_F(DialogQueueTest, AnEventPostedFromOnDlgEventArrivesInTheSameDrain)
{
    RecordingDialog dialog;
    dialog.onEvent = [&dialog](const QvEVENT& event) {
        // Reacts to id 1 alone, since an answer to each event would keep the drain posting for
        // itself without end.
        if (event.id == 1) {
            EXPECT_EQ(dialog.PostEvent(Event(2)), kQvOK);
        }
    };
    ASSERT_EQ(dialog.PostEvent(Event(1)), kQvOK);
    ASSERT_TRUE(QvIterateUntil([&] { return dialog.seen.size() == 2; }));
    EXPECT_EQ(dialog.seen[0].id, 1u);
    EXPECT_EQ(dialog.seen[1].id, 2u);
    // The second post has a wake-up of its own, so arrival alone would prove little; equal numbers
    // show that the running drain picked the event up.
    EXPECT_EQ(dialog.seen[0].drain, dialog.seen[1].drain);
}

TEST_F(DialogQueueTest, APostOnTheUiThreadIsDeliveredAfterThePosterReturns)
{
    RecordingDialog dialog;
    ASSERT_EQ(dialog.PostEvent(Event(1)), kQvOK);
    ASSERT_EQ(dialog.PostUnique(Event(2)), kQvOK);
    // Posting only queues and schedules, so a caller on the UI thread is not re-entered by
    // OnDlgEvent before the main context is iterated.
    EXPECT_TRUE(dialog.seen.empty());
    EXPECT_EQ(dialog.drains, 0u);
    ASSERT_TRUE(QvIterateUntil([&] { return dialog.seen.size() == 2; }));
}

// --- The dialog goes --------------------------------------------------------------------------------

TEST_F(DialogQueueTest, SourcesPendingWhenTheDialogGoesRunNothingAndItsLinkRefuses)
{
    auto dialog = std::make_unique<RecordingDialog>();
    // Shared ownership lets the link outlive the dialog, which is what the calls after the reset
    // rely on.
    const std::shared_ptr<QvDialogLink> link = dialog->GetLink();
    ASSERT_EQ(dialog->PostEvent(Event(1)), kQvOK);
    ASSERT_EQ(link->PostUnique(Event(2)), kQvOK);
    ASSERT_EQ(link->EndDlg(kQvDlgResultOK), kQvOK);
    QvBoundedThread worker([&link] {
        EXPECT_EQ(link->PostEvent(Event(3)), kQvOK);
        EXPECT_EQ(link->EndDlg(kQvDlgResultNo), kQvOK);
    });
    worker.Join();
    // Makes sure there are sources left to run; without them the unchanged delivery count below
    // would prove nothing.
    ASSERT_TRUE(g_main_context_pending(nullptr));

    const int deliveriesBefore = deliveriesEver;
    dialog.reset();
    QvDispatchPending();
    EXPECT_EQ(deliveriesEver, deliveriesBefore);

    EXPECT_EQ(link->PostEvent(Event(4)), kQvErrNoDlgImpl);
    EXPECT_EQ(link->PostUnique(Event(4)), kQvErrNoDlgImpl);
    EXPECT_EQ(link->EndDlg(kQvDlgResultOK), kQvErrNoDlgImpl);
    // The refused calls must not have scheduled a source either.
    EXPECT_FALSE(g_main_context_pending(nullptr));
}

TEST_F(DialogQueueTest, WorkersPostingThroughTheLinkWhileTheDialogGoesStopCleanly)
{
    constexpr int kWorkers = 4;
    auto dialog = std::make_unique<RecordingDialog>();
    const std::shared_ptr<QvDialogLink> link = dialog->GetLink();
    std::atomic<int> refused{0};
    std::vector<std::unique_ptr<QvBoundedThread>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.push_back(std::make_unique<QvBoundedThread>([&link, &refused] {
            for (i32 i = 0;; ++i) {
                const QvResult posted = i % 2 == 0 ? link->PostEvent(Event(1, i)) : link->PostUnique(Event(2, i));
                // A full queue also refuses posts, but the worker just goes on with the next
                // number; only the answer for a dialog that has gone ends the loop.
                if (posted == kQvErrNoDlgImpl)
                    break;
            }
            ++refused;
        }));
    }
    // Waits until deliveries are flowing, so the dialog is destroyed in the middle of the posting
    // rather than before it starts.
    ASSERT_TRUE(QvIterateUntil([&] { return dialog->seen.size() > 100; }));
    dialog.reset();
    for (auto& worker : workers)
        worker->Join();
    EXPECT_EQ(refused, kWorkers);
    QvDispatchPending();
}

// --- Pumping and the UI thread ---------------------------------------------------------------------

TEST_F(DialogQueueTest, PumpEventsRunsWhatIsPendingOnTheUiThreadOnly)
{
    RecordingDialog dialog;
    // Clears leftover sources first, so that the failure on the next line can only mean that
    // nothing was pending.
    QvDispatchPending();
    EXPECT_EQ(dialog.PumpEvents(), kQvErrFailure);  // nothing to run

    ASSERT_EQ(dialog.PostEvent(Event(1)), kQvOK);
    // Starts as success, so the check fails if the worker's call leaves no failure behind. The
    // event is still waiting then, which makes the thread the reason for the refusal.
    QvResult fromWorker = kQvOK;
    QvBoundedThread worker([&dialog, &fromWorker] { fromWorker = dialog.PumpEvents(); });
    worker.Join();
    EXPECT_EQ(fromWorker, kQvErrFailure);
    EXPECT_TRUE(dialog.seen.empty());

    EXPECT_EQ(dialog.PumpEvents(), kQvOK);
    ASSERT_EQ(dialog.seen.size(), 1u);
}

TEST_F(DialogQueueTest, TheLayerStartsOnTheUiThreadOnly)
{
    QvCaptureSink traces;
    QvResult fromWorker = kQvOK;
    QvBoundedThread worker([&fromWorker] { fromWorker = QvDialogLayer::Start({}); });
    worker.Join();
    EXPECT_EQ(fromWorker, kQvErrFailure);
    EXPECT_NE(traces.Text().find("The dialog layer was started on a second thread"), std::string::npos);
    EXPECT_TRUE(QvUiThread::IsCurrent());
}

// --- Without an implementation ---------------------------------------------------------------------

TEST_F(DialogQueueTest, WithoutAnImplementationPostsQueueButNothingWakes)
{
    QvCaptureSink traces;
    // A name that is not a plain name is refused before any file is read.
    struct Bad : QvOstrapDialog {
        Bad() : QvOstrapDialog(nullptr, "../Escape", QvFourCC("XDMO"), nullptr) {}
        int delivered = 0;
        QvResult OnDlgEvent(const QvEVENT&) override
        {
            ++delivered;
            return kQvOK;
        }
    } dialog;
    EXPECT_EQ(dialog.GetWndRef(), nullptr);
    EXPECT_EQ(dialog.Wake(), kQvErrNoDlgImpl);
    EXPECT_EQ(dialog.DoModal(true), kQvErrNoDlgImpl);
    EXPECT_EQ(dialog.DoModeless(true), kQvErrNoDlgImpl);
    EXPECT_EQ(dialog.SetTitle("x"), kQvErrNoDlgImpl);
    EXPECT_EQ(dialog.ShowControl(1, true), kQvErrNoControl);
    dialog.EndDlg(kQvDlgResultOK);

    // The answer tells whether the event was queued, not whether anything was woken, so it is
    // kQvOK here although Wake fails.
    EXPECT_EQ(dialog.PostEvent(Event(1)), kQvOK);
    QvDispatchPending();
    EXPECT_EQ(dialog.delivered, 0);
    // The event has stayed in the queue, and a direct call delivers it without any main context
    // source.
    EXPECT_EQ(dialog.ProcessEvents(), kQvOK);
    EXPECT_EQ(dialog.delivered, 1);
    EXPECT_NE(traces.Text().find("Failed to load window '../Escape' from ''"), std::string::npos);
}

}  // namespace
