// A recursive mutex for one process: the thread that holds it may lock it
// again and must unlock it as often. Owned by the object whose state it
// guards; any thread may lock it. It never times out.
#pragma once

#include <memory>

class QvLock {
public:
    QvLock();
    ~QvLock();
    QvLock(const QvLock&) = delete;
    QvLock& operator=(const QvLock&) = delete;

    // Block until the calling thread holds the lock; 0 or the platform's error.
    [[nodiscard]] int Lock();
    // Release one level of ownership; 0, or the platform's error (EPERM when
    // the calling thread does not hold the lock).
    [[nodiscard]] int Unlock();
    // True when the calling thread now holds the lock (also when it already
    // did, one level more); false at once when another thread holds it.
    [[nodiscard]] bool TryLock();

private:
    struct Record;
    std::unique_ptr<Record> record;
};
