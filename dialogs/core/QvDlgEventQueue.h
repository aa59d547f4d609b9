// QvDlgEventQueue: the event queue of one QvDialog, a ring of 1024 QvDLGEVENT
// records (so at most 1023 wait) under the ring's lock. Any thread posts; the
// dialog takes the events on the UI thread. Close, at the dialog's end, drops
// what waits and refuses every later post under the same lock, so a worker
// racing the end either got its event in before the close or is told no. The
// dialog owns it until its destructor.
//
// The UI thread takes events from the ring a run at a time, under one hold of
// the lock, into a batch of its own that it hands out one by one; a batched
// event still counts as waiting until it is handed out, so the ring's bound,
// the count and the order are those of a queue taken one event at a time.
#pragma once

#include "QvDlgEvent.h"
#include "QvQueue.h"

#include <atomic>

class QvDlgEventQueue : private QvQueue<QvDLGEVENT> {
public:
    static constexpr u32 kSlots = 1024;

    QvDlgEventQueue() : QvQueue<QvDLGEVENT>(kSlots) {}

    // Any thread. Copies the event in; false when kSlots - 1 events wait or
    // the queue is closed.
    [[nodiscard]] bool Post(const QvDLGEVENT& event) override;
    // Any thread. Removes the newest waiting event, the one the latest Post
    // appended; false when the UI thread has already taken it (or none waits).
    [[nodiscard]] bool TakeBackNewest();
    // Any thread, without the lock: the events not yet handed out.
    u32 GetNumEvents() const { return waiting.load(std::memory_order_acquire); }
    // UI thread. Hands out the oldest waiting event; false when none waits.
    // wanted is how many events the caller's run still takes, this one
    // included: the batch never takes more from the ring, so an event posted
    // after the run began stays there and can still be taken back.
    [[nodiscard]] bool GetNextEvent(QvDLGEVENT& event, u32 wanted);
    // UI thread. Empties the queue and refuses later posts. Closing twice is
    // harmless.
    void Close();

private:
    static constexpr u32 kBatch = 64;

    bool closed = false;  // under the ring's lock
    // Events posted and not yet handed out: the ring's and the batch's. Each
    // change is one atomic step, so posts may test it while the UI thread
    // hands out batched events without the lock.
    std::atomic<u32> waiting{0};
    // UI thread only: taken from the ring, handed out from next to end.
    QvDLGEVENT batch[kBatch] = {};
    u32 batchNext = 0;
    u32 batchEnd = 0;
};
