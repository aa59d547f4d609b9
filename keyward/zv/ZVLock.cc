/*
 * Sets up the recursive pthread mutex and turns an error reported by its setup, lock or unlock
 * calls into a message on stderr and an abort.
 */
#include "ZVLock.h"

#include <cstdio>
#include <cstdlib>

namespace {

void Check(int error, const char* what)
{
    if (error != 0) {
        std::fprintf(stderr, "ZVLock: %s failed (%d)\n", what, error);
        std::abort();
    }
}

}  // namespace

ZVLock::ZVLock()
{
    pthread_mutexattr_t attributes;
    Check(pthread_mutexattr_init(&attributes), "pthread_mutexattr_init");
    Check(pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE), "pthread_mutexattr_settype");
    Check(pthread_mutex_init(&mutex, &attributes), "pthread_mutex_init");
    pthread_mutexattr_destroy(&attributes);
}

ZVLock::~ZVLock()
{
    pthread_mutex_destroy(&mutex);
}

void ZVLock::Fail(const char* what, int error)
{
    Check(error, what);
    // Check returns when error is 0; this abort keeps the noreturn promise then too.
    std::abort();
}
