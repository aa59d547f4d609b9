/*
 * Drives real loops on their own threads and checks what runs, on which thread, in which order and
 * how it ends. A LoopThread makes the loop on its thread, hands it over and holds it back until
 * told to run, which lets a test queue work or stop the loop before the first round. Tests then
 * synchronise through RoundTrip, whose marker runs behind everything posted earlier, or by joining
 * the thread; both also make results written on the loop's thread readable without further
 * locking.
 */
#include "QvRunLoop.h"

#include "QvBoundedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 30s;

// A thread that takes its run loop, hands it to the test and runs it once
// told to (at once by default). The destructor stops the loop and joins.
class LoopThread {
public:
    explicit LoopThread(bool runAtOnce = true)
        : thread([this] {
              // Current must be called on this thread, because it binds the loop to its caller.
              // The reference handed to the test keeps the loop usable after the thread has ended.
              const std::shared_ptr<QvRunLoop> own = QvRunLoop::Current();
              loopHandOver.set_value({own, std::this_thread::get_id()});
              runSignal.get_future().wait();
              own->Run();
          })
    {
        // Blocks until the thread has handed over its loop, so loop and threadId are set before
        // the constructor returns. The thread member is initialised last, when the promises its
        // lambda uses already exist.
        auto [handedLoop, handedId] = loopHandOver.get_future().get();
        loop = handedLoop;
        threadId = handedId;
        if (runAtOnce)
            Run();
    }

    // The thread member, declared last, joins after this.
    ~LoopThread()
    {
        // Stop comes first: a thread still held at runSignal then enters Run with the stop already
        // recorded and leaves without running queued work.
        loop->Stop();
        Run();
    }

    void Run()
    {
        // A promise accepts one value and a second set_value throws, yet the destructor calls this
        // again after an earlier Run.
        if (!runSignalled) {
            runSignalled = true;
            runSignal.set_value();
        }
    }

    void Join() { thread.Join(); }

    std::shared_ptr<QvRunLoop> loop;
    std::thread::id threadId;

private:
    std::promise<std::pair<std::shared_ptr<QvRunLoop>, std::thread::id>> loopHandOver;
    std::promise<void> runSignal;
    bool runSignalled = false;
    QvBoundedThread thread;
};

// Posts a marker and waits for it to run: everything posted before has run.
testing::AssertionResult RoundTrip(QvRunLoop& loop)
{
    // Shared with the marker, so a marker that runs after the time-out still finds a live promise.
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    if (!loop.Post([done] { done->set_value(); }))
        return testing::AssertionFailure() << "the loop refused the marker";
    if (ran.wait_for(kBound) != std::future_status::ready)
        return testing::AssertionFailure() << "the marker did not run";
    return testing::AssertionSuccess();
}

// Two round trips: between them the loop has polled its watches at least once.
testing::AssertionResult PollOnce(QvRunLoop& loop)
{
    // The second marker is queued after the first has run, so it falls outside that batch, whose
    // size was fixed at its start, and has to wait for the poll in between.
    if (auto first = RoundTrip(loop); !first)
        return first;
    return RoundTrip(loop);
}

// Adds 1 to the eventfd counter, which keeps the descriptor readable until a Drain. A failed
// assertion returns from this helper only, not from the calling test.
void Signal(int eventFd)
{
    const std::uint64_t one = 1;
    ASSERT_EQ(write(eventFd, &one, sizeof one), ssize_t(sizeof one));
}

void Drain(int eventFd)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(eventFd, &count, sizeof count);
}

class EventFd {
public:
    EventFd() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventFd()
    {
        if (fd >= 0)
            close(fd);
    }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    int fd;
};

// Collects what the loops report through the log hook.
struct LogLines {
    // LogHook is a plain function pointer with no context argument, so the lines are static; the
    // mutex is needed because the hook runs on a loop's thread.
    static void Hook(const char* text, std::uint32_t level)
    {
        std::lock_guard guard(mutex);
        lines.push_back({text, level});
    }
    static inline std::mutex mutex;
    static inline std::vector<std::pair<std::string, std::uint32_t>> lines;
};

