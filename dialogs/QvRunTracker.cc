/*
 * Matches finish requests to numbered runs under one lock. FinishTarget picks the number when the
 * request is made, Classify later compares it with the run then current, and TakeHeld gives a
 * stored result to the run it names.
 */
#include "QvRunTracker.h"

#include "QvLockHold.h"

u32 QvRunTracker::FinishTarget()
{
    const QvLockHold hold(lock);
    if (running)
        return started;
    // With started at 3 and nothing running, a modal last run gives 4, a modeless one 0, which
    // Classify drops.
    return lastMode == Mode::kModeless && started != 0 ? 0 : started + 1;
}

u32 QvRunTracker::Begin(Mode mode)
{
    const QvLockHold hold(lock);
    running = true;
    lastMode = mode;
    return ++started;
}

void QvRunTracker::End()
{
    const QvLockHold hold(lock);
    running = false;
}

bool QvRunTracker::IsRunning()
{
    const QvLockHold hold(lock);
    return running;
}

bool QvRunTracker::IsModelessRunning()
{
    const QvLockHold hold(lock);
    return running && lastMode == Mode::kModeless;
}

QvRunTracker::Verdict QvRunTracker::Classify(u32 run, i32 result)
{
    const QvLockHold hold(lock);
    if (running && run == started)
        return Verdict::kEndsCurrentRun;
    if (run > started) {
        held = Held{run, result};
        return Verdict::kHeldForLaterRun;
    }
    return Verdict::kDropped;
}

std::optional<i32> QvRunTracker::TakeHeld(u32 run)
{
    const QvLockHold hold(lock);
    // A result held for run 4 stays when 3 asks, goes to 4, and is discarded when 5 asks.
    if (!held || held->run > run)
        return std::nullopt;
    const Held taken = *held;
    held.reset();
    if (taken.run != run)
        return std::nullopt;  // its run was never started as such
    return taken.result;
}
