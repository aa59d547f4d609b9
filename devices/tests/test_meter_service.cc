// The level-meter service against the simulated driver: index and output
// checks, the driver's notifications copied over the start of the table of
// 30 (fewer or more entries than that), cleared meters, a service without its
// sub-service, and polls from another thread while notifications arrive.
#include "services/QvMeterSysServiceMac.h"

#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimKernelDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

constexpr u32 kMeters = QvMeterSystemService::kMeterCount;

std::string Scenario(u32 meterCount, u32 periodMs)
{
    return "<quorvel-sim><device id=\"dev\"><usb product=\"0x4141\" location=\"0x14100000\" name=\"Quorvel Studio\" "
           "served=\"driver\"/><driver unique-id=\"QV-METER-0001\" meter-count=\"" +
           std::to_string(meterCount) + "\" meter-period-ms=\"" + std::to_string(periodMs) +
           "\"/></device></quorvel-sim>";
}

_QvLvlMeterStruct Poll(QvMeterSysServiceMac& meters, u32 index)
{
    _QvLvlMeterStruct meter;
    meter.clip = 0xEE;
    EXPECT_EQ(meters.PollLevelMeter(index, &meter), kQvOK);
    return meter;
}

::testing::AssertionResult AllCleared(QvMeterSysServiceMac& meters)
{
    for (u32 i = 0; i < kMeters; ++i) {
        const _QvLvlMeterStruct meter = Poll(meters, i);
        if (meter.clip != 0 || meter.level != _QvLvlMeterStruct::kClearedLevel)
            return ::testing::AssertionFailure()
                   << "meter " << i << ": clip " << int(meter.clip) << ", level " << meter.level;
    }
    return ::testing::AssertionSuccess();
}

class MeterServiceTest : public QvClockScaleTest {
protected:
    static std::shared_ptr<QvIORegistryEntry> MeterEntry()
    {
        const std::shared_ptr<SimKernelDriver> driver = SimKernelDriver::Of("dev");
        return driver ? driver->SubServiceEntry(kSimDriverMeter) : nullptr;
    }

    // The driver was asked to close the metering channel.
    static bool ChannelClosed()
    {
        const std::vector<SimDriverCall> calls = SimKernelDriver::Of("dev")->Log().Calls(kSimDriverMeter);
        return std::any_of(calls.begin(), calls.end(), [](const SimDriverCall& call) {
            return call.selector == QvKIOMeterSys::kCloseMeteringChannel;
        });
    }

