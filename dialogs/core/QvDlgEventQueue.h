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
//
// The count of waiting events is two counters, each written by one side on a
// cache line of its own: the events put in (by posts, under the lock) and the
// events handed out or dropped (by the UI thread). A post reads the UI
// thread's counter only when its last look at it left the queue full, so
// posts and the UI thread do not take a shared line from each other at every
// event.
#pragma once

#include "QvDlgEvent.h"
#include "QvQueue.h"

#include <atomic>

struct QvDlgQueuedEvent {
    QvDLGEVENT event;
    u64 ticket = 0;

    bool operator==(const QvDlgQueuedEvent&) const = default;
};

class QvDlgEventQueue final : private QvQueue<QvDlgQueuedEvent> {
public:
    static constexpr u32 kSlots = 1024;

    QvDlgEventQueue() : QvQueue<QvDlgQueuedEvent>(kSlots) {}

    // Any thread. Copies the event in and gives its ticket; false when
    // kSlots - 1 events wait or the queue is closed.
    [[nodiscard]] bool Post(const QvDLGEVENT& event, u64& ticket);
    // Any thread. Removes the event of ticket, keeping the others' order;
    // false when the UI thread has already taken it.
    [[nodiscard]] bool Withdraw(u64 ticket);
    // UI thread, without the lock: the events not yet handed out.
    u32 GetNumEvents() const
    {
        return putIn.load(std::memory_order_acquire) - handedOut.load(std::memory_order_relaxed);
    }
    // Any thread, without the lock: true only when kSlots - 1 events waited
    // at one moment of the call, so a post refused on it could not have gone
    // in then either.
    bool WasFull() const
    {
        // Put in read first: handed out can only have grown since, so the
        // difference never exceeds what waited when put in was read.
        const u32 in = putIn.load(std::memory_order_acquire);
        const u32 out = handedOut.load(std::memory_order_acquire);
        return i32(in - out) >= i32(kSlots - 1);
    }
    // UI thread. Hands out the oldest waiting event; false when none waits.
    // wanted is how many events the caller's run still takes, this one
    // included: the batch never takes more from the ring, so an event posted
    // after the run began stays there and can still be withdrawn.
    [[nodiscard]] bool GetNextEvent(QvDLGEVENT& event, u32 wanted)
    {
        if (batchNext == batchEnd && !FillBatch(wanted))
            return false;
        event = batch[batchNext++];
        // Only this thread writes handedOut.
        handedOut.store(handedOut.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        return true;
    }
    // UI thread. Empties the queue and refuses later posts. Closing twice is
    // harmless.
    void Close();

private:
    // The ring's own post, which the two-argument one hides.
    using QvQueue<QvDlgQueuedEvent>::Post;

    static constexpr u32 kBatch = 64;

    // UI thread, with the batch handed out: takes up to wanted (at most
    // kBatch) events from the ring into it; false when none waits.
    bool FillBatch(u32 wanted);
    // Whether kSlots - 1 events wait, under the ring's lock.
    bool FullHeld();

    bool closed = false;  // under the ring's lock
    u64 lastTicket = 0;   // under the ring's lock
    // handedOut as posts last read it, under the ring's lock; never above it.
    u32 handedOutSeen = 0;
    // Events put in the ring and not withdrawn, counted from the start and
    // wrapping: written under the ring's lock, read by the UI thread without.
    alignas(64) std::atomic<u32> putIn{0};
    // Events handed out of the batch or dropped by Close, counted from the
    // start and wrapping: written by the UI thread only. putIn - handedOut
    // are the events waiting in the ring and the batch.
    alignas(64) std::atomic<u32> handedOut{0};
    // UI thread only: taken from the ring, handed out from next to end.
    QvDLGEVENT batch[kBatch] = {};
    u32 batchNext = 0;
    u32 batchEnd = 0;
};
