// ZVLock: the toolkit's recursive mutex. The thread that holds it may take it
// again; each Lock is matched by one Unlock. ZVLockHold holds it for a scope.
// Used from any thread; the image database is guarded by one.
#pragma once

#include <pthread.h>

class ZVLock {
public:
    ZVLock();
    ~ZVLock();
    ZVLock(const ZVLock&) = delete;
    ZVLock& operator=(const ZVLock&) = delete;

    // Inline: the image database takes the lock on every lookup.
    void Lock()
    {
        if (const int error = pthread_mutex_lock(&mutex); error != 0)
            Fail("pthread_mutex_lock", error);
    }
    void Unlock()
    {
        if (const int error = pthread_mutex_unlock(&mutex); error != 0)
            Fail("pthread_mutex_unlock", error);
    }

private:
    [[noreturn]] static void Fail(const char* what, int error);

    pthread_mutex_t mutex;
};

// Takes the lock for its scope; a lock that cannot be taken or given back is a
// broken program and aborts.
class ZVLockHold {
public:
    explicit ZVLockHold(ZVLock& lock) : lock(lock) { lock.Lock(); }
    ~ZVLockHold() { lock.Unlock(); }
    ZVLockHold(const ZVLockHold&) = delete;
    ZVLockHold& operator=(const ZVLockHold&) = delete;

private:
    ZVLock& lock;
};
