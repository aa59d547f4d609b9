// The secure element's device lock: TolvexLock and TolvexUnlock, what plain
// and lock-needing access do while it is held or not, and the lock held by
// another process (exclusive, shared, killed).
#include "QvStelkoHW.h"

#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvFakeSecureElement.h"
#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Hold passes the same product to the helper as the text "4650", so the two have to change
// together or the helper would hold another product's lock.
constexpr u16 kProduct = 0x4650;
constexpr int kHelperStartMs = 10000;  // real time for the helper to print "held"

class StelkoLockTest : public QvClockScaleTest {
protected:
    StelkoLockTest() : device(element, kProduct), hw(&device, 10) {}

    void SetUp() override { ASSERT_EQ(hw.Open(), kQvOK); }

    // Starts the helper holding the product's lock, exclusive or shared.
    void Hold(QvChildProcess& helper, bool shared)
    {
        // The product goes over in hex without a prefix, as the digits of kProduct.
        std::vector<std::string> arguments{"4650", "3600"};
        if (shared)
            arguments.push_back("--shared");
        // The helper gets the test's own time scale. A failed ASSERT here ends only Hold, not the
        // test that called it.
        ASSERT_TRUE(helper.Start(QV_PRODUCT_LOCK_HOLD_PATH, arguments,
                                 {"QUORVEL_TIME_SCALE=" + std::to_string(kQvTestTimeScale)}));
        // Reading "held" is what orders the two processes: without it the test could try the lock
        // before the helper has taken it.
        ASSERT_EQ(helper.ReadLine(kHelperStartMs), "held");
    }

    QvResult PlainWrite()
    {
        // The last argument, false, makes this access plain: it does not ask for the lock to be
        // held, unlike the calls below that pass true.
        const u8 data[4] = {1, 2, 3, 4};
        u32 count = 0;
        return hw.WriteFirmware(0x100, data, 4, count, nullptr, nullptr, false);
    }

    // Members are built in this order and destroyed in reverse: the folder exists before the
    // variable that names it, and hw is gone before the device, the element and the folder.
    QvTempFolder folder;
    QvScopedVariables runtime{"XDG_RUNTIME_DIR", folder.Path()};
    QvFakeSecureElement element;
    QvFakeSecureDevice device;
    QvStelkoHW hw;
};

TEST_F(StelkoLockTest, LockTwiceHoldsOnceAndUnlockReleases)
{
    // A second object over the same device competes for the same product's lock, so the refusal
    // below shows that the lock belongs to an object and not to the whole process.
    QvStelkoHW other(&device, 10);
    ASSERT_EQ(other.Open(), kQvOK);
    EXPECT_TRUE(hw.TolvexLock(0));
    EXPECT_TRUE(hw.TolvexLock(0));
    EXPECT_TRUE(hw.IsTolvexLocked());
    EXPECT_FALSE(other.TolvexLock(0));
    ASSERT_EQ(hw.TolvexUnlock(), kQvOK);
    EXPECT_FALSE(hw.IsTolvexLocked());
    // One unlock freed it: it was held once.
    EXPECT_TRUE(other.TolvexLock(0));
    ASSERT_EQ(other.TolvexUnlock(), kQvOK);
    // Unlocking what is not held changes nothing.
    EXPECT_EQ(hw.TolvexUnlock(), kQvOK);
}

TEST_F(StelkoLockTest, WhileHeldPlainAccessStandsAside)
{
    ASSERT_TRUE(hw.TolvexLock(0));
    // Drops the calls recorded so far, such as those from Open, so that the empty check below
    // speaks only for the two updates.
    element.TakeCalls();
    // The two updates answer unavailable, while the plain write below answers a lock timeout after
    // its wait.
    EXPECT_EQ(hw.UpdateVersion(), kQvDevErrUnavailable);
    EXPECT_EQ(hw.UpdateESN(), kQvDevErrUnavailable);
    EXPECT_TRUE(element.TakeCalls().empty());
    QvCaptureSink trace;
    const QvStopwatch watch;
    EXPECT_EQ(PlainWrite(), kQvDevErrLockTimeout);
    // Only a lower bound is checked, since a busy machine can lengthen the wait.
    EXPECT_GE(watch.ClockMs(), u64(QvStelkoHW::kServiceWaitMs));
    EXPECT_EQ(trace.LinesAtLevel(2), std::vector<std::string>{"Failed to acquire stelko service (tolvex locked).\n"});
    EXPECT_TRUE(element.TakeCalls().empty());
    // Access that asks for the lock goes ahead.
    const u8 data[4] = {1, 2, 3, 4};
    u32 count = 0;
    EXPECT_EQ(hw.WriteFirmware(0x100, data, 4, count, nullptr, nullptr, true), kQvOK);
    EXPECT_EQ(count, 4u);
}

