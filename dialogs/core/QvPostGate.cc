#include "QvPostGate.h"

void QvPostGate::EnterAfterEnd(Lane& lane)
{
    for (;;) {
        Leave(lane);
        u32 seen = lane.state.load(std::memory_order_acquire);
        while ((seen & kEnding) != 0) {
            lane.state.wait(seen, std::memory_order_acquire);
            seen = lane.state.load(std::memory_order_acquire);
        }
        if ((lane.state.fetch_add(1, std::memory_order_acquire) & kEnding) == 0)
            return;
    }
}

QvPostGate::Alone::Alone(QvPostGate& gate) : gate(gate)
{
    // Only one end at a time: lane 0's flag is held by the end that owns the
    // others' too, and another end's is waited out first. Setting a flag is
    // one step that posts coming and going cannot make fail.
    Lane& first = gate.lanes[0];
    for (;;) {
        const u32 before = first.state.fetch_or(kEnding, std::memory_order_acquire);
        if ((before & kEnding) == 0)
            break;
        first.state.wait(before, std::memory_order_relaxed);
    }
    for (u32 i = 1; i < kLanes; ++i)
        gate.lanes[i].state.fetch_or(kEnding, std::memory_order_acquire);
    // Posts that arrive from now on step back; wait for those under way.
    // The wake count is read before the lane: a last post out that the look
    // at the lane missed has not counted its wake yet, so the wait returns.
    for (Lane& lane : gate.lanes) {
        for (;;) {
            const u32 wakes = lastOut.load(std::memory_order_acquire);
            if (lane.state.load(std::memory_order_acquire) == kEnding)
                break;
            lastOut.wait(wakes, std::memory_order_acquire);
        }
    }
}

QvPostGate::Alone::~Alone()
{
    // Lane 0 last: the next end sets the other flags only once it holds it.
    for (u32 i = kLanes; i-- > 0;) {
        Lane& lane = gate.lanes[i];
        lane.state.fetch_and(~kEnding, std::memory_order_release);
        lane.state.notify_all();
    }
}
