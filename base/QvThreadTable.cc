/*
 * Keeps a record per started thread under an increasing id, guarded by one lock. Table, thread and
 * callers share each record by reference count, so a detached thread can finish after its id is
 * forgotten. Whoever erases the entry of a started thread owns its handle and must join or detach
 * it exactly once; WaitForExit, Join and GiveUp all follow this. Waiting and joining happen
 * outside the lock.
 */
#include "QvThreadTable.h"

#include "QvClock.h"
#include "QvLockHold.h"
#include "QvSyncEvent.h"
#include "QvThreadCreateHook.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>

struct QvThreadTable::THREADINFO {
    u32 id = 0;
    std::function<i32()> entry;
    QvSyncEvent exitEvent;       // manual reset, fired when the entry has returned
    i32 result = kQvErrFailure;  // written before the exit event fires
    std::atomic<bool> running{true};
    bool waitedFor = false;  // under the table's lock; only with one waiter
    std::atomic<bool> stopRequested{false};
    QvSyncEvent stopEvent;  // manual reset
    pthread_t handle{};
};

namespace {

using THREADINFO = QvThreadTable::THREADINFO;

std::atomic<QvThreadCreateHook> gCreateHook{nullptr};

// The record of the thread a table started on this thread, if any.
thread_local THREADINFO* tCurrent = nullptr;

// Once the entry has returned, the thread touches only its own record, which
// its reference keeps alive however long ago the table forgot it.
void* ThreadProc(void* argument)
{
    // Takes over the heap-allocated reference made in Start and frees it when the thread function
    // returns.
    const std::unique_ptr<std::shared_ptr<THREADINFO>> reference(static_cast<std::shared_ptr<THREADINFO>*>(argument));
    THREADINFO& info = **reference;
    tCurrent = &info;
    info.result = info.entry();
    tCurrent = nullptr;
    // Cleared after the result is written and before the event fires, so a caller woken by the
    // event finds the result in place and the thread no longer running.
    info.running.store(false, std::memory_order_release);
    static_cast<void>(info.exitEvent.Fire());
    return nullptr;
}

void AskToStop(THREADINFO& info)
{
    // The flag goes first, so a thread woken by the event also sees IsStopRequested answer true.
    info.stopRequested.store(true);
    static_cast<void>(info.stopEvent.Fire());
}

}  // namespace

void QvSetThreadCreateHook(QvThreadCreateHook hook)
{
    gCreateHook.store(hook);
}

QvThreadTable::QvThreadTable(Waiters waiterRule) : waiters(waiterRule) {}

QvResult QvThreadTable::Start(std::function<i32()> entry, u32* id)
{
    auto info = std::make_shared<THREADINFO>();
    info->entry = std::move(entry);
    // Held across pthread_create, which may let the new thread run before it has stored the
    // handle. Anyone looking up the id, the new thread included, waits here until the handle is
    // valid.
    const QvLockHold hold(lock);
    info->id = nextId++;
    if (id != nullptr)
        *id = info->id;
    threads.insert(info->id, info);

    const bool eventsMade = info->exitEvent.InitManualReset() && info->stopEvent.InitManualReset();
    // The errno value serves only as a non-zero mark; each cause ends as kQvErrThreadCreation.
    int refused = eventsMade ? 0 : ENOMEM;
    if (const QvThreadCreateHook hook = gCreateHook.load(); refused == 0 && hook != nullptr)
        refused = hook();
    if (refused == 0) {
        // The new thread needs a reference of its own, passed through a plain pointer. ThreadProc
        // deletes it, so it is deleted here only when no thread was created.
        auto* reference = new std::shared_ptr<THREADINFO>(info);
        refused = pthread_create(&info->handle, nullptr, ThreadProc, reference);
        if (refused != 0)
            delete reference;
    }
    if (refused != 0) {
        // Only the entry is taken back; nextId has moved on, so the id is not given out again.
        auto it = threads.find(info->id);
        threads.erase(it);
        return kQvErrThreadCreation;
    }
    return kQvOK;
}

