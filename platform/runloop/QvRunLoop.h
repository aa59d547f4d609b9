// The run loop of an I/O thread. Each thread has one, made by the first
// QvRunLoop::Current() on that thread and held by shared reference, so owners
// and sources may keep it after the thread has ended. Run, on the loop's own
// thread, dispatches posted work (first in, first out), work delivered through
// attached sources and watched file descriptors that became ready, until Stop.
// Every other operation may come from any thread. Callbacks run on the loop's
// thread without the loop's lock; they may post, change watches and sources,
// and stop the loop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct pollfd;
class QvRunLoop;

// A channel through which a producer hands work to the loop its owner attached
// it to (QvRunLoop::AddSource). A source is attached to one loop at a time.
// Work delivered while the source is detached, or still queued when it is
// detached, is dropped without running. Any thread may deliver.
class QvRunLoopSource : public std::enable_shared_from_this<QvRunLoopSource> {
    struct Key {};

public:
    static std::shared_ptr<QvRunLoopSource> Create() { return std::make_shared<QvRunLoopSource>(Key{}); }
    explicit QvRunLoopSource(Key) {}
    QvRunLoopSource(const QvRunLoopSource&) = delete;
    QvRunLoopSource& operator=(const QvRunLoopSource&) = delete;

    // Queues the work on the attached loop. False, with the work destroyed
    // unrun, when the source is detached or its loop has ended.
    [[nodiscard]] bool Deliver(std::function<void()> work);

private:
    friend class QvRunLoop;

    bool IsAttachedAs(std::uint64_t attachment);

    std::mutex mutex;
    std::weak_ptr<QvRunLoop> loop;
    std::uint64_t attachment = 0;  // unique per attachment; 0 while detached
};

class QvRunLoop : public std::enable_shared_from_this<QvRunLoop> {
    struct Key {};

public:
    using Work = std::function<void()>;
    // Receives the poll result bits of the descriptor (POLLIN, POLLERR, ...).
    using WatchCallback = std::function<void(short readyEvents)>;
    using WatchId = std::uint64_t;
    // Where the loop reports its own troubles; level 2 is a warning.
    using LogHook = void (*)(const char* text, std::uint32_t level);

    // The calling thread's loop, made at the first call on that thread. When
    // the thread ends, a loop that never ran ends with it.
    static std::shared_ptr<QvRunLoop> Current();

    // Sets where the loops' warnings go (none by default).
    static void SetLogHook(LogHook hook);

    explicit QvRunLoop(Key);
    ~QvRunLoop();
    QvRunLoop(const QvRunLoop&) = delete;
    QvRunLoop& operator=(const QvRunLoop&) = delete;

    // Dispatches until Stop (or until poll fails for good, with a warning);
    // then the loop has ended: queued work is destroyed
    // without running, later posts are refused, and every watch and source is
    // detached. A loop runs once: on another thread than its own, from inside
    // its own callbacks, or after it has ended, Run returns at once.
    void Run();

    // Ends Run from any thread; idempotent. A stop made before Run is kept, so
    // that Run then returns at once.
    void Stop();

    bool HasEnded() const;

    // Queues work for the loop's thread. False, with the work destroyed unrun,
    // once the loop has ended.
    [[nodiscard]] bool Post(Work work);

    // Watches fd for the poll events given; the callback runs on the loop's
    // thread whenever poll reports any of them, or POLLERR or POLLHUP. A
    // descriptor that poll finds closed (POLLNVAL) loses its watch, with a
    // warning. Answers the id for RemoveWatch, or 0 when the loop has ended,
    // fd is negative or the callback is empty.
    [[nodiscard]] WatchId AddWatch(int fd, short events, WatchCallback callback);

    // When it returns, the watch's callback is neither running nor run again:
    // from another thread it waits for a call in progress (so that call must
    // not wait for the caller); from the loop's thread, its own callback
    // included, it returns at once. Unknown ids are ignored.
    void RemoveWatch(WatchId id);
    // For tests: hook runs on a thread that RemoveWatch is about to make wait
    // for a call in progress, with the loop's lock held, so it must not call
    // the loop. The call cannot finish before that thread waits.
    void SetRemovalWaitHook(std::function<void()> hook);

    // Attaches a source, or keeps it attached. False when the loop has ended
    // or the source is attached to another loop.
    [[nodiscard]] bool AddSource(const std::shared_ptr<QvRunLoopSource>& source);
    // Detaches a source of this loop: its queued and later work is dropped.
    // Work of the source that is running at that moment finishes.
    void RemoveSource(const std::shared_ptr<QvRunLoopSource>& source);
    bool ContainsSource(const std::shared_ptr<QvRunLoopSource>& source) const;

private:
    friend class QvRunLoopSource;

    struct Item {
        Work work;
        std::shared_ptr<QvRunLoopSource> source;  // null for posted work
        std::uint64_t attachment = 0;
    };
    struct Watch {
        int fd = -1;
        short events = 0;
        std::shared_ptr<WatchCallback> callback;
    };

    [[nodiscard]] bool Enqueue(Item item);
    void RunPostedWork();
    // False when poll failed for good.
    bool WaitAndDispatchWatches(bool mayBlock);
    void DispatchWatch(WatchId id, short readyEvents);
    void Finish();
    void WakeLocked();
    bool IsOwnerThread() const { return std::this_thread::get_id() == owner; }

    const std::thread::id owner = std::this_thread::get_id();
    int wakeFd = -1;
    // The poll set, rebuilt for every wait; only the loop's thread uses them.
    std::vector<struct pollfd> pollSet;
    std::vector<WatchId> pollIds;

    mutable std::mutex mutex;
    std::condition_variable watchCallbackDone;
    std::deque<Item> queue;
    std::map<WatchId, Watch> watches;
    std::vector<std::shared_ptr<QvRunLoopSource>> sources;
    std::function<void()> removalWaitHook;
    WatchId nextWatchId = 1;
    WatchId runningWatch = 0;
    bool running = false;
    bool stopRequested = false;
    bool ended = false;
    bool wakePending = false;
};
