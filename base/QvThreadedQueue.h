// QvThreadedQueue<T>: a QvQueue drained by a thread of its own, which hands
// each item to OnMessage. The owner starts and stops it from one thread at a
// time; producers post from any thread. OnMessage runs on the queue's thread
// without the ring's lock held, so it may post to its own queue. A derived
// class stops the thread in its own destructor, before its part goes.
#pragma once

#include "QvClock.h"
#include "QvQueue.h"
#include "QvSyncEvent.h"
#include "QvThreadManager.h"

#include <atomic>

template <typename T>
class QvThreadedQueue : public QvThreadManager::IThreadEntry, public QvQueue<T> {
public:
    // blockWhenFull: a post to a full ring waits for space (OnQueueFull)
    // instead of answering false.
    QvThreadedQueue(u32 capacity, bool blockWhenFull);
    // Stops a thread still held, waiting without limit.
    ~QvThreadedQueue() override;

    // The queue's thread: delivers items until a stop is requested. Items
    // still waiting then stay in the ring for a later Start.
    [[nodiscard]] i32 ThreadStart(void* context) override;

    // False without a thread, else whether it still runs.
    virtual bool IsRunning();
    // Collects a thread still held (Stop without limit, answering its
    // failure), starts a new one and waits until it runs. A refused start
    // answers the manager's code at once and leaves the queue without thread.
    [[nodiscard]] virtual QvResult Start();
    // Without a thread: 0. Else asks the thread to stop and waits up to ms
    // clock milliseconds: its result, and the queue has no thread; or
    // kQvErrWaitTimeout / kQvErrAlreadyWaiting, and the thread is still held
    // with its stop requested. kQvErrNoSuchThread when the manager has given
    // the thread up (KillThread, ExitInstance): the queue lets go of it, so
    // owners stop their queues before the manager is ended.
    [[nodiscard]] virtual QvResult Stop(u32 ms);

    // The ring's operations, waking the thread on success. On a full ring
    // they answer false, or with blockWhenFull wait through OnQueueFull.
    [[nodiscard]] bool PostOnce(const T& item, typename QvQueue<T>::SameFunction same, bool replace) override;
    [[nodiscard]] bool Post(const T& item) override;

protected:
    // A post found the ring full: wakes the thread and waits for it to take
    // an item, then answers false with retry set, so the poster tries again.
    // When the thread no longer runs and the ring is still full, clears retry.
    // (OnMessage posting to its own full blocking queue would wait for itself.)
    virtual bool OnQueueFull(bool& retry, const T& item);
    // Runs on the queue's thread for each item, in ring order.
    virtual void OnMessage(T& item) = 0;
    // For OnMessage: the thread ends after this item, the rest stay waiting.
    void SetStopRequested() { stopRequested.store(true); }

private:
    static constexpr u32 kFullWaitStepMs = 100;

    [[nodiscard]] i32 Deliver();
    // Tries attempt (a post of item to the ring) until it succeeds, waking
    // the thread; on a full ring answers false, or with blockWhenFull waits
    // through OnQueueFull until that clears retry.
    template <typename Attempt>
    bool PostRetrying(const T& item, Attempt attempt);

    bool blockWhenFull;
    QvSyncEvent spaceEvent;    // fired each time the thread takes an item
    QvSyncEvent wakeEvent;     // fired on every successful post and on stop
    QvSyncEvent startedEvent;  // fired by the thread when it begins
    bool eventsReady = false;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> threadRunning{false};  // while ThreadStart runs
    std::atomic<u32> threadId{0};
};

template <typename T>
QvThreadedQueue<T>::QvThreadedQueue(u32 capacity, bool block) : QvQueue<T>(capacity), blockWhenFull(block)
{
    eventsReady = spaceEvent.InitManualReset() && wakeEvent.InitManualReset() && startedEvent.InitManualReset();
}

template <typename T>
QvThreadedQueue<T>::~QvThreadedQueue()
{
    if (threadId.load() != 0)
        static_cast<void>(Stop(QvClock::kForever));
}

template <typename T>
i32 QvThreadedQueue<T>::ThreadStart(void* /*context*/)
{
    threadRunning.store(true);
    static_cast<void>(startedEvent.Fire());
    const i32 result = Deliver();
    threadRunning.store(false);
    return result;
}

template <typename T>
i32 QvThreadedQueue<T>::Deliver()
{
    T item;
    for (;;) {
        if (stopRequested.load())
            return kQvOK;
        static_cast<void>(wakeEvent.Reset());
        // Stop is tested before each take, so no item is taken and lost.
        while (!stopRequested.load() && this->GetNextEvent(item)) {
            static_cast<void>(spaceEvent.Fire());
            OnMessage(item);
        }
        if (stopRequested.load())
            return kQvOK;
        if (!wakeEvent.Wait(QvClock::kForever))
            return kQvErrFailure;
    }
}

template <typename T>
bool QvThreadedQueue<T>::IsRunning()
{
    return threadId.load() != 0 && threadRunning.load();
}

template <typename T>
QvResult QvThreadedQueue<T>::Start()
{
    if (threadId.load() != 0) {
        const QvResult stopped = Stop(QvClock::kForever);
        if (threadId.load() != 0)
            return stopped;
    }
    if (!eventsReady)
        return kQvErrFailure;
    u32 id = 0;
    const QvResult started = QvThreadManager::GetInstance()->StartThread(this, nullptr, &id);
    if (QvFailed(started))
        return started;
    threadId.store(id);
    if (!startedEvent.Wait(QvClock::kForever))
        return kQvErrFailure;
    return started;
}

template <typename T>
QvResult QvThreadedQueue<T>::Stop(u32 ms)
{
    const u32 id = threadId.load();
    if (id == 0)
        return kQvOK;
    stopRequested.store(true);
    static_cast<void>(wakeEvent.Fire());
    const QvResult result = QvThreadManager::GetInstance()->WaitForThreadExit(id, ms);
    if (result == kQvErrWaitTimeout || result == kQvErrAlreadyWaiting)
        return result;
    threadId.store(0);
    stopRequested.store(false);
    static_cast<void>(startedEvent.Reset());
    static_cast<void>(wakeEvent.Reset());
    return result;
}

template <typename T>
bool QvThreadedQueue<T>::Post(const T& item)
{
    return PostRetrying(item, [&] { return QvQueue<T>::Post(item); });
}

template <typename T>
bool QvThreadedQueue<T>::PostOnce(const T& item, typename QvQueue<T>::SameFunction same, bool replace)
{
    static_cast<void>(spaceEvent.Reset());
    return PostRetrying(item, [&] { return QvQueue<T>::PostOnce(item, same, replace); });
}

template <typename T>
template <typename Attempt>
bool QvThreadedQueue<T>::PostRetrying(const T& item, Attempt attempt)
{
    for (;;) {
        if (attempt()) {
            static_cast<void>(wakeEvent.Fire());
            return true;
        }
        if (!blockWhenFull)
            return false;
        bool retry = true;
        const bool answer = OnQueueFull(retry, item);
        if (!retry)
            return answer;
    }
}

template <typename T>
bool QvThreadedQueue<T>::OnQueueFull(bool& retry, const T& /*item*/)
{
    static_cast<void>(wakeEvent.Fire());
    // Bounded steps: a thread that has ended makes no space.
    while (!spaceEvent.Wait(kFullWaitStepMs)) {
        if (!IsRunning()) {
            retry = !this->IsFull();
            return false;
        }
    }
    static_cast<void>(spaceEvent.Reset());
    return false;
}
