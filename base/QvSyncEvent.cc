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
    at.tv_sec = time_t(nanos / 1'000'000'000);
    at.tv_nsec = long(nanos % 1'000'000'000);
    return at;
}

}  // namespace

struct QvSyncEvent::Record {
    std::atomic<bool> initialised{false};
    bool signalled = false;
    bool autoReset = false;
    u32 waiters = 0;
    pthread_cond_t condition;
    pthread_mutex_t mutex;
};

QvSyncEvent::QvSyncEvent() : record(std::make_unique<Record>()) {}

QvSyncEvent::~QvSyncEvent()
{
    if (record->initialised.load(std::memory_order_acquire)) {
        pthread_cond_destroy(&record->condition);
        pthread_mutex_destroy(&record->mutex);
    }
}

bool QvSyncEvent::Init(bool initiallySignalled, const char* /*name*/, bool autoReset)
{
    if (record->initialised.load(std::memory_order_acquire))
        return false;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const bool made = pthread_cond_init(&record->condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!made)
        return false;
    pthread_mutex_init(&record->mutex, nullptr);
    record->signalled = initiallySignalled;
    record->autoReset = autoReset;
    record->initialised.store(true, std::memory_order_release);
    return true;
}

bool QvSyncEvent::Fire()
{
    if (!record->initialised.load(std::memory_order_acquire))
        return false;
    pthread_mutex_lock(&record->mutex);
    record->signalled = true;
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
    if (!record->initialised.load(std::memory_order_acquire))
        return false;
    pthread_mutex_lock(&record->mutex);
    record->signalled = false;
    pthread_mutex_unlock(&record->mutex);
    return true;
}

bool QvSyncEvent::Wait(u32 ms)
{
    if (!record->initialised.load(std::memory_order_acquire))
        return false;
    const QvDeadline deadline = QvClock::After(ms);
    const timespec until = ToMonotonicTimespec(deadline);

    pthread_mutex_lock(&record->mutex);
    if (!record->signalled && ms != 0) {
        ++record->waiters;
        while (!record->signalled) {
            if (deadline == QvClock::kNoDeadline) {
                pthread_cond_wait(&record->condition, &record->mutex);
            } else if (pthread_cond_timedwait(&record->condition, &record->mutex, &until) == ETIMEDOUT) {
                break;
            }
        }
        --record->waiters;
    }
    const bool taken = record->signalled;
    if (taken && record->autoReset)
        record->signalled = false;
    pthread_mutex_unlock(&record->mutex);
    return taken;
}
