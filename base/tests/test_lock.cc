#include "QvLock.h"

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

}  // namespace