// --- Posted work ---------------------------------------------------------------------------

TEST(RunLoopPostTest, EightPostersEachSeeTheirWorkRunOnceInOrderOnTheLoopThread)
{
    constexpr int kPosters = 8;
    constexpr int kItems = 10'000;
    LoopThread loopThread;
    std::vector<std::vector<int>> seen(kPosters);  // touched only on the loop's thread
    std::atomic<int> offThread{0};
    std::atomic<int> refused{0};
    {
        // This block ends the posters before the marker is posted, which puts the marker behind
        // all 8 x 10,000 = 80,000 items.
        std::vector<std::unique_ptr<QvBoundedThread>> posters;
        for (int poster = 0; poster < kPosters; ++poster) {
            posters.push_back(std::make_unique<QvBoundedThread>([&, poster] {
                for (int item = 0; item < kItems; ++item) {
                    const bool queued = loopThread.loop->Post([&, poster, item] {
                        if (std::this_thread::get_id() != loopThread.threadId)
                            ++offThread;
                        seen[poster].push_back(item);
                    });
                    if (!queued)
                        ++refused;
                }
            }));
        }
    }
    ASSERT_TRUE(RoundTrip(*loopThread.loop));
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(offThread.load(), 0);
    for (int poster = 0; poster < kPosters; ++poster) {
        ASSERT_EQ(seen[poster].size(), size_t(kItems)) << "poster " << poster;
        for (int item = 0; item < kItems; ++item)
            ASSERT_EQ(seen[poster][item], item) << "poster " << poster;
    }
}

TEST(RunLoopPostTest, StopFromAnotherThreadEndsRun)
{
    LoopThread loopThread;
    // The marker proves that the loop is already running, so the stop has to reach it from
    // outside, possibly while it blocks in poll.
    ASSERT_TRUE(RoundTrip(*loopThread.loop));
    loopThread.loop->Stop();
    loopThread.Join();
    EXPECT_TRUE(loopThread.loop->HasEnded());
    loopThread.loop->Stop();  // idempotent, also after the end
}

TEST(RunLoopPostTest, StopBeforeRunIsKeptAndRunReturnsAtOnce)
{
    // From another thread, before its thread reaches Run.
    LoopThread loopThread(false);
    // Recorded as stopRequested. Run still enters, leaves before its first poll and calls Finish,
    // which is why the loop counts as ended.
    loopThread.loop->Stop();
    loopThread.Run();
    loopThread.Join();
    EXPECT_TRUE(loopThread.loop->HasEnded());

    // From the loop's own thread.
    std::shared_ptr<QvRunLoop> own;
    QvBoundedThread thread([&] {
        own = QvRunLoop::Current();
        own->Stop();
        own->Run();
    });
    thread.Join();
    EXPECT_TRUE(own->HasEnded());
}

