#include "QvPostGate.h"

#include <cstdlib>

QvPostGate::QvPostGate()
{
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    // A waiting end goes before new posts.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    // Without the gate every post and end would run unguarded.
    if (pthread_rwlock_init(&lock, &attributes) != 0)
        std::abort();
    pthread_rwlockattr_destroy(&attributes);
}

QvPostGate::~QvPostGate()
{
    pthread_rwlock_destroy(&lock);
}

QvPostGate::Shared::Shared(QvPostGate& gate) : gate(gate)
{
    if (pthread_rwlock_rdlock(&gate.lock) != 0)
        std::abort();
}

QvPostGate::Shared::~Shared()
{
    pthread_rwlock_unlock(&gate.lock);
}

QvPostGate::Alone::Alone(QvPostGate& gate) : gate(gate)
{
    if (pthread_rwlock_wrlock(&gate.lock) != 0)
        std::abort();
}

QvPostGate::Alone::~Alone()
{
    pthread_rwlock_unlock(&gate.lock);
}
