// A scope guard for a QvSemaphore used as a lock (count 1): takes a count on
// construction and gives it back on destruction, on every path out of the
// scope. Lives on the stack of the thread that takes the count.
#pragma once

#include "QvSemaphore.h"

#include <cstdlib>

class QvSemaphoreHold {
public:
    explicit QvSemaphoreHold(QvSemaphore& held) : semaphore(held)
    {
        // As QvLockHold: a semaphore that cannot be taken (never opened, or
        // broken) aborts, since going on unguarded would corrupt what it
        // guards. Where a failed take is an answer, call WaitSem instead.
        if (!semaphore.WaitSem())
            std::abort();
    }
    ~QvSemaphoreHold()
    {
        if (!semaphore.ReleaseSem())
            std::abort();
    }
    QvSemaphoreHold(const QvSemaphoreHold&) = delete;
    QvSemaphoreHold& operator=(const QvSemaphoreHold&) = delete;

private:
    QvSemaphore& semaphore;
};
