// Posting into a running dialog from other threads, posts after it began to
// end, and a worker's EndDlg, which reaches GTK on the UI thread only.
#include "QvBoundedThread.h"
#include "QvDialogCodes.h"
#include "support/QvCocoaTestDialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Runs a test dialog, has worker threads post events to it or end it, and checks what reached the
// UI thread, in which order and with what result. RunModal takes a callback that acts while the
// dialog is up; the checks after it read what the dialog recorded. The workers touch the dialog
// only through PostDlgEvent and EndDlg, and they are joined before the values they wrote are read.
constexpr u32 kEventCode = 0x45564E54;

class CocoaPostingTest : public QvCocoaWindowTest {
protected:
    // Taken when the fixture is built, on the thread that also runs the test body, so recorded
    // thread ids can be compared with it.
    const std::thread::id uiThread = std::this_thread::get_id();
};

TEST_F(CocoaPostingTest, EveryThreadsEventsArriveOnTheUiThreadInTheirOrder)
{
    constexpr i32 kThreads = 4;
    constexpr i32 kPerThread = 200;
    QvCocoaTestDialog dialog;
    std::atomic<i32> refused{0};
    const i32 result = RunModal(dialog, [&](GtkWindow*) {
        std::vector<std::unique_ptr<QvBoundedThread>> posters;
        // The thread number is captured by value: the loop moves on while the workers run, and a
        // reference to it would dangle.
        for (i32 thread = 0; thread < kThreads; ++thread)
            posters.push_back(std::make_unique<QvBoundedThread>([&dialog, &refused, thread] {
                // The first argument names the poster and the second counts its posts, which is
                // what lets the order be checked per thread later.
                for (i32 n = 0; n < kPerThread; ++n)
                    if (dialog.PostDlgEvent(kEventCode, thread, n, 0, nullptr, nullptr) != 1)
                        ++refused;
            }));
        // The callback blocks here, so a post that waited for its delivery would never let its
        // worker finish.
        for (auto& poster : posters)
            poster->Join();
        // All 4 x 200 = 800 events must be in before the click, since events still on their way
        // when the run ends are dropped.
        EXPECT_TRUE(driver->WaitUntil([&] { return dialog.events.size() >= size_t(kThreads * kPerThread); }));
        EXPECT_TRUE(driver->Click(dialog.Widget("65536")));
    });
    EXPECT_EQ(result, kQvDlgResultOK);
    EXPECT_EQ(refused.load(), 0);
    ASSERT_EQ(dialog.events.size(), size_t(kThreads * kPerThread));
    // Holds the number expected next from each poster. Posters may interleave freely: 0/0, 2/0,
    // 0/1 passes, while 0/0, 0/2 fails because next[0] is 1 by then.
    std::vector<i32> next(kThreads, 0);
    for (const QvReceivedEvent& event : dialog.events) {
        EXPECT_EQ(event.code, kEventCode);
        EXPECT_EQ(event.thread, uiThread);
        // The range is asserted, not just expected, because arg1 indexes next below.
        ASSERT_GE(event.arg1, 0);
        ASSERT_LT(event.arg1, kThreads);
        EXPECT_EQ(event.arg2, next[size_t(event.arg1)]++) << "thread " << event.arg1 << " out of order";
    }
}

TEST_F(CocoaPostingTest, PostsAfterTheDialogBeganToEndAreDropped)
{
    QvCocoaTestDialog dialog;
    // -1 is neither of the two answers checked below, so a post that was never made cannot pass
    // for one.
    i32 beforeEnd = -1;
    i32 afterEnd = -1;
    const i32 result = RunModal(dialog, [&](GtkWindow*) {
        // Still on its way when the dialog ends: never delivered.
        beforeEnd = dialog.PostDlgEvent(kEventCode, 1, 0, 0, nullptr, nullptr);
        dialog.EndDlg(kQvDlgResultOK);
        QvBoundedThread worker([&] { afterEnd = dialog.PostDlgEvent(kEventCode, 2, 0, 0, nullptr, nullptr); });
        // The join has to come before the callback returns, so that afterEnd is written before it
        // is read.
        worker.Join();
    });
    EXPECT_EQ(result, kQvDlgResultOK);
    EXPECT_EQ(beforeEnd, 1);
    EXPECT_EQ(afterEnd, 0);
    // Lets a source left over from the dropped posts run now; without this an empty list could
    // just mean that delivery had not had its turn.
    EXPECT_TRUE(RunReadySources());
    EXPECT_TRUE(dialog.events.empty());
    EXPECT_EQ(dialog.PostDlgEvent(kEventCode, 3, 0, 0, nullptr, nullptr), 0) << "a run that has ended takes none";
}

TEST_F(CocoaPostingTest, AWorkersEndDlgEndsTheModalRunOnTheUiThread)
{
    QvCocoaTestDialog dialog;
    const i32 result = RunModal(dialog, [&](GtkWindow* window) {
        QvBoundedThread worker([&dialog] { dialog.EndDlg(kQvDlgResultNo); });
        worker.Join();
        // Nothing happened on the worker: the window is still up until the
        // UI thread takes the request.
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
        EXPECT_EQ(dialog.destroys, 0);
    });
    EXPECT_EQ(result, kQvDlgResultNo);
    EXPECT_EQ(dialog.nos, 0) << "EndDlg asks no handler";
    // An empty list would pass the loop below without a single check.
    ASSERT_FALSE(dialog.destroyThreads.empty());
    for (const std::thread::id& thread : dialog.destroyThreads)
        EXPECT_EQ(thread, uiThread);
}

TEST_F(CocoaPostingTest, AWorkersEndDlgEndsAModelessRunOnTheUiThread)
{
    QvCocoaTestDialog dialog;
    // A modeless run returns while the window is still up, so the worker can be started from the
    // test body instead of a callback.
    ASSERT_EQ(dialog.DoModeless(false), kQvOK);
    QvBoundedThread worker([&dialog] { dialog.EndDlg(kQvDlgResultOK); });
    worker.Join();
    // The worker's join only proves that the request was made; the window is taken down later, on
    // the UI thread, hence the wait.
    EXPECT_TRUE(driver->WaitUntil([&] { return dialog.destroys == 1; }));
    EXPECT_FALSE(dialog.IsDlgVisible());
    EXPECT_EQ(dialog.destroyThreads, std::vector<std::thread::id>{uiThread});
}

TEST_F(CocoaPostingTest, TheFirstEndWins)
{
    QvCocoaTestDialog dialog;
    const i32 result = RunModal(dialog, [&](GtkWindow*) {
        QvBoundedThread worker([&dialog] { dialog.EndDlg(kQvDlgResultNo); });
        // Joining fixes the order: the worker's No is requested before the OK below, though the UI
        // thread has not acted on it yet. The result stays No, so a pending end already counts.
        worker.Join();
        dialog.EndDlg(kQvDlgResultOK);
    });
    EXPECT_EQ(result, kQvDlgResultNo);
}

}  // namespace
