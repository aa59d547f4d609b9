/*
 * Builds an event from a mutex, a condition variable and one atomic state byte. Init creates the
 * two pthread objects and then publishes the state, so calls before it return false. Fire and
 * Reset change the state under the mutex, and Wait sleeps on the condition until the state says
 * signalled or its deadline passes. In auto-reset mode the waiter that gets through clears the
 * state itself, so several Fires with no Wait between them let only one Wait through.
 */
#include "QvSyncEvent.h"

#include "QvClock.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <pthread.h>

namespace {

// QvDeadline counts on CLOCK_MONOTONIC, the clock the condition waits on.
timespec ToMonotonicTimespec(QvDeadline deadline)
{
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    timespec at{};
    // 2,500,000,000 ns becomes 2 s and 500,000,000 ns; tv_nsec has to stay below one second or the
    // timed wait fails with EINVAL.
    at.tv_sec = time_t(nanos / 1'000'000'000);
    at.tv_nsec = long(nanos % 1'000'000'000);
    return at;
}

}  // namespace

struct QvSyncEvent::Record {
    // kInitialised, plus kSignalled while the event is set. Written under the
    // mutex once initialised; Fire on a set event and Reset on a clear one
    // read it once without the mutex and return, as there is nothing to change.
    static constexpr u8 kInitialised = 1;
    static constexpr u8 kSignalled = 2;
    std::atomic<u8> state{0};
    bool autoReset = false;
    u32 waiters = 0;
    pthread_cond_t condition;
    pthread_mutex_t mutex;

    bool Initialised() const { return (state.load(std::memory_order_acquire) & kInitialised) != 0; }
    // With the mutex held.
    bool Signalled() const { return (state.load(std::memory_order_relaxed) & kSignalled) != 0; }
    void SetSignalled(bool signalled)
    {
        // The release store pairs with the acquire load in Initialised: a thread that sees
        // kInitialised also sees the finished mutex, condition and autoReset.
        state.store(signalled ? kInitialised | kSignalled : kInitialised, std::memory_order_release);
    }
};

QvSyncEvent::QvSyncEvent() : record(std::make_unique<Record>()) {}

QvSyncEvent::~QvSyncEvent()
{
    if (record->Initialised()) {
        pthread_cond_destroy(&record->condition);
        pthread_mutex_destroy(&record->mutex);
    }
}

bool QvSyncEvent::Init(bool initiallySignalled, const char* /*name*/, bool autoReset)
{
    if (record->Initialised())
        return false;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // A condition measures its time-outs on the realtime clock by default, where a change of the
    // wall time would stretch or cut short a wait.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const bool made = pthread_cond_init(&record->condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!made)
        return false;
    pthread_mutex_init(&record->mutex, nullptr);
    record->autoReset = autoReset;
    record->SetSignalled(initiallySignalled);
    return true;
}

bool QvSyncEvent::Fire()
{
    const u8 state = record->state.load(std::memory_order_acquire);
    if (state == (Record::kInitialised | Record::kSignalled))
        return true;
    if (state == 0)
        return false;
    pthread_mutex_lock(&record->mutex);
    record->SetSignalled(true);
    if (record->waiters != 0) {
        if (record->autoReset)
            pthread_cond_signal(&record->condition);
        else
            pthread_cond_broadcast(&record->condition);
    }
    pthread_mutex_unlock(&record->mutex);
    return true;
}

bool QvSyncEvent::Reset()
{
    const u8 state = record->state.load(std::memory_order_acquire);
    if (state != (Record::kInitialised | Record::kSignalled))
        return state != 0;
    pthread_mutex_lock(&record->mutex);
    record->SetSignalled(false);
    pthread_mutex_unlock(&record->mutex);
    return true;
}

bool QvSyncEvent::Wait(u32 ms)
{
    if (!record->Initialised())
        return false;
    const QvDeadline deadline = QvClock::After(ms);
    const timespec until = ToMonotonicTimespec(deadline);

    pthread_mutex_lock(&record->mutex);
    if (!record->Signalled() && ms != 0) {
        ++record->waiters;
        // Wake-ups can be spurious, and another thread may clear the state before this one has the
        // mutex again, so the state is tested after each wake.
        while (!record->Signalled()) {
            if (deadline == QvClock::kNoDeadline) {
                pthread_cond_wait(&record->condition, &record->mutex);
            } else if (pthread_cond_timedwait(&record->condition, &record->mutex, &until) == ETIMEDOUT) {
                break;
            }
        }
        --record->waiters;
    }
    // Read again after a time-out too: a Fire that got the mutex first still counts as success.
    const bool taken = record->Signalled();
    if (taken && record->autoReset)
        record->SetSignalled(false);
    pthread_mutex_unlock(&record->mutex);
    if (!taken)
        QvClock::BookTimedOutWait(ms);
    return taken;
}