// Work that a loop never runs is destroyed, not leaked: its captured token
// comes back to sole ownership.
TEST(RunLoopPostTest, WorkPostedAfterTheEndOrQueuedAtTheEndNeverRuns)
{
    // Each lambda copies the token, so the count returns to 1 only when every queued or refused
    // copy has been destroyed.
    auto token = std::make_shared<int>(0);
    std::atomic<int> ran{0};

    LoopThread loopThread(false);
    ASSERT_TRUE(loopThread.loop->Post([token, &ran] { ++ran; }));
    loopThread.loop->Stop();
    // Still accepted: Stop alone does not refuse work, and this loop ends only once Run has been
    // let through.
    ASSERT_TRUE(loopThread.loop->Post([token, &ran] { ++ran; }));
    loopThread.Run();
    loopThread.Join();
    EXPECT_FALSE(loopThread.loop->Post([token, &ran] { ++ran; }));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(token.use_count(), 1);

    // A loop whose thread ended without running it ends with the thread.
    std::shared_ptr<QvRunLoop> orphan;
    // Run is not called here. The thread-local holder in Current ends the loop at thread exit,
    // while orphan keeps the object alive for the checks.
    QvBoundedThread thread([&] {
        orphan = QvRunLoop::Current();
        EXPECT_TRUE(orphan->Post([token, &ran] { ++ran; }));
    });
    thread.Join();
    EXPECT_TRUE(orphan->HasEnded());
    EXPECT_FALSE(orphan->Post([token, &ran] { ++ran; }));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(RunLoopPostTest, WorkMayPostAndStopTheLoopAndLaterWorkIsDropped)
{
    LoopThread loopThread;
    std::vector<std::string> order;  // loop thread only
    QvRunLoop& loop = *loopThread.loop;
    ASSERT_TRUE(loop.Post([&] {
        order.push_back("first");
        EXPECT_TRUE(loop.Post([&] {
            order.push_back("posted by first");
            loop.Stop();
            // The post succeeds, since the loop has not ended yet, but the batch sees the stop
            // before it takes another item, and Finish destroys this one.
            EXPECT_TRUE(loop.Post([&] { order.push_back("after stop"); }));
        }));
    }));
    loopThread.Join();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "posted by first"}));
}

// The loop wakes nobody for work it posts to itself: it must still run all of
// it, whether posted from posted work or from a watch's callback.
TEST(RunLoopPostTest, WorkPostedByTheLoopToItselfRunsWithoutAWake)
{
    LoopThread loopThread;
    QvRunLoop& loop = *loopThread.loop;
    EventFd ready;
    std::promise<int> chainEnded;
    // chain(1000) posts chain(999) and so on down to chain(0), 1,000 posts in all. The first comes
    // from the watch callback and the rest from posted work, so both ways of posting to oneself
    // are covered.
    std::function<void(int)> chain = [&](int left) {
        if (left == 0) {
            chainEnded.set_value(0);
            return;
        }
        EXPECT_TRUE(loop.Post([&chain, left] { chain(left - 1); }));
    };
    const QvRunLoop::WatchId watch = loop.AddWatch(ready.fd, POLLIN, [&](short) {
        Drain(ready.fd);
        chain(1000);
    });
    ASSERT_NE(watch, 0u);
    auto ended = chainEnded.get_future();
    Signal(ready.fd);
    EXPECT_EQ(ended.wait_for(kBound), std::future_status::ready);
    // The callback refers to locals that are destroyed before loopThread stops its loop, so the
    // watch has to go first.
    loop.RemoveWatch(watch);
}

TEST(RunLoopPostTest, RunFromAnotherThreadOrFromInsideReturnsAtOnce)
{
    LoopThread loopThread;
    loopThread.loop->Run();  // not this thread's loop
    bool nestedReturned = false;
    ASSERT_TRUE(loopThread.loop->Post([&] {
        loopThread.loop->Run();
        nestedReturned = true;
    }));
    ASSERT_TRUE(RoundTrip(*loopThread.loop));
    EXPECT_TRUE(nestedReturned);
}

// --- Watches -----------------------------------------------------------------------------

TEST(RunLoopWatchTest, EventFdWatchFiresOnReadinessAndStopsAfterRemoval)
{
    LoopThread loopThread;
    QvRunLoop& loop = *loopThread.loop;
    EventFd event;
    std::atomic<int> calls{0};
    std::atomic<int> offThread{0};
    const QvRunLoop::WatchId id = loop.AddWatch(event.fd, POLLIN, [&](short ready) {
        if (std::this_thread::get_id() != loopThread.threadId)
            ++offThread;
        if (ready & POLLIN)
            Drain(event.fd);
        ++calls;
    });
    ASSERT_NE(id, 0u);

    ASSERT_TRUE(PollOnce(loop));
    EXPECT_EQ(calls.load(), 0) << "not ready yet";
    Signal(event.fd);
    // A round trip may finish before the loop has polled the signalled descriptor, so up to 1,000
    // are made until the callback has counted.
    for (int i = 0; i < 1000 && calls.load() == 0; ++i)
        ASSERT_TRUE(RoundTrip(loop));
    EXPECT_EQ(calls.load(), 1);

    loop.RemoveWatch(id);
    Signal(event.fd);  // stays readable: a live watch would fire on every poll
    ASSERT_TRUE(PollOnce(loop));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(offThread.load(), 0);
    loop.RemoveWatch(id);  // unknown by now: ignored
}