    // A barrier on the world's server, where the driver's meter timer runs:
    // any period due within ms clock milliseconds has been handled.
    static bool PeriodsPassed(QvSimTestWorld& world, u32 ms)
    {
        std::promise<void> passed;
        std::future<void> done = passed.get_future();
        if (!world.World().Server().PostAfter(ms, [&passed] { passed.set_value(); }))
            return false;
        return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
};

TEST_F(MeterServiceTest, PollsOutsideTheTableOrWithoutAnOutputAreRefused)
{
    QvMeterSysServiceMac meters(nullptr);
    for (const u32 index : {kMeters, kMeters + 1, 0xFFFFFFFFu}) {
        _QvLvlMeterStruct meter;
        meter.clip = 0xEE;
        EXPECT_EQ(meters.PollLevelMeter(index, &meter), kQvErrInvalidParameter) << index;
        EXPECT_EQ(meter.clip, 0xEE);
    }
    EXPECT_EQ(meters.PollLevelMeter(0, nullptr), kQvErrInvalidParameter);
    EXPECT_TRUE(AllCleared(meters));
    // Without the sub-service there is nothing to open.
    EXPECT_EQ(meters.Init(), kQvDevErrNotOpen);
}

class MeterCountTest : public MeterServiceTest, public testing::WithParamInterface<u32> {};

// The simulated driver's entry i reads clip 0 and level -i.
TEST_P(MeterCountTest, NotificationsFillTheStartOfTheTableAndNoMore)
{
    const u32 count = GetParam();
    QvSimTestWorld world(Scenario(count, 5));
    ASSERT_TRUE(world.Started()) << world.Error();
    QvMeterSysServiceMac meters(MeterEntry());
    EXPECT_TRUE(AllCleared(meters));
    ASSERT_EQ(meters.Init(), kQvOK);
    const u32 filled = std::min(count, kMeters);
    ASSERT_TRUE(QvWaitUntil([&] { return Poll(meters, filled - 1).level == -float(filled - 1); }));
    for (u32 i = 0; i < kMeters; ++i) {
        const _QvLvlMeterStruct meter = Poll(meters, i);
        EXPECT_EQ(meter.clip, 0) << i;
        EXPECT_EQ(meter.level, i < filled ? -float(i) : _QvLvlMeterStruct::kClearedLevel) << i;
    }

    // Closed, the channel stops and cleared meters stay cleared, also once
    // the driver's next period has passed.
    ASSERT_EQ(meters.Close(), kQvOK);
    EXPECT_TRUE(ChannelClosed());
    ASSERT_EQ(meters.ClearMeters(), kQvOK);
    ASSERT_TRUE(PeriodsPassed(world, 2 * 5));
    EXPECT_TRUE(AllCleared(meters));
}

TEST_F(MeterServiceTest, AServiceNeverStartedStillClosesItsClient)
{
    QvSimTestWorld world(Scenario(kMeters, 5));
    ASSERT_TRUE(world.Started()) << world.Error();
    { QvMeterSysServiceMac meters(MeterEntry()); }
    EXPECT_TRUE(ChannelClosed());
}

INSTANTIATE_TEST_SUITE_P(Counts, MeterCountTest, testing::Values(10u, 30u, 40u));

TEST_F(MeterServiceTest, ClearedMetersFillAgainFromTheNextNotification)
{
    // A period long beside the clear and the poll after it, so that no
    // notification lands between the two and fills the meter again early.
    QvSimTestWorld world(Scenario(kMeters, 1000));
    ASSERT_TRUE(world.Started()) << world.Error();
    QvMeterSysServiceMac meters(MeterEntry());
    ASSERT_EQ(meters.Init(), kQvOK);
    ASSERT_TRUE(QvWaitUntil([&] { return Poll(meters, kMeters - 1).level == -float(kMeters - 1); }));
    ASSERT_EQ(meters.ClearMeters(), kQvOK);
    EXPECT_EQ(Poll(meters, kMeters - 1).level, _QvLvlMeterStruct::kClearedLevel);
    EXPECT_TRUE(QvWaitUntil([&] { return Poll(meters, kMeters - 1).level == -float(kMeters - 1); }));
}

TEST_F(MeterServiceTest, PollsOnAnotherThreadReadWholeMetersWhileNotificationsArrive)
{
    QvSimTestWorld world(Scenario(kMeters, 1));
    ASSERT_TRUE(world.Started()) << world.Error();
    QvMeterSysServiceMac meters(MeterEntry());
    ASSERT_EQ(meters.Init(), kQvOK);
    ASSERT_TRUE(QvWaitUntil([&] { return Poll(meters, kMeters - 1).level == -float(kMeters - 1); }));
    // Each meter reads either as the driver sent it or cleared, never mixed.
    std::atomic<u32> torn{0};
    {
        QvBoundedThread poller([&] {
            for (u32 round = 0; round < 2000; ++round) {
                for (u32 i = 0; i < kMeters; ++i) {
                    _QvLvlMeterStruct meter;
                    if (meters.PollLevelMeter(i, &meter) != kQvOK || meter.clip != 0 ||
                        (meter.level != -float(i) && meter.level != _QvLvlMeterStruct::kClearedLevel))
                        ++torn;
                }
                if (round % 100 == 0)
                    static_cast<void>(meters.ClearMeters());  // always 0
            }
        });
    }
    EXPECT_EQ(torn, 0u);
}

}  // namespace
