// A counting semaphore, in the programs used as a lock with a count of 1.
// With a name it is a System V semaphore shared by every process of this user
// that uses the same name (and the same QUORVEL_IPC_NAMESPACE, which tests
// set); the kernel gives back what a process still holds when it ends, and the
// set outlives its objects with its count. Without a name (null or "") it is
// private to its object. Any thread may take and give back counts, and a count
// taken on one thread may be given back on another.
#pragma once

#include "QvTypes.h"

#include <memory>

class QvSemaphoreCounter;

class QvSemaphore {
public:
    QvSemaphore();
    virtual ~QvSemaphore();
    QvSemaphore(const QvSemaphore&) = delete;
    QvSemaphore& operator=(const QvSemaphore&) = delete;

    // Opens the semaphore of the name or creates it holding initialCount; a
    // semaphore that already exists keeps its count. False when it cannot be
    // opened, or when this object is open already.
    [[nodiscard]] bool Init(u32 initialCount, const char* name);

    // The count operations answer false at once while the semaphore is not open.
    // Takes one count, waiting as long as it takes.
    [[nodiscard]] bool WaitSem();
    // Takes one count: one try, then another after every 200 ms of clock time
    // until ms are used up. False when none could be had.
    [[nodiscard]] bool TryWaitSem(u32 ms);
    // Gives one count back.
    [[nodiscard]] bool ReleaseSem();

private:
    std::unique_ptr<QvSemaphoreCounter> counter;
};