TEST(RunLoopWatchTest, RemovalFromAnotherThreadWaitsForTheRunningCallback)
{
    LoopThread loopThread;
    QvRunLoop& loop = *loopThread.loop;
    EventFd event;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    const QvRunLoop::WatchId id = loop.AddWatch(event.fd, POLLIN, [&](short) {
        Drain(event.fd);
        entered.set_value();
        release.get_future().wait();
        finished = true;
    });
    std::promise<void> removerWaits;
    loop.SetRemovalWaitHook([&] { removerWaits.set_value(); });
    Signal(event.fd);
    // runningWatch now holds id, so the remover started below is bound to take the waiting path.
    ASSERT_EQ(entered.get_future().wait_for(kBound), std::future_status::ready);

    // The callback is released only once the remover waits for it.
    bool finishedWhenRemoved = false;
    QvBoundedThread remover([&] {
        loop.RemoveWatch(id);
        finishedWhenRemoved = finished.load();
    });
    const bool waited = removerWaits.get_future().wait_for(kBound) == std::future_status::ready;
    // Set even when the wait above timed out; otherwise the loop's thread would stay in the
    // callback and could not be joined.
    release.set_value();
    remover.Join();
    EXPECT_TRUE(waited) << "the removal did not wait for the running callback";
    EXPECT_TRUE(finishedWhenRemoved);
}

TEST(RunLoopWatchTest, RemovalFromItsOwnCallbackReturnsAtOnce)
{
    LoopThread loopThread;
    QvRunLoop& loop = *loopThread.loop;
    EventFd event;
    std::atomic<int> calls{0};
    std::promise<QvRunLoop::WatchId> idHandOver;
    // The callback needs an id that AddWatch has yet to return. A shared future can be copied, as
    // std::function requires of its target, and read more than once.
    auto idReady = idHandOver.get_future().share();
    const QvRunLoop::WatchId id = loop.AddWatch(event.fd, POLLIN, [&, idReady](short) {
        ++calls;
        loop.RemoveWatch(idReady.get());  // the fd stays readable
    });
    idHandOver.set_value(id);
    Signal(event.fd);
    for (int i = 0; i < 1000 && calls.load() == 0; ++i)
        ASSERT_TRUE(RoundTrip(loop));
    // The descriptor was never drained, so further polls would raise the count if the watch were
    // still there.
    ASSERT_TRUE(PollOnce(loop));
    EXPECT_EQ(calls.load(), 1);
}

TEST(RunLoopWatchTest, HangUpReachesTheCallback)
{
    LoopThread loopThread;
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    std::promise<short> seen;
    bool reported = false;  // loop thread only
    const QvRunLoop::WatchId id = loopThread.loop->AddWatch(pipeEnds[0], POLLIN, [&](short ready) {
        if (!reported) {
            reported = true;
            seen.set_value(ready);
        }
    });
    // Closing the last write end makes the read end report POLLHUP, although the watch asked only
    // for POLLIN. The condition lasts and poll reports it each time, hence the flag that protects
    // the promise from a second value.
    close(pipeEnds[1]);
    auto result = seen.get_future();
    ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(result.get() & POLLHUP);
    loopThread.loop->RemoveWatch(id);
    close(pipeEnds[0]);
}

