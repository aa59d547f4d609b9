// QvDlgEventQueue: the event queue of one QvDialog, a ring of 1024 QvDLGEVENT
// records, at most 1023 of them waiting. Any thread posts; the dialog takes
// the events on the UI thread, in the order their places were claimed. No
// lock: a post claims the next place with one compare-and-swap on the count
// of places claimed, which also checks the bound, copies its event in and
// marks the slot written; the UI thread marks the slot taken and copies it out.
// An event still counts as waiting until the UI thread hands it out.
//
// Each slot has a cache line of its own, and posts keep their own copy of the
// UI thread's count, so posting threads and the UI thread do not take lines
// from each other at every event beyond the slot that passes between them.
//
// A post's ticket is its place, so a worker can withdraw its own event while
// other workers post after it: the slot is marked withdrawn, unless the UI
// thread took it first, and the UI thread steps over it.
//
// Close, at the dialog's end, drops what waits and refuses every later post.
// The dialog calls it only while no post is under way (its post gate), so a
// worker racing the end either got its event in before the close or is told
// no. The dialog owns the queue until its destructor.
#pragma once

#include "QvDlgEvent.h"

#include <atomic>
#include <memory>

class QvDlgEventQueue final {
public:
    static constexpr u32 kSlots = 1024;

    QvDlgEventQueue();
    QvDlgEventQueue(const QvDlgEventQueue&) = delete;
    QvDlgEventQueue& operator=(const QvDlgEventQueue&) = delete;

    // Any thread. Copies the event in and gives its ticket; false when
    // kSlots - 1 events wait or the queue is closed.
    [[nodiscard]] bool Post(const QvDLGEVENT& event, u32& ticket);
    // Any thread, by the poster of ticket. Withdraws that event, keeping the
    // others' order; false when the UI thread has already taken it.
    [[nodiscard]] bool Withdraw(u32 ticket);
    // Any thread, without claiming: true only when kSlots - 1 events waited
    // at one moment of the call, so a post refused on it could not have gone
    // in then either.
    bool WasFull() const
    {
        // Claimed read first: handed out can only have grown since, so the
        // difference never exceeds what waited when claimed was read. The
        // UI thread's own count is read only when the posts' copy, never
        // above it, says full.
        const u32 in = claimed.load(std::memory_order_acquire);
        return IsFull(in, handedOutSeen.load(std::memory_order_acquire)) &&
               IsFull(in, handedOut.load(std::memory_order_acquire));
    }
    // UI thread: whether the oldest event not yet handed out is written or
    // withdrawn, so that a run has something to step to. It looks at that
    // one slot only: a message whose event an earlier run took does not read
    // the count every post changes.
    bool NextIsReady() const
    {
        // Only this thread writes handedOut.
        const u32 out = handedOut.load(std::memory_order_relaxed);
        const u32 turn = SlotOf(out).turn.load(std::memory_order_acquire);
        return turn == Turn(out, kWritten) || turn == Turn(out, kWithdrawn);
    }
    // UI thread: the place after the last event claimed now, the end of a
    // run that delivers the events waiting when it begins.
    u32 RunEnd() const { return claimed.load(std::memory_order_acquire); }
    // UI thread. Hands out the oldest waiting event placed before end; false
    // when there is none, or when the next one's post is still copying it
    // in (it comes with that post's own message). Inline: it runs once per
    // event and once more at the end of each run.
    [[nodiscard]] bool GetNextEvent(QvDLGEVENT& event, u32 end)
    {
        for (;;) {
            // Only this thread writes handedOut.
            const u32 out = handedOut.load(std::memory_order_relaxed);
            if (i32(end - out) <= 0)
                return false;
            Slot& slot = SlotOf(out);
            // Taken, unless its poster withdrew it or is still copying it in.
            // The compare-and-swap comes first, so the slot's line, which
            // its poster last wrote, is fetched once and for writing; the
            // event stays in the slot until handedOut passes it.
            u32 turn = Turn(out, kWritten);
            if (slot.turn.compare_exchange_strong(turn, Turn(out, kTaken), std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
                event = slot.event;
                handedOut.store(out + 1, std::memory_order_release);
                return true;
            }
            if (turn != Turn(out, kWithdrawn))
                return false;
            handedOut.store(out + 1, std::memory_order_release);
        }
    }
    // UI thread, while no post is under way. Empties the queue and refuses
    // later posts. Closing twice is harmless.
    void Close();

private:
    // A slot's turn: the place it holds, shifted, and its state.
    static constexpr u32 kWritten = 1;
    static constexpr u32 kWithdrawn = 2;
    static constexpr u32 kTaken = 3;
    static constexpr u32 Turn(u32 place, u32 state) { return place << 2 | state; }
    // Signed: a place read before the counts moved on may lie behind them;
    // that is not full.
    static constexpr bool IsFull(u32 place, u32 out) { return i32(place - out) >= i32(kSlots - 1); }

    struct alignas(64) Slot {
        std::atomic<u32> turn{0};
        QvDLGEVENT event;
    };

    Slot& SlotOf(u32 place) { return slots[place % kSlots]; }
    const Slot& SlotOf(u32 place) const { return slots[place % kSlots]; }

    std::unique_ptr<Slot[]> slots;
    std::atomic<bool> closed{false};
    // Places claimed by posts, counted from the start and wrapping.
    alignas(64) std::atomic<u32> claimed{0};
    // handedOut as a post last read it, never above it; a post reads the UI
    // thread's counter again only when this one leaves the queue full, so
    // posts and the UI thread do not take a shared line from each other at
    // every event.
    std::atomic<u32> handedOutSeen{0};
    // Places handed out, stepped over or dropped by Close, counted from the
    // start and wrapping: written by the UI thread only. claimed - handedOut
    // are the events waiting.
    alignas(64) std::atomic<u32> handedOut{0};
};
