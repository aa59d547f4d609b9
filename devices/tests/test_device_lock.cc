// The cross-program device lock: its file name, its wait (one try, then one
// every 200 clock ms up to the bound), its hold across processes with a helper
// program, its release when the holder dies, and unique ids of any content.
#include "services/QvDeviceLock.h"

#include "QvBoundedThread.h"
#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kHelperStartMs = 10000;  // real time for the helper to print "held"

class DeviceLockTest : public QvClockScaleTest {
protected:
    // The folder the runtime folder lives in for this test.
    std::string RuntimeFolder() const { return folder / "quorvel"; }

    // Starts the helper holding the lock of uniqueId for seconds of clock time.
    void Hold(QvChildProcess& helper, const std::string& uniqueId, int seconds = 3600)
    {
        ASSERT_TRUE(helper.Start(QV_DEVLOCK_HOLD_PATH, {uniqueId, std::to_string(seconds)},
                                 {"QUORVEL_TIME_SCALE=" + std::to_string(kQvTestTimeScale)}));
        ASSERT_EQ(helper.ReadLine(kHelperStartMs), "held");
    }

    static QvResult OpenAndWait(QvDeviceLock& lock, const std::string& uniqueId, i32 ms)
    {
        const QvResult opened = lock.Open(uniqueId.c_str());
        return QvFailed(opened) ? opened : lock.Wait(ms);
    }

    QvTempFolder folder;
    QvScopedVariables runtime{"XDG_RUNTIME_DIR", folder.Path()};
};

TEST_F(DeviceLockTest, FileNameIsTheCrcOfTheFirstThirtyCharacters)
{
    // CRC-32 of "123456789" is 0xCBF43926.
    EXPECT_STREQ(QvDeviceLock::FileName("123456789"), "devlock-cbf43926");
    const std::string thirty(30, 'a');
    EXPECT_STREQ(QvDeviceLock::FileName((thirty + "X").c_str()), QvDeviceLock::FileName((thirty + "Y").c_str()));
    EXPECT_STRNE(QvDeviceLock::FileName(std::string(29, 'a').c_str()), QvDeviceLock::FileName(thirty.c_str()));
    // Characters, not bytes: 30 two-byte characters and then more still share.
    std::string wide;
    for (int i = 0; i < 30; ++i)
        wide += "\xC3\xA9";
    EXPECT_STREQ(QvDeviceLock::FileName((wide + "1").c_str()), QvDeviceLock::FileName((wide + "2").c_str()));
    EXPECT_STRNE(QvDeviceLock::FileName((wide.substr(0, 58) + "1").c_str()),
                 QvDeviceLock::FileName((wide.substr(0, 58) + "2").c_str()));
}

TEST_F(DeviceLockTest, UniqueIdsOfAnyContentGiveOneFileInTheRuntimeFolder)
{
    const std::string cases[] = {"Quorvel Pedal: 00000002", "/", "../../etc/passwd", "a/b/../c",
                                 std::string(300, 'x'),     ""};
    for (const std::string& uniqueId : cases) {
        SCOPED_TRACE(uniqueId);
        QvDeviceLock lock;
        ASSERT_EQ(OpenAndWait(lock, uniqueId, QvDeviceLock::kTransferWaitMs), kQvOK);
        const std::string path =
            RuntimeFolder() + "/" + static_cast<const char*>(QvDeviceLock::FileName(uniqueId.c_str()));
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        lock.Post();
    }
}

TEST_F(DeviceLockTest, ALinkInPlaceOfTheFileIsRefused)
{
    QvDeviceLock first;
    ASSERT_EQ(OpenAndWait(first, "made", 0), kQvOK);  // makes the runtime folder
    first.Post();
    const std::string path = RuntimeFolder() + "/" + static_cast<const char*>(QvDeviceLock::FileName("linked"));
    ASSERT_EQ(::symlink((folder / "elsewhere").c_str(), path.c_str()), 0);
    QvDeviceLock lock;
    EXPECT_TRUE(QvFailed(lock.Open("linked")));
    EXPECT_FALSE(lock.IsOpen());
    EXPECT_EQ(lock.Wait(QvDeviceLock::kTransferWaitMs), kQvErrInvalidParameter);
    struct stat info {};
    EXPECT_NE(::lstat((folder / "elsewhere").c_str(), &info), 0);  // nothing made through the link
}

TEST_F(DeviceLockTest, ALockNotOpenAnswersInvalidParameter)
{
    QvDeviceLock lock;
    EXPECT_EQ(lock.Wait(QvDeviceLock::kTransferWaitMs), kQvErrInvalidParameter);
    EXPECT_EQ(lock.Wait(-1), kQvErrInvalidParameter);
    lock.Post();  // nothing held: nothing happens
}

