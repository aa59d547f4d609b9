/*
 * Runs queued work and poll-driven descriptor callbacks on one thread, alternating one batch of
 * work with one poll. Other threads change the queue, watches and sources under the loop's mutex
 * and write to an eventfd in the poll set, so that a blocked poll notices them. Work that comes
 * through a source carries the number of the attachment it was delivered under, which is compared
 * with the source's current number just before it runs. Where both locks are held, the loop's
 * mutex is taken before the source's.
 */
#include "QvRunLoop.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

std::atomic<QvRunLoop::LogHook> logHook{nullptr};
// Counts attachments across all loops. AddSource increments before use, so the first number is 1
// and 0 stays free to mean detached.
std::atomic<std::uint64_t> lastAttachment{0};

void Warn(const char* text)
{
    if (const QvRunLoop::LogHook hook = logHook.load(std::memory_order_acquire))
        hook(text, 2);
}

}  // namespace

// --- QvRunLoopSource -------------------------------------------------------------------

bool QvRunLoopSource::Deliver(std::function<void()> work)
{
    std::shared_ptr<QvRunLoop> target;
    std::uint64_t current = 0;
    {
        // Loop and number are copied together, so they describe the same attachment. The lock is
        // released before Enqueue takes the loop's mutex, because AddSource and RemoveSource take
        // the two in the opposite order and could otherwise deadlock with a delivery.
        std::lock_guard guard(mutex);
        target = loop.lock();
        current = attachment;
    }
    if (target == nullptr || current == 0)
        return false;
    return target->Enqueue({std::move(work), shared_from_this(), current});
}

// An item delivered under attachment 5 no longer matches once the source is detached (0) or
// attached again (say 6), so old work is not revived by a new attachment.
bool QvRunLoopSource::IsAttachedAs(std::uint64_t expected)
{
    std::lock_guard guard(mutex);
    return attachment == expected;
}

// --- QvRunLoop ---------------------------------------------------------------------------

std::shared_ptr<QvRunLoop> QvRunLoop::Current()
{
    struct ThreadLoop {
        std::shared_ptr<QvRunLoop> loop;
        ~ThreadLoop()
        {
            if (loop != nullptr)
                loop->Finish();
        }
    };
    // The destructor runs at thread exit and ends a loop that others may still hold. After a
    // completed Run it calls Finish again, which then finds nothing left to drop.
    thread_local ThreadLoop threadLoop;
    if (threadLoop.loop == nullptr)
        threadLoop.loop = std::make_shared<QvRunLoop>(Key{});
    return threadLoop.loop;
}

void QvRunLoop::SetLogHook(LogHook hook)
{
    logHook.store(hook, std::memory_order_release);
}

QvRunLoop::QvRunLoop(Key) : wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (wakeFd < 0) {
        char text[128];
        std::snprintf(text, sizeof text, "QvRunLoop: no wake-up descriptor (%s); the loop cannot run\n",
                      std::strerror(errno));
        Warn(text);
        ended = true;
    }
}

QvRunLoop::~QvRunLoop()
{
    if (wakeFd >= 0)
        close(wakeFd);
}

void QvRunLoop::Run()
{
    {
        std::lock_guard guard(mutex);
        if (!IsOwnerThread() || running || ended)
            return;
        running = true;
    }
    for (;;) {
        RunPostedWork();
        bool mayBlock = false;
        {
            std::lock_guard guard(mutex);
            if (stopRequested)
                break;
            // Clearing the flag and testing the queue belong under one lock: work queued earlier
            // makes poll return at once, and a later post from another thread sees the flag clear
            // and writes to the eventfd.
            wakePending = false;
            mayBlock = queue.empty();
        }
        if (!WaitAndDispatchWatches(mayBlock))
            break;
    }
    Finish();
}

