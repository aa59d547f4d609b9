#include "QvPostGate.h"

void QvPostGate::EnterAfterEnd()
{
    for (;;) {
        Leave();
        u32 seen = state.load(std::memory_order_acquire);
        while ((seen & kEnding) != 0) {
            state.wait(seen, std::memory_order_acquire);
            seen = state.load(std::memory_order_acquire);
        }
        if ((state.fetch_add(1, std::memory_order_acquire) & kEnding) == 0)
            return;
    }
}

QvPostGate::Alone::Alone(QvPostGate& gate) : gate(gate)
{
    // Only one end at a time: another end's flag is waited out first. Setting
    // the flag is one step that posts coming and going cannot make fail.
    for (;;) {
        const u32 before = gate.state.fetch_or(kEnding, std::memory_order_acquire);
        if ((before & kEnding) == 0)
            break;
        gate.state.wait(before, std::memory_order_relaxed);
    }
    // Posts that arrive from now on step back; wait for those under way.
    // The wake count is read before the gate: a last post out that the look
    // at the gate missed has not counted its wake yet, so the wait returns.
    for (;;) {
        const u32 wakes = lastOut.load(std::memory_order_acquire);
        if (gate.state.load(std::memory_order_acquire) == kEnding)
            break;
        lastOut.wait(wakes, std::memory_order_acquire);
    }
}

QvPostGate::Alone::~Alone()
{
    gate.state.fetch_and(~kEnding, std::memory_order_release);
    gate.state.notify_all();
}