TEST_F(DeviceLockTest, AHolderInAnotherProcessMakesTheWaitTimeOutAfterNineTries)
{
    QvChildProcess helper;
    Hold(helper, "Quorvel Pedal: 00000002");
    QvDeviceLock lock;
    ASSERT_EQ(lock.Open("Quorvel Pedal: 00000002"), kQvOK);
    const QvStopwatch watch;
    const u64 sleepsBefore = QvClock::SleepsOnThisThread();
    EXPECT_EQ(lock.Wait(QvDeviceLock::kTransferWaitMs), kQvDevErrLockTimeout);
    EXPECT_EQ(QvClock::SleepsOnThisThread() - sleepsBefore, 8u);  // nine tries, 200 ms apart
    EXPECT_GE(watch.ClockMs(), 1600u);
    EXPECT_LT(watch.ClockMs(), 60000u);

    // A bound of 0 makes one try.
    EXPECT_EQ(lock.Wait(0), kQvDevErrLockTimeout);
}

TEST_F(DeviceLockTest, KillingTheHolderFreesTheLockAtOnce)
{
    QvChildProcess helper;
    Hold(helper, "Quorvel Pedal: 00000002");
    QvDeviceLock lock;
    ASSERT_EQ(lock.Open("Quorvel Pedal: 00000002"), kQvOK);
    ASSERT_EQ(lock.Wait(0), kQvDevErrLockTimeout);
    helper.KillAndReap();
    EXPECT_EQ(lock.Wait(0), kQvOK);
    lock.Post();
}

TEST_F(DeviceLockTest, AWaitSucceedsOnceTheHolderLetsGoWithinTheBound)
{
    QvChildProcess helper;
    Hold(helper, "Quorvel Pedal: 00000002", /*seconds=*/1);
    QvDeviceLock lock;
    ASSERT_EQ(lock.Open("Quorvel Pedal: 00000002"), kQvOK);
    EXPECT_EQ(lock.Wait(QvDeviceLock::kTransferWaitMs * 100), kQvOK);
    lock.Post();
    ASSERT_EQ(helper.Reap(kHelperStartMs), 0);

    // A negative bound blocks until the holder lets go; a thread bounds the
    // wait, so a helper that never lets go fails the test instead of hanging it.
    Hold(helper, "Quorvel Pedal: 00000002", /*seconds=*/1);
    QvResult waited = kQvErrInvalidParameter;
    QvBoundedThread waiter([&] { waited = lock.Wait(-1); });
    waiter.Join();
    EXPECT_EQ(waited, kQvOK);
    lock.Post();
}

TEST_F(DeviceLockTest, UniqueIdsAgreeingInThirtyCharactersShareOneLock)
{
    const std::string common = "Quorvel Guitar Box:SERIAL-0000";
    ASSERT_EQ(common.size(), 30u);
    QvChildProcess helper;
    Hold(helper, common + "1");
    QvDeviceLock same;
    EXPECT_EQ(OpenAndWait(same, common + "2", 0), kQvDevErrLockTimeout);
    QvDeviceLock other;
    EXPECT_EQ(OpenAndWait(other, "Quorvel Guitar Box:SERIAL-0001", 0), kQvOK);
    other.Post();
}

TEST_F(DeviceLockTest, TwoObjectsAndTwoThreadsOfOneProcessWaitForEachOther)
{
    QvDeviceLock first;
    QvDeviceLock second;
    ASSERT_EQ(OpenAndWait(first, "device", 0), kQvOK);
    EXPECT_EQ(OpenAndWait(second, "device", 0), kQvDevErrLockTimeout);
    // One object held by one thread keeps the object's other threads out too.
    QvResult other = kQvOK;
    QvBoundedThread thread([&] { other = first.Wait(0); });
    thread.Join();
    EXPECT_EQ(other, kQvDevErrLockTimeout);
    // A blocking wait on another thread ends once the hold is given back. The
    // lock shows no sign of a waiter, so the hold is given back a short clock
    // pause after the waiter says it is about to wait; it must not end before.
    std::atomic<bool> aboutToWait = false;
    QvBoundedThread waiter([&] {
        aboutToWait = true;
        other = first.Wait(-1);
        first.Post();
    });
    ASSERT_TRUE(QvWaitUntil([&] { return aboutToWait.load(); }));
    QvClock::SleepMs(QvDeviceLock::kRetryMs);
    EXPECT_FALSE(waiter.HasEnded());
    first.Post();
    waiter.Join();
    EXPECT_EQ(other, kQvOK);
    EXPECT_EQ(second.Wait(0), kQvOK);
    second.Post();
}

}  // namespace
