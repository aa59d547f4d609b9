/*
 * Puts the lock on a recursive pthread mutex, kept in a heap record so that the header needs no
 * pthread types.
 */
#include "QvLock.h"

#include <pthread.h>

struct QvLock::Record {
    pthread_mutexattr_t attributes;
    pthread_mutex_t mutex;
};

QvLock::QvLock() : record(std::make_unique<Record>())
{
    pthread_mutexattr_init(&record->attributes);
    pthread_mutexattr_settype(&record->attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&record->mutex, &record->attributes);
}

QvLock::~QvLock()
{
    pthread_mutex_destroy(&record->mutex);
    pthread_mutexattr_destroy(&record->attributes);
}

int QvLock::Lock()
{
    return pthread_mutex_lock(&record->mutex);
}

int QvLock::Unlock()
{
    return pthread_mutex_unlock(&record->mutex);
}

bool QvLock::TryLock()
{
    // Any nonzero result, EBUSY included, counts as not acquired; the code itself is dropped.
    return pthread_mutex_trylock(&record->mutex) == 0;
}