// Runs the work queued when it starts, one item at a time, so that a stop
// made by one item keeps the rest from running. Work queued meanwhile waits
// for the next round, after the watches have had their turn.
void QvRunLoop::RunPostedWork()
{
    std::size_t round = 0;
    {
        std::lock_guard guard(mutex);
        round = queue.size();
    }
    for (; round > 0; --round) {
        Item item;
        {
            std::lock_guard guard(mutex);
            if (stopRequested || queue.empty())
                return;
            item = std::move(queue.front());
            queue.pop_front();
        }
        if (item.source == nullptr || item.source->IsAttachedAs(item.attachment))
            item.work();
    }
}

bool QvRunLoop::WaitAndDispatchWatches(bool mayBlock)
{
    std::vector<pollfd>& descriptors = pollSet;
    std::vector<WatchId>& ids = pollIds;
    descriptors.clear();
    ids.clear();
    {
        std::lock_guard guard(mutex);
        // The wake-up descriptor takes slot 0, so ids[i] belongs to descriptors[i + 1]. The set is
        // a snapshot: a watch added during poll joins in the next round.
        descriptors.push_back({wakeFd, POLLIN, 0});
        for (const auto& [id, watch] : watches) {
            descriptors.push_back({watch.fd, watch.events, 0});
            ids.push_back(id);
        }
    }
    const int ready = poll(descriptors.data(), descriptors.size(), mayBlock ? -1 : 0);
    if (ready < 0) {
        if (errno == EINTR || errno == EAGAIN)
            return true;
        char text[128];
        std::snprintf(text, sizeof text, "QvRunLoop: poll failed (%s); the loop ends\n", std::strerror(errno));
        Warn(text);
        return false;
    }
    if (descriptors[0].revents & POLLIN) {
        std::uint64_t count = 0;
        // One read resets the eventfd counter to zero, however many wakes were written. Left
        // undrained, it would keep later polls from blocking.
        [[maybe_unused]] const ssize_t drained = read(wakeFd, &count, sizeof count);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (descriptors[i + 1].revents != 0)
            DispatchWatch(ids[i], descriptors[i + 1].revents);
    }
    return true;
}

// The callback, the warning hook and the destruction of a removed callback
// all run outside the lock.
void QvRunLoop::DispatchWatch(WatchId id, short readyEvents)
{
    std::shared_ptr<WatchCallback> callback;
    int closedFd = -1;
    {
        std::lock_guard guard(mutex);
        if (stopRequested)
            return;
        // Looked up again because a callback earlier in this pass, or another thread, may have
        // removed the watch since the snapshot.
        const auto it = watches.find(id);
        if (it == watches.end())
            return;
        callback = it->second.callback;
        if (readyEvents & POLLNVAL) {
            closedFd = it->second.fd;
            watches.erase(it);
        } else {
            // Set under the same lock as the lookup, so RemoveWatch either erases the watch before
            // this point or sees the call in progress and waits.
            runningWatch = id;
        }
    }
    if (closedFd >= 0) {
        char text[128];
        std::snprintf(text, sizeof text, "QvRunLoop: descriptor %d of watch %llu is not open; watch removed\n",
                      closedFd, static_cast<unsigned long long>(id));
        Warn(text);
        return;
    }
    (*callback)(readyEvents);
    // This reference goes before runningWatch is cleared. A remover that waited then holds the
    // last one, and the callback's captures are destroyed by the time RemoveWatch returns.
    callback.reset();
    {
        std::lock_guard guard(mutex);
        runningWatch = 0;
    }
    watchCallbackDone.notify_all();
}

// Ends the loop for good. What it held is destroyed outside the lock, since
// destructors of work and callbacks may post to this loop.
void QvRunLoop::Finish()
{
    std::deque<Item> dropped;
    std::map<WatchId, Watch> droppedWatches;
    std::vector<std::shared_ptr<QvRunLoopSource>> detached;
    {
        std::lock_guard guard(mutex);
        ended = true;
        stopRequested = true;
        runningWatch = 0;
        dropped.swap(queue);
        droppedWatches.swap(watches);
        detached.swap(sources);
    }
    watchCallbackDone.notify_all();
    for (const auto& source : detached) {
        std::lock_guard guard(source->mutex);
        source->attachment = 0;
        source->loop.reset();
    }
}