TEST(RunLoopWatchTest, WatchOnAClosedDescriptorIsRemovedWithAWarning)
{
    QvRunLoop::SetLogHook(&LogLines::Hook);
    LoopThread loopThread;
    QvRunLoop& loop = *loopThread.loop;
    const int fd = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<int> calls{0};
    const QvRunLoop::WatchId id = loop.AddWatch(fd, POLLIN, [&](short) { ++calls; });
    ASSERT_TRUE(RoundTrip(loop));
    close(fd);
    // The first pass finds POLLNVAL, removes the watch and warns. The second shows that nothing is
    // left to report, which is why one line is expected below.
    ASSERT_TRUE(PollOnce(loop));
    ASSERT_TRUE(PollOnce(loop));
    EXPECT_EQ(calls.load(), 0);
    QvRunLoop::SetLogHook(nullptr);

    loop.RemoveWatch(id);

    std::lock_guard guard(LogLines::mutex);
    ASSERT_EQ(LogLines::lines.size(), 1u);
    EXPECT_EQ(LogLines::lines[0].second, 2u);
    EXPECT_NE(LogLines::lines[0].first.find("not open"), std::string::npos) << LogLines::lines[0].first;
    LogLines::lines.clear();
}

TEST(RunLoopWatchTest, NoWatchOnAnEndedLoopOrWithoutCallback)
{
    EventFd event;
    LoopThread loopThread;
    EXPECT_EQ(loopThread.loop->AddWatch(event.fd, POLLIN, nullptr), 0u);
    EXPECT_EQ(loopThread.loop->AddWatch(-1, POLLIN, [](short) {}), 0u);
    loopThread.loop->Stop();
    loopThread.Join();
    EXPECT_EQ(loopThread.loop->AddWatch(event.fd, POLLIN, [](short) {}), 0u);
}

// --- Sources -----------------------------------------------------------------------------

TEST(RunLoopSourceTest, WorkThroughADetachedSourceIsDropped)
{
    // Held back from running, the loop cannot execute the delivered item before RemoveSource
    // detaches the source.
    LoopThread loopThread(false);
    QvRunLoop& loop = *loopThread.loop;
    const auto source = QvRunLoopSource::Create();
    std::atomic<int> ran{0};

    EXPECT_FALSE(source->Deliver([&] { ++ran; })) << "never attached";
    ASSERT_TRUE(loop.AddSource(source));
    EXPECT_TRUE(loop.AddSource(source)) << "already attached here";
    EXPECT_TRUE(loop.ContainsSource(source));
    EXPECT_TRUE(source->Deliver([&] { ++ran; })) << "queued, then detached before it runs";
    loop.RemoveSource(source);
    EXPECT_FALSE(loop.ContainsSource(source));
    EXPECT_FALSE(source->Deliver([&] { ++ran; }));

    loopThread.Run();
    // The item is still in the queue and is taken out, but its attachment number no longer matches
    // the source's 0.
    ASSERT_TRUE(RoundTrip(loop));
    EXPECT_EQ(ran.load(), 0);

    ASSERT_TRUE(loop.AddSource(source));
    std::thread::id ranOn;
    ASSERT_TRUE(source->Deliver([&] {
        ++ran;
        ranOn = std::this_thread::get_id();
    }));
    ASSERT_TRUE(RoundTrip(loop));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ranOn, loopThread.threadId);
}

TEST(RunLoopSourceTest, SourceBelongsToOneLoopAndIsDetachedWhenItEnds)
{
    const auto source = QvRunLoopSource::Create();
    std::atomic<int> ran{0};
    {
        LoopThread first;
        LoopThread second;
        ASSERT_TRUE(first.loop->AddSource(source));
        EXPECT_FALSE(second.loop->AddSource(source));
        EXPECT_FALSE(second.loop->ContainsSource(source));

        first.loop->Stop();
        first.Join();
        EXPECT_FALSE(first.loop->ContainsSource(source));
        EXPECT_FALSE(source->Deliver([&] { ++ran; }));

        ASSERT_TRUE(second.loop->AddSource(source));
        ASSERT_TRUE(source->Deliver([&] { ++ran; }));
        ASSERT_TRUE(RoundTrip(*second.loop));
    }
    EXPECT_EQ(ran.load(), 1);
    // Leaving the block stopped and joined the second loop as well, so the source is detached
    // again.
    EXPECT_FALSE(source->Deliver([&] { ++ran; }));
}

}  // namespace
