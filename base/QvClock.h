// The one clock of the tree: monotonic time, sleeps and deadlines for timed
// waits, all running at a time scale that tests set so that waits of seconds
// take milliseconds (production scale 1). Process-wide; any thread may call it.
// Calendar time is never scaled.
#pragma once

#include "QvTypes.h"

#include <chrono>

// An absolute point on the monotonic clock (CLOCK_MONOTONIC) by which a timed
// wait gives up.
using QvDeadline = std::chrono::steady_clock::time_point;

class QvClock {
public:
    // A time-out of this many milliseconds waits without limit.
    static constexpr u32 kForever = 0xFFFFFFFF;
    static constexpr QvDeadline kNoDeadline = QvDeadline::max();

    // Monotonic time in clock milliseconds: real elapsed time divided by the
    // scale. Never goes back, also across a change of scale.
    static u64 NowMs();

    // Sleeps ms × scale of real time, also when signals interrupt the sleep.
    static void SleepMs(u32 ms);
    // How many sleeps the calling thread has begun: tests count the pauses
    // of a poll with it instead of inferring them from the time taken.
    static u64 SleepsOnThisThread();

    // The ledger, for tests and benchmarks, which pin how long code paused
    // or waited in vain (the time taken bounds that from below only). While
    // it is kept (off by default, a process-wide switch), each thread adds up
    // the clock milliseconds it slept through SleepMs and the lengths of its
    // timed waits on a QvSyncEvent that reached their deadline.
    struct Ledger {
        u64 sleptMs = 0;
        u64 timedOutMs = 0;
    };
    // Switches the ledger on or off; answers whether it was kept before.
    static bool KeepLedger(bool keep);
    // The calling thread's totals so far.
    static Ledger ThisThreadLedger();
    // Books a timed wait of ms clock milliseconds that reached its deadline
    // (QvSyncEvent's, and any other wait built the same way).
    static void BookTimedOutWait(u32 ms);

    // The deadline ms clock milliseconds from now; kForever gives kNoDeadline.
    static QvDeadline After(u32 ms);

    // A give-up bound: how long to wait for a peer of this program that
    // answers at once unless it is stuck (a thread's end, a set's creator, a
    // start confirmation). ms clock milliseconds, lengthened under a scale
    // below 1 to last at least min(ms, kGiveUpFloorMs) of real time, so that
    // a busy scheduler holding a healthy peer back is not taken for a stuck
    // one; ms at scale 1 and above, kForever stays kForever. Time-outs a
    // caller chooses and deadlines on outside peers stay plainly scaled.
    static constexpr u32 kGiveUpFloorMs = 5000;
    static u32 GiveUpMs(u32 ms);

    // The scale starts from the environment variable QUORVEL_TIME_SCALE (a
    // positive decimal number from 1e-6 to 1e6), read once at the first use of
    // the clock; anything else leaves it at 1. SetTimeScale ignores values
    // outside that range.
    static double GetTimeScale();
    static void SetTimeScale(double scale);

    // Seconds since 1970 from the real-time clock, unscaled, for log dates and
    // save times; a test may pin it to a value (0 unpins).
    static i64 NowUnixSeconds();
    static void PinCalendarTime(i64 seconds);
};
