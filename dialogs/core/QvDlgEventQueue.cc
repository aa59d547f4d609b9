#include "QvDlgEventQueue.h"

QvDlgEventQueue::QvDlgEventQueue() : slots(new Slot[kSlots]) {}

bool QvDlgEventQueue::Post(const QvDLGEVENT& event, u32& ticket)
{
    if (closed.load(std::memory_order_acquire))
        return false;
    u32 place = claimed.load(std::memory_order_relaxed);
    for (;;) {
        // A place behind the counts is not full, and the claim below fails
        // and reads the place again.
        if (IsFull(place, handedOutSeen.load(std::memory_order_acquire))) {
            // Looks full by the last count read: read the UI thread's count.
            const u32 out = handedOut.load(std::memory_order_acquire);
            handedOutSeen.store(out, std::memory_order_release);
            if (IsFull(place, out))
                return false;
        }
        if (claimed.compare_exchange_weak(place, place + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            break;
    }
    // The slot's last event was handed out before handedOut passed it.
    Slot& slot = SlotOf(place);
    slot.event = event;
    slot.turn.store(Turn(place, kWritten), std::memory_order_release);
    ticket = place;
    return true;
}

bool QvDlgEventQueue::Withdraw(u32 ticket)
{
    u32 written = Turn(ticket, kWritten);
    return SlotOf(ticket).turn.compare_exchange_strong(written, Turn(ticket, kWithdrawn), std::memory_order_acq_rel);
}

void QvDlgEventQueue::Close()
{
    closed.store(true, std::memory_order_release);
    // No post is under way, so every place claimed is written: all count as
    // out now.
    handedOut.store(claimed.load(std::memory_order_acquire), std::memory_order_release);
}
