/*
 * Checks that QvLock can be taken again by its owner and shuts out other threads, and that the two
 * scope guards hold a lock or a semaphore for one scope. Whether a lock is free has to be asked
 * from a second thread, since the owner's own TryLock succeeds while it holds the lock. A guard
 * that cannot take or give back its primitive is expected to end the process, so those cases run
 * as death tests.
 */
#include "QvLock.h"
#include "QvLockHold.h"
#include "QvSemaphoreHold.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// TryLock and Unlock never block, so a plain join bounds these.
bool TryLockOnOtherThread(QvLock& lock)
{
    bool taken = false;
    std::thread other([&] {
        taken = lock.TryLock();
        if (taken) {
            EXPECT_EQ(lock.Unlock(), 0);
        }
    });
    other.join();
    return taken;
}

TEST(QvLockTest, OwnerLocksAgainAndMustUnlockAsOften)
{
    QvLock lock;
    ASSERT_EQ(lock.Lock(), 0);
    ASSERT_EQ(lock.Lock(), 0);
    ASSERT_TRUE(lock.TryLock());
    EXPECT_FALSE(TryLockOnOtherThread(lock));

    // Three holds were taken, TryLock's included, so two unlocks leave one and only the third
    // frees the lock.
    ASSERT_EQ(lock.Unlock(), 0);
    ASSERT_EQ(lock.Unlock(), 0);
    EXPECT_FALSE(TryLockOnOtherThread(lock));

    ASSERT_EQ(lock.Unlock(), 0);
    EXPECT_TRUE(TryLockOnOtherThread(lock));
}

TEST(QvLockTest, ExcludesOtherThreads)
{
    QvLock lock;
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(lock.Lock(), 0);
                // Read and write are separate steps, so two threads inside the lock at once could
                // lose an increment and end below 4 * 20000 = 80000.
                const long seen = counter;
                counter = seen + 1;
                ASSERT_EQ(lock.Unlock(), 0);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

// --- Scope guards ---------------------------------------------------------------------------

TEST(ScopeGuardTest, EachGuardHoldsForItsScope)
{
    QvLock lock;
    {
        const QvLockHold hold(lock);
        EXPECT_FALSE(TryLockOnOtherThread(lock));
    }
    EXPECT_TRUE(TryLockOnOtherThread(lock));

    QvSemaphore semaphore;
    ASSERT_TRUE(semaphore.Init(1, nullptr));
    {
        const QvSemaphoreHold hold(semaphore);
        EXPECT_FALSE(semaphore.TryWaitSem(0));
    }
    EXPECT_TRUE(semaphore.TryWaitSem(0));
}

// The guards' one rule: a primitive that refuses to be taken or given back
// ends the process, rather than let the scope run unguarded.
TEST(ScopeGuardDeathTest, AGuardWhosePrimitiveFailsAborts)
{
    // The threadsafe style runs each death test in a freshly started process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            QvSemaphore neverOpened;
            const QvSemaphoreHold hold(neverOpened);
        },
        "");
    EXPECT_DEATH(
        {
            QvLock lock;
            const QvLockHold hold(lock);
            static_cast<void>(lock.Unlock());  // the hold's own unlock then fails
        },
        "");
}

}  // namespace
