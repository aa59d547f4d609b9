// PostDialogEvent, directly and through a dialog's link, on a GLib main
// context without a display: what arrives, a full queue, a null dialog, and a
// link whose dialog has gone. The test's main thread is the UI thread.
#include "QvPostDialogEvent.h"
#include "QvUiThread.h"

#include "QvBoundedThread.h"
#include "support/QvMainContextWait.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A dialog without a window that keeps what reaches it.
class KeepingDialog : public QvOstrapDialog {
public:
    // Each event is copied into the list, so a test can inspect it after the dispatch that
    // delivered it has returned.
    QvResult OnDlgEvent(const QvEVENT& event) override
    {
        received.push_back(event);
        return kQvOK;
    }
    std::vector<QvEVENT> received;
};

class PostDialogEventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QvUiThread::Start()); }
    // A test that stops at a failed ASSERT can leave events waiting; draining them here keeps them
    // out of the next test.
    void TearDown() override { QvDispatchPending(); }
};

// Only the address matters: the tests compare the pointer that arrives and never read the value.
int payload = 0;

using Poster = QvResult (*)(KeepingDialog&);

// One way to post, so that the same test body runs against both overloads. The lambdas capture
// nothing, which is what lets them convert to the plain function pointer Poster.
struct Way {
    const char* name;
    Poster post;
};

const Way kWays[] = {
    {"dialog",
     [](KeepingDialog& dialog) {
         // The integers differ from one another, as do the floats, so swapped arguments would show
         // up. The fractions 0.5, -1.5 and 2.25 are exact in binary, which allows the exact
         // comparisons below.
         return PostDialogEvent(&dialog, 0x80010001u, 2, -3, 4, 0.5f, -1.5f, 2.25f, &payload);
     }},
    {"link",
     [](KeepingDialog& dialog) {
         return PostDialogEvent(*dialog.GetLink(), 0x80010001u, 2, -3, 4, 0.5f, -1.5f, 2.25f, &payload);
     }},
};

TEST_F(PostDialogEventTest, EveryFieldArrivesFromAWorkerWithoutTextsOrData)
{
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        KeepingDialog dialog;
        // Starts as a failure, so the check cannot pass unless the worker really stored an answer.
        QvResult posted = kQvErrFailure;
        {
            // The inner scope ends the worker object before posted is read; the checks rely on the
            // lambda having finished by then.
            QvBoundedThread worker([&] { posted = way.post(dialog); });
        }
        EXPECT_EQ(posted, kQvOK);
        // Delivery needs this thread's main context to run. The ASSERT matters because front() on
        // an empty vector is undefined.
        ASSERT_TRUE(QvIterateUntil([&] { return !dialog.received.empty(); }));
        const QvEVENT& event = dialog.received.front();
        EXPECT_EQ(event.id, 0x80010001u);
        EXPECT_EQ(event.a1, 2);
        EXPECT_EQ(event.a2, -3);
        EXPECT_EQ(event.a3, 4);
        EXPECT_EQ(event.f1, 0.5f);
        EXPECT_EQ(event.f2, -1.5f);
        EXPECT_EQ(event.f3, 2.25f);
        EXPECT_EQ(event.p, &payload);
        EXPECT_EQ(event.s1, nullptr);
        EXPECT_EQ(event.s2, nullptr);
        EXPECT_EQ(event.s3, nullptr);
        EXPECT_EQ(event.buffer, nullptr);
        EXPECT_EQ(event.bufferSize, 0u);
    }
}

TEST_F(PostDialogEventTest, AFullQueueRefusesTheEvent)
{
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        KeepingDialog dialog;
        QvResult last = kQvOK;
        int accepted = 0;
        // Nothing dispatches inside the loop, so the queue only fills. The post comes before the
        // count test, and the cap of 2000 ends the loop should the queue never refuse.
        while ((last = way.post(dialog)) == kQvOK && accepted < 2000)
            ++accepted;
        EXPECT_EQ(last, kQvErrFailure);
        // The 1024th post is the one refused, and it is not counted.
        EXPECT_EQ(accepted, 1023);
        QvDispatchPending();
        EXPECT_EQ(dialog.received.size(), 1023u);
    }
}

TEST_F(PostDialogEventTest, NoDialogOrAGoneOneTakesNothing)
{
    EXPECT_EQ(PostDialogEvent(nullptr, 1, 0, 0, 0, 0, 0, 0, nullptr), kQvErrInvalidParameter);
    std::shared_ptr<QvDialogLink> link;
    {
        KeepingDialog dialog;
        // The shared pointer keeps the link itself alive after the dialog is destroyed, so
        // dereferencing it below is valid.
        link = dialog.GetLink();
    }
    EXPECT_EQ(PostDialogEvent(*link, 1, 0, 0, 0, 0, 0, 0, nullptr), kQvErrNoDlgImpl);
    EXPECT_EQ(PostDialogEventUnique(nullptr, 1, 0, 0, 0, 0, 0, 0, nullptr), kQvErrInvalidParameter);
    EXPECT_EQ(PostDialogEventUnique(*link, 1, 0, 0, 0, 0, 0, 0, nullptr), kQvErrNoDlgImpl);
}

// A progress report overwrites the one still waiting, in its place before a
// later event of another id; with none waiting it is appended.
TEST_F(PostDialogEventTest, TheUniqueFormOverwritesAWaitingEventInItsPlace)
{
    using UniquePoster = QvResult (*)(KeepingDialog&, u32, i32);
    const std::pair<const char*, UniquePoster> ways[] = {
        {"dialog", [](KeepingDialog& dialog, u32 id,
                      i32 value) { return PostDialogEventUnique(&dialog, id, value, 0, 0, 0, 0, 0, nullptr); }},
        {"link", [](KeepingDialog& dialog, u32 id,
                    i32 value) { return PostDialogEventUnique(*dialog.GetLink(), id, value, 0, 0, 0, 0, 0, nullptr); }},
    };
    for (const auto& [name, post] : ways) {
        SCOPED_TRACE(name);
        KeepingDialog dialog;
        ASSERT_EQ(post(dialog, 0x800F0001u, 10), kQvOK);
        ASSERT_EQ(PostDialogEvent(&dialog, 0x800F0003u, 0, 0, 0, 0, 0, 0, nullptr), kQvOK);
        ASSERT_EQ(post(dialog, 0x800F0001u, 20), kQvOK);
        QvDispatchPending();
        // Three posts give two events: 20 has replaced 10 and still comes before the other id.
        ASSERT_EQ(dialog.received.size(), 2u);
        EXPECT_EQ(dialog.received[0].id, 0x800F0001u);
        EXPECT_EQ(dialog.received[0].a1, 20);
        EXPECT_EQ(dialog.received[1].id, 0x800F0003u);
        ASSERT_EQ(post(dialog, 0x800F0001u, 30), kQvOK);
        QvDispatchPending();
        ASSERT_EQ(dialog.received.size(), 3u);
        EXPECT_EQ(dialog.received[2].a1, 30);
    }
}

}  // namespace
