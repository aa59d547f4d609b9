// QvDlgEventQueue: the event queue of one QvDialog, a ring of 1024 QvDLGEVENT
// records (so at most 1023 wait) under the ring's lock, held only for the
// copy. Any thread posts; the dialog takes the events on the UI thread.
// Close, at the dialog's end, drops what waits and refuses every later post
// under the same lock, so a worker racing the end either got its event in
// before the close or is told no. The dialog owns it until its destructor.
//
// Each post gets a ticket, so a worker can withdraw its own event while
// other workers post after it.
//
// The UI thread takes events from the ring a run at a time, under one hold of
// the lock, into a batch of its own that it hands out one by one; a batched
// event still counts as waiting until it is handed out, so the ring's bound,
// the count and the order are those of a queue taken one event at a time.
#pragma once

#include "QvDlgEvent.h"
#include "QvQueue.h"

#include <atomic>

struct QvDlgQueuedEvent {
    QvDLGEVENT event;
    u64 ticket = 0;

    bool operator==(const QvDlgQueuedEvent&) const = default;
};

class QvDlgEventQueue : private QvQueue<QvDlgQueuedEvent> {
public:
    static constexpr u32 kSlots = 1024;

    QvDlgEventQueue() : QvQueue<QvDlgQueuedEvent>(kSlots) {}

    // Any thread. Copies the event in and gives its ticket; false when
    // kSlots - 1 events wait or the queue is closed.
    [[nodiscard]] bool Post(const QvDLGEVENT& event, u64& ticket);
    // Any thread. Removes the event of ticket, keeping the others' order;
    // false when the UI thread has already taken it.
    [[nodiscard]] bool Withdraw(u64 ticket);
    // Any thread, without the lock: the events not yet handed out.
    u32 GetNumEvents() const { return waiting.load(std::memory_order_acquire); }
    // UI thread. Hands out the oldest waiting event; false when none waits.
    // wanted is how many events the caller's run still takes, this one
    // included: the batch never takes more from the ring, so an event posted
    // after the run began stays there and can still be withdrawn.
    [[nodiscard]] bool GetNextEvent(QvDLGEVENT& event, u32 wanted);
    // UI thread. Empties the queue and refuses later posts. Closing twice is
    // harmless.
    void Close();

private:
    // The ring's own post, which the two-argument one hides.
    using QvQueue<QvDlgQueuedEvent>::Post;

    static constexpr u32 kBatch = 64;

    bool closed = false;  // under the ring's lock
    u64 lastTicket = 0;   // under the ring's lock
    // Events posted and not yet handed out: the ring's and the batch's. Each
    // change is one atomic step, so posts may test it while the UI thread
    // hands out batched events without the lock.
    std::atomic<u32> waiting{0};
    // UI thread only: taken from the ring, handed out from next to end.
    QvDLGEVENT batch[kBatch] = {};
    u32 batchNext = 0;
    u32 batchEnd = 0;
};
