/*
 * Reads the thread's slack first, then lowers it, and puts the old value back at the end; a nested
 * scope finds kSlackNs already set and changes nothing.
 */
#include "QvPreciseWakeups.h"

#include <sys/prctl.h>

QvPreciseWakeups::QvPreciseWakeups() : previousNs(ThreadSlackNs())
{
    if (previousNs != kSlackNs)
        static_cast<void>(prctl(PR_SET_TIMERSLACK, kSlackNs, 0UL, 0UL, 0UL));
}

QvPreciseWakeups::~QvPreciseWakeups()
{
    if (previousNs != kSlackNs)
        static_cast<void>(prctl(PR_SET_TIMERSLACK, previousNs, 0UL, 0UL, 0UL));
}

unsigned long QvPreciseWakeups::ThreadSlackNs()
{
    // PR_GET_TIMERSLACK answers the slack itself, not a status.
    const int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    // After a failed read the destructor passes 0, which restores the thread's default slack.
    return slack > 0 ? static_cast<unsigned long>(slack) : 0UL;
}