void QvRunLoop::Stop()
{
    std::lock_guard guard(mutex);
    if (ended || stopRequested)
        return;
    stopRequested = true;
    WakeLocked();
}

bool QvRunLoop::HasEnded() const
{
    std::lock_guard guard(mutex);
    return ended;
}

bool QvRunLoop::Post(Work work)
{
    return Enqueue({std::move(work), nullptr, 0});
}

// Only ended refuses work. An item posted after Stop but before Finish is accepted, then destroyed
// unrun.
bool QvRunLoop::Enqueue(Item item)
{
    {
        std::lock_guard guard(mutex);
        if (!ended) {
            queue.push_back(std::move(item));
            // The running loop looks at its queue before it blocks, so work it
            // posts to itself needs no wake-up.
            if (!wakePending && !(running && IsOwnerThread()))
                WakeLocked();
            return true;
        }
    }
    return false;  // the item and its work are destroyed outside the lock
}

void QvRunLoop::WakeLocked()
{
    // Posts skip the write while this is set, so a burst of them costs one system call until Run
    // clears it. The caller holds the mutex.
    wakePending = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
}

QvRunLoop::WatchId QvRunLoop::AddWatch(int fd, short events, WatchCallback callback)
{
    if (fd < 0 || !callback)
        return 0;
    std::lock_guard guard(mutex);
    if (ended)
        return 0;
    // Ids start at 1 and count up, which leaves 0 to mean no watch, both in runningWatch and in
    // the answer.
    const WatchId id = nextWatchId++;
    watches[id] = {fd, events, std::make_shared<WatchCallback>(std::move(callback))};
    WakeLocked();
    return id;
}

void QvRunLoop::RemoveWatch(WatchId id)
{
    std::shared_ptr<WatchCallback> removed;  // destroyed after the lock is released
    std::unique_lock guard(mutex);
    const auto it = watches.find(id);
    if (it != watches.end()) {
        removed = std::move(it->second.callback);
        watches.erase(it);
        if (!ended)
            WakeLocked();
    }
    // On the loop's thread the running callback may be the caller itself, and waiting for it would
    // never end.
    if (IsOwnerThread())
        return;
    if (runningWatch == id && removalWaitHook)
        removalWaitHook();
    watchCallbackDone.wait(guard, [&] { return runningWatch != id; });
}

void QvRunLoop::SetRemovalWaitHook(std::function<void()> hook)
{
    std::lock_guard guard(mutex);
    removalWaitHook = std::move(hook);
}

bool QvRunLoop::AddSource(const std::shared_ptr<QvRunLoopSource>& source)
{
    if (source == nullptr)
        return false;
    std::lock_guard guard(mutex);
    if (ended)
        return false;
    std::lock_guard sourceGuard(source->mutex);
    if (source->attachment != 0)
        return source->loop.lock().get() == this;
    source->attachment = ++lastAttachment;
    source->loop = weak_from_this();
    sources.push_back(source);
    return true;
}

void QvRunLoop::RemoveSource(const std::shared_ptr<QvRunLoopSource>& source)
{
    // Declared outside the locked block, this reference keeps the source, and the mutex locked
    // inside it, alive until both locks are released.
    std::shared_ptr<QvRunLoopSource> detached;
    {
        std::lock_guard guard(mutex);
        for (auto it = sources.begin(); it != sources.end(); ++it) {
            if (*it == source) {
                detached = std::move(*it);
                sources.erase(it);
                break;
            }
        }
        if (detached == nullptr)
            return;
        std::lock_guard sourceGuard(detached->mutex);
        detached->attachment = 0;
        detached->loop.reset();
    }
}

bool QvRunLoop::ContainsSource(const std::shared_ptr<QvRunLoopSource>& source) const
{
    std::lock_guard guard(mutex);
    for (const auto& attached : sources) {
        if (attached == source)
            return true;
    }
    return false;
}
