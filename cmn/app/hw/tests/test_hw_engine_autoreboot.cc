// The wait for the device to come back on USB after a successful update: USB
// arrivals are handed to the engine from another thread while it waits, as
// the USB device manager's callback hands them, and devices are plugged into
// a simulated world while it waits.
#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvScriptedUpdateEngine.h"
#include "QvSimTestWorld.h"
#include "QvUsbVendorId.h"
#include "support/QvEngineRecorders.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr const char* kTimeoutLine = "Device did not come back on USB within 10 s.\n";
constexpr u32 kArrivalAfterMs = 3000;
constexpr u16 kOtherVendor = 0x046D;

struct RebootCase {
    const char* name;
    QvResult updateResult;
    std::optional<u16> arrivingVendor;  // arrives 3 s of clock time after the stage-7 report
    bool waits;                         // a stage-7 report and a wait
    bool endsAtArrival;                 // else, when it waits, it times out
};

// A tenth of real time for the waits that a plug must end: the plugging
// thread starts only once the test thread has seen the stage-7 report, and at
// the usual scale a loaded machine can spend the whole 10 s wait (100 ms)
// before the arrival is even sent.
constexpr double kRebootTestTimeScale = 0.1;

class AutoRebootTable : public ::testing::TestWithParam<RebootCase> {
protected:
    QvScopedTimeScale timeScale{kRebootTestTimeScale};
};

bool IsReinitialising(const QvProgressRecorder::Report& report)
{
    return report.kind == QvHWUPDATE_PROGRESS && report.stage == QvHWUPDATESTAGE_REINITIALIZING;
}