QvResult QvThreadTable::WaitForExit(u32 id, u32 ms)
{
    std::shared_ptr<THREADINFO> info;
    {
        const QvLockHold hold(lock);
        const auto it = threads.find(id);
        if (it == threads.end())
            return kQvErrNoSuchThread;
        if (waiters == Waiters::kOne) {
            if (it->value->waitedFor)
                return kQvErrAlreadyWaiting;
            // Claims the thread: until this is cleared, other waits, Join and GiveUp turn it away.
            it->value->waitedFor = true;
        }
        info = it->value;
    }
    // Waits without the lock, so the table stays usable meanwhile. A thread that waits for its own
    // id can only time out, as the event fires after its entry returns.
    if (!info->exitEvent.Wait(ms)) {
        const QvLockHold hold(lock);
        // Releases the claim, so that a later wait or GiveUp can have the thread.
        info->waitedFor = false;
        return kQvErrWaitTimeout;
    }
    bool forgotten = false;
    {
        // With one waiter nobody else removes the thread; with any, whoever
        // removes it joins or detaches it.
        const QvLockHold hold(lock);
        // When several callers wait for one thread, all wake, but just the one that still finds
        // the entry joins; a second pthread_join on the handle would be undefined. The others
        // return the same result from their reference.
        if (auto it = threads.find(id); it != threads.end()) {
            threads.erase(it);
            forgotten = true;
        }
    }
    if (forgotten)
        pthread_join(info->handle, nullptr);
    return info->result;
}

QvResult QvThreadTable::Join(u32 id)
{
    std::shared_ptr<THREADINFO> info;
    switch (TakeOut(id, info)) {
    case Taking::kUnknownId:
        return kQvErrNoSuchThread;
    case Taking::kWaitedFor:
        return kQvErrAlreadyWaiting;
    case Taking::kTaken:
        break;
    }
    // Has no time limit, and the id is already unknown to other callers while this blocks.
    pthread_join(info->handle, nullptr);
    return kQvOK;
}

QvThreadTable::GiveUpOutcome QvThreadTable::GiveUp(u32 id)
{
    std::shared_ptr<THREADINFO> info;
    switch (TakeOut(id, info)) {
    case Taking::kUnknownId:
        return GiveUpOutcome::kUnknownId;
    case Taking::kWaitedFor:
        return GiveUpOutcome::kLeftToWaiter;
    case Taking::kTaken:
        break;
    }
    // A thread cannot join itself, so this case comes before the join below.
    if (pthread_equal(info->handle, pthread_self()) != 0) {
        AskToStop(*info);
        pthread_detach(info->handle);
        return GiveUpOutcome::kDetachedSelf;
    }
    // Judged before the stop request, so that a thread running at the call is
    // always the one detached, however fast it honours the request.
    const bool returned = !info->running.load(std::memory_order_acquire);
    AskToStop(*info);
    if (returned) {
        // The entry has returned, so this join waits only for the last steps of ThreadProc.
        pthread_join(info->handle, nullptr);
        return GiveUpOutcome::kJoined;
    }
    pthread_detach(info->handle);
    return GiveUpOutcome::kDetached;
}

QvThreadTable::Taking QvThreadTable::TakeOut(u32 id, std::shared_ptr<THREADINFO>& info)
{
    const QvLockHold hold(lock);
    auto it = threads.find(id);
    if (it == threads.end())
        return Taking::kUnknownId;
    // Set only under the one-waiter rule; otherwise a thread can be taken out while others wait
    // for it.
    if (it->value->waitedFor)
        return Taking::kWaitedFor;
    info = it->value;
    threads.erase(it);
    return Taking::kTaken;
}

std::shared_ptr<THREADINFO> QvThreadTable::Find(u32 id)
{
    const QvLockHold hold(lock);
    const auto it = threads.find(id);
    // The copied reference keeps the record valid after the lock is released, even if another
    // caller erases the entry.
    return it != threads.end() ? it->value : nullptr;
}

QvResult QvThreadTable::RequestStop(u32 id)
{
    const std::shared_ptr<THREADINFO> info = Find(id);
    if (info == nullptr)
        return kQvErrNoSuchThread;
    AskToStop(*info);
    return kQvOK;
}

bool QvThreadTable::IsRunning(u32 id)
{
    const std::shared_ptr<THREADINFO> info = Find(id);
    return info != nullptr && info->running.load(std::memory_order_acquire);
}

std::vector<u32> QvThreadTable::Ids()
{
    // A snapshot: by the time the caller uses an id, its thread may have been forgotten.
    std::vector<u32> ids;
    const QvLockHold hold(lock);
    for (auto it = threads.begin(); it != threads.end(); ++it)
        ids.push_back(it->key);
    return ids;
}

bool QvThreadTable::IsStopRequested()
{
    return tCurrent != nullptr && tCurrent->stopRequested.load();
}

bool QvThreadTable::WaitForStopRequest(u32 ms)
{
    if (tCurrent == nullptr) {
        QvClock::SleepMs(ms);
        return false;
    }
    // The event is manual reset and is not reset here, so once a stop is requested each later call
    // returns true at once.
    return tCurrent->stopEvent.Wait(ms);
}
