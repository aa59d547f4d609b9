// A scope guard for QvLock: takes the lock on construction and releases it on
// destruction, on every path out of the scope. Lives on the stack of the
// thread that holds the lock.
#pragma once

#include "QvLock.h"

#include <cstdlib>

class QvLockHold {
public:
    explicit QvLockHold(QvLock& held) : lock(held)
    {
        // A recursive mutex fails only when it is broken; going on unguarded
        // would corrupt what it guards.
        if (lock.Lock() != 0)
            std::abort();
    }
    ~QvLockHold()
    {
        if (lock.Unlock() != 0)
            std::abort();
    }
    QvLockHold(const QvLockHold&) = delete;
    QvLockHold& operator=(const QvLockHold&) = delete;

private:
    QvLock& lock;
};