TEST_P(AutoRebootTable, WaitsForTheMakersDevice)
{
    const RebootCase& c = GetParam();
    QvCaptureSink trace;
    QvProgressRecorder progress;
    auto engine = std::make_unique<QvScriptedUpdateEngine>();
    engine->ScriptUpdate(c.updateResult);
    engine->SetDeviceInfo({0, 0x80009, 0, 0});
    const QvStopwatch sinceStart;
    ASSERT_EQ(engine->StartUpdate(QvHWUPDATEOPTION_AUTOREBOOT | QvHWUPDATEOPTION_NODETECT | QvHWUPDATEOPTION_NOCODE,
                                  nullptr, nullptr, &QvProgressRecorder::Callback, &progress),
              1);

    std::atomic<u64> arrivedAtMs{0};
    std::optional<QvBoundedThread> plugging;
    if (c.waits) {
        ASSERT_TRUE(progress.WaitFor(IsReinitialising));
        if (c.arrivingVendor) {
            plugging.emplace([&] {
                QvClock::SleepMs(kArrivalAfterMs);
                arrivedAtMs = QvClock::NowMs();
                engine->OnUSBDeviceAdded(*c.arrivingVendor);
            });
        }
    }
    ASSERT_TRUE(progress.WaitForFinal());
    if (plugging)
        plugging->Join();
    engine.reset();

    const std::vector<QvProgressRecorder::Report> reports = progress.Reports();
    const std::vector<QvProgressRecorder::Report> finals = progress.Finals();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_NE(reports.back().kind, QvHWUPDATE_PROGRESS);  // the final report comes last
    EXPECT_EQ(finals[0].kind, c.updateResult);
    const std::vector<std::string> level1 = trace.LinesAtLevel(1);
    const auto timeouts = std::count(level1.begin(), level1.end(), kTimeoutLine);
    if (!c.waits) {
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(), IsReinitialising), 0);
        EXPECT_EQ(timeouts, 0);
        EXPECT_LT(sinceStart.ClockMs(), QvHWUpdateEngine::kRebootWaitMs);
        return;
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].stage, QvHWUPDATESTAGE_REINITIALIZING);
    EXPECT_EQ(reports[0].percent, 100u);
    const u64 waitedMs = finals[0].clockMs - reports[0].clockMs;
    if (c.endsAtArrival) {
        EXPECT_GE(waitedMs, kArrivalAfterMs);
        EXPECT_GE(finals[0].clockMs, arrivedAtMs.load());
        EXPECT_LT(waitedMs, QvHWUpdateEngine::kRebootWaitMs);
        EXPECT_EQ(timeouts, 0);
    } else {
        EXPECT_GE(waitedMs, QvHWUpdateEngine::kRebootWaitMs);
        EXPECT_EQ(timeouts, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoRebootTable,
                         ::testing::Values(RebootCase{"MakersDeviceArrives", kQvOK, QvUSB_VENDOR_ID, true, true},
                                           RebootCase{"StatusResultWaitsToo", 1, QvUSB_VENDOR_ID, true, true},
                                           RebootCase{"OtherVendorDoesNotEndIt", kQvOK, kOtherVendor, true, false},
                                           RebootCase{"NothingArrives", kQvOK, std::nullopt, true, false},
                                           RebootCase{"FailedUpdateDoesNotWait", kQvDevErrNoDevice, std::nullopt, false,
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a progress callback nobody learns of the device's return: the
// update ends without waiting for it.
TEST(AutoRebootWithoutProgress, DoesNotWait)
{
    QvScopedTimeScale timeScale;
    auto engine = std::make_unique<QvScriptedUpdateEngine>();
    engine->SetDeviceInfo({0, 0x80009, 0, 0});
    const QvStopwatch sinceStart;
    ASSERT_EQ(engine->StartUpdate(QvHWUPDATEOPTION_AUTOREBOOT | QvHWUPDATEOPTION_NODETECT | QvHWUPDATEOPTION_NOCODE,
                                  nullptr, nullptr, nullptr, nullptr),
              1);
    // Deleting waits for the update thread's return.
    engine.reset();
    EXPECT_LT(sinceStart.ClockMs(), QvHWUpdateEngine::kRebootWaitMs);
}

// The same wait in a running world: devices plugged while the engine waits
// reach it through the program's USB device list, which holds the engine's
// callback only while it waits.
const char* const kPluggingWorld = R"(<quorvel-sim>
<device id="pedal" present="false">
  <usb product="0x5057" location="0x14200000" name="Quorvel Pedal"/>
</device>
<device id="receiver" present="false">
  <usb vendor="0x046D" product="0xC52B" location="0x14400000" name="Receiver"/>
</device>
</quorvel-sim>
)";

struct PlugCase {
    const char* name;
    const char* device;
    bool endsAtArrival;
};

class AutoRebootWorldTable : public ::testing::TestWithParam<PlugCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(world.Started()) << world.Error();
        ASSERT_EQ(PzDevice::Init(PzDevice::kUpdaterAppId), kQvOK);
    }
    void TearDown() override { static_cast<void>(PzDevice::Terminate()); }

    QvScopedTimeScale timeScale{kRebootTestTimeScale};
    QvSimTestWorld world{kPluggingWorld};
};

// Records every report, and at the final one how many USB callbacks the
// program's list still holds.
struct FinalCheck {
    QvProgressRecorder progress;
    std::atomic<i64> callbacksAtFinal{-1};

    static void Callback(QvHWUpdateEngine* engine, i32 kind, u32 stage, u32 percent, void* context)
    {
        auto* self = static_cast<FinalCheck*>(context);
        if (kind != QvHWUPDATE_PROGRESS)
            self->callbacksAtFinal = PzDevice::GetUSBDeviceManager()->GetCallbackCount();
        QvProgressRecorder::Callback(engine, kind, stage, percent, &self->progress);
    }
};

TEST_P(AutoRebootWorldTable, EndsOnlyWhenTheMakersDevicePlugs)
{
    const PlugCase& c = GetParam();
    QvCaptureSink trace;
    FinalCheck check;
    auto engine = std::make_unique<QvScriptedUpdateEngine>();
    engine->SetDeviceInfo({0, 0x80009, 0, 0});
    ASSERT_EQ(engine->StartUpdate(QvHWUPDATEOPTION_AUTOREBOOT | QvHWUPDATEOPTION_NODETECT | QvHWUPDATEOPTION_NOCODE,
                                  nullptr, nullptr, &FinalCheck::Callback, &check),
              1);
    ASSERT_TRUE(check.progress.WaitFor(IsReinitialising));
    EXPECT_EQ(PzDevice::GetUSBDeviceManager()->GetCallbackCount(), 1u);
    std::atomic<u64> pluggedAtMs{0};
    QvBoundedThread plugging([&] {
        QvClock::SleepMs(kArrivalAfterMs);
        pluggedAtMs = QvClock::NowMs();
        EXPECT_TRUE(world.World().Plug(c.device));
    });
    ASSERT_TRUE(check.progress.WaitForFinal());
    plugging.Join();
    engine.reset();

    const std::vector<QvProgressRecorder::Report> reports = check.progress.Reports();
    const std::vector<QvProgressRecorder::Report> finals = check.progress.Finals();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].kind, kQvOK);
    EXPECT_EQ(check.callbacksAtFinal.load(), 0);
    const u64 waitedMs = finals[0].clockMs - reports[0].clockMs;
    const std::vector<std::string> level1 = trace.LinesAtLevel(1);
    const auto timeouts = std::count(level1.begin(), level1.end(), kTimeoutLine);
    if (c.endsAtArrival) {
        EXPECT_GE(finals[0].clockMs, pluggedAtMs.load());
        EXPECT_LT(waitedMs, QvHWUpdateEngine::kRebootWaitMs);
        EXPECT_EQ(timeouts, 0);
    } else {
        EXPECT_GE(waitedMs, QvHWUpdateEngine::kRebootWaitMs);
        EXPECT_EQ(timeouts, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoRebootWorldTable,
                         ::testing::Values(PlugCase{"MakersDevice", "pedal", true},
                                           PlugCase{"OtherVendorsDevice", "receiver", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