TEST_F(StelkoLockTest, AccessNeedingTheLockFailsWithoutIt)
{
    QvCaptureSink trace;
    u8 buffer[4] = {};
    u32 count = 0;
    EXPECT_EQ(hw.ReadFirmware(0x100, buffer, 4, count, nullptr, nullptr, true), kQvDevErrUnavailable);
    EXPECT_EQ(hw.WriteFirmwareAndVerify(0x100, buffer, 4, count, nullptr, nullptr, true), kQvDevErrUnavailable);
    // The outer parentheses keep the commas of the braced list from splitting the macro's
    // arguments. Each of the two refused calls leaves one line.
    EXPECT_EQ(trace.LinesAtLevel(2), (std::vector<std::string>{
                                         "Failed to acquire stelko service - need tolvex lock.\n",
                                         "Failed to acquire stelko service - need tolvex lock.\n",
                                     }));
}

TEST_F(StelkoLockTest, AnotherProcessHoldingTheLockKeepsEveryAccessOut)
{
    QvChildProcess helper;
    Hold(helper, false);
    EXPECT_EQ(PlainWrite(), kQvDevErrLockTimeout);
    // With the lock in another process the update answers a lock timeout, not the unavailable it
    // gives when its own object holds the lock.
    EXPECT_EQ(hw.UpdateVersion(), kQvDevErrLockTimeout);
    const QvStopwatch watch;
    EXPECT_FALSE(hw.TolvexLock(1000));
    EXPECT_GE(watch.ClockMs(), 1000u);
    // The kernel frees the lock of a killed holder at once.
    helper.KillAndReap();
    EXPECT_TRUE(hw.TolvexLock(0));
    // The unlock has to come before the plain write, which stands aside while its own object holds
    // the lock.
    ASSERT_EQ(hw.TolvexUnlock(), kQvOK);
    EXPECT_EQ(PlainWrite(), kQvOK);
}

TEST_F(StelkoLockTest, ASharedHolderKeepsTolvexLockWaitingUntilItLetsGo)
{
    QvChildProcess helper;
    Hold(helper, true);
    // Plain access shares it.
    EXPECT_EQ(PlainWrite(), kQvOK);
    // Atomic because the waiter thread writes it while this thread polls it.
    std::atomic<bool> locked{false};
    // With -1 the wait has no time limit, so only the helper's letting go can end it.
    QvBoundedThread waiter([&] { locked = hw.TolvexLock(-1); });
    QvClock::SleepMs(2000);
    EXPECT_FALSE(locked.load());
    helper.CloseInput();
    EXPECT_TRUE(QvWaitUntil([&] { return locked.load(); }));
    // Joined before hw is used again, so that the two threads do not call into it together.
    waiter.Join();
    EXPECT_TRUE(hw.IsTolvexLocked());
}

TEST_F(StelkoLockTest, TheLockFileIsNamedByTheProduct)
{
    // The name ends in the product as four upper-case hex digits, padded with zeros: 0x0abc gives
    // 0ABC.
    EXPECT_STREQ(QvDeviceLock::ProductFileName(0x4650), "XXI_YaVmmzufDQ_4650");
    EXPECT_STREQ(QvDeviceLock::ProductFileName(0x0abc), "XXI_YaVmmzufDQ_0ABC");
    // Another product's lock is another file.
    QvFakeSecureElement otherElement;
    QvFakeSecureDevice otherDevice(otherElement, 0x5044);
    QvStelkoHW other(&otherDevice, 10);
    ASSERT_EQ(other.Open(), kQvOK);
    ASSERT_TRUE(hw.TolvexLock(0));
    // hw still holds its own lock here, so success shows the two products do not exclude each
    // other.
    EXPECT_TRUE(other.TolvexLock(0));
}

}  // namespace
