// While it lives, the calling thread's timed sleeps and waits end at their
// time instead of up to the kernel's timer slack (50 µs by default) later.
// An exchange with a wireless unit pauses a few milliseconds of clock time,
// and a transfer is thousands of exchanges, so the slack paid at every pause
// would add up. Restores the thread's own slack when it ends. Made and
// destroyed on the same thread; scopes may nest.
#pragma once

class QvPreciseWakeups {
public:
    QvPreciseWakeups();
    ~QvPreciseWakeups();
    QvPreciseWakeups(const QvPreciseWakeups&) = delete;
    QvPreciseWakeups& operator=(const QvPreciseWakeups&) = delete;

    // The calling thread's timer slack in nanoseconds.
    static unsigned long ThreadSlackNs();

    // The slack asked for inside a scope (0 would mean "the default" to the kernel).
    static constexpr unsigned long kSlackNs = 1;

private:
    const unsigned long previousNs;
};
