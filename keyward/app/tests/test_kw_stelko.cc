// The second program's secure-element access: the version words, which
// devices get an object, unplug and replug, the access lock inside the
// program, the date and the clock thread, Close during a read, and the
// per-product device lock held by another process, and a device manager
// destroyed while its scan waits on that lock.
#include "KwDeviceWorld.h"

#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvChildProcess.h"
#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "QvStelkoHW.h"
#include "QvTndrHWMgr.h"
#include "QvWaitUntil.h"
#include "services/QvStelkoElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kHelperStartMs = 10000;  // real time for the helper to print "held"
constexpr i64 kPinnedSeconds = 1700000000;

u32 Packed(u8 major, u8 tens, u8 units, u8 build, char letter)
{
    QvVersion version;
    version.SetVersionNum(major, tens, units, build, letter);
    return version.GetVersion();
}

TEST(KwStelkoWords, FirmwareAndIOProcessorWordsDecode)
{
    const struct {
        const char* what;
        u16 word;
        u16 product;
        bool iop;
        u32 version;
    } cases[] = {
        {"build", 0x1083, 0x4149, false, Packed(1, 0, 8, 3, 0)},
        {"letter", 0x108C, 0x4149, false, Packed(1, 0, 8, 0, 'c')},
        {"1.08c is build 12 on 0x5044", 0x108C, 0x5044, false, Packed(1, 0, 8, 12, 0)},
        {"1.08c is build 12 on 0x5050", 0x108C, 0x5050, false, Packed(1, 0, 8, 12, 0)},
        {"1.08c is build 12 on 0x4650", 0x108C, 0x4650, false, Packed(1, 0, 8, 12, 0)},
        {"other versions keep their letter there", 0x109C, 0x4650, false, Packed(1, 0, 9, 0, 'c')},
        {"all bits", 0xFFFF, 0x4149, false, Packed(15, 15, 15, 0, 'f')},
        {"I/O processor without letter", 0x0931, 0, true, Packed(9, 3, 1, 0, 0)},
        {"I/O processor with letter", 0xB123, 0, true, Packed(1, 2, 3, 0, 'b')},
        {"I/O processor high nibble below 10", 0x9123, 0, true, Packed(1, 2, 3, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QvVersion decoded =
            c.iop ? QvStelkoElement::IOPVersion(c.word) : QvStelkoElement::FirmwareVersion(c.word, c.product);
        EXPECT_EQ(decoded.GetVersion(), c.version) << std::hex << decoded.GetVersion();
    }
}

class KwStelko : public KwDeviceWorld {
protected:
    // The world and the device library with this class's notices, no core.
    void StartLibrary(const std::string& scenario)
    {
        Start(scenario, false);
        if (HasFatalFailure())
            return;
        manager = QvDeviceMgrBase::GetInstance();
        ASSERT_EQ(manager->RegisterDevChangeNotification(&QvStelkoHW::DeviceChangeCallback, nullptr), kQvOK);
        ASSERT_EQ(manager->Init(0x7D010006), kQvOK);
    }
    void TearDown() override
    {
        if (manager != nullptr) {
            static_cast<void>(manager->UnregisterDevChangeNotification(&QvStelkoHW::DeviceChangeCallback, nullptr));
            QvStelkoHW::ClearDeviceList();
            QvDeviceMgrBase::FullExitDestroy();
        }
        KwDeviceWorld::TearDown();
    }
    QvStelkoHW* Object(const char* name) { return QvStelkoHW::FindDevice(DescriptionNamed(name)); }
    // The library on the secure-element world, with the dated unit's object
    // opened; null (with a failure) when that does not work out.
    QvStelkoHW* OpenDated()
    {
        StartLibrary("devices_stelko.xml");
        QvStelkoHW* hw = HasFatalFailure() ? nullptr : Object("Quorvel Dated Unit");
        EXPECT_NE(hw, nullptr);
        if (hw != nullptr) {
            EXPECT_EQ(hw->Open(), kQvOK);
        }
        return hw;
    }

    struct Outcome {
        QvResult result;
        u64 clockMs;
        std::vector<std::string> lines;
    };
    // Runs the access until it gets past the access lock, which the object's
    // clock thread may hold for a date access of its own (the lock answers
    // at once then).
    static Outcome Access(const std::function<QvResult()>& access)
    {
        Outcome outcome{};
        EXPECT_TRUE(QvWaitUntil([&] {
            QvCaptureSink trace;
            const QvStopwatch watch;
            outcome.result = access();
            outcome.clockMs = watch.ClockMs();
            outcome.lines = trace.LinesAtLevel(2);
            return !(outcome.result == kQvDevErrLockTimeout && outcome.clockMs < u64(QvStelkoHW::kAccessWaitMs));
        }));
        return outcome;
    }
    static bool Has(const std::vector<std::string>& lines, const char* line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Starts the helper that holds the product's lock exclusive, as the
    // updater does during a server-driven update.
    void HoldExclusive(QvChildProcess& helper, const char* product)
    {
        ASSERT_TRUE(helper.Start(QV_PRODUCT_LOCK_HOLD_PATH, {product, "3600"},
                                 {"QUORVEL_TIME_SCALE=" + std::to_string(kQvTestTimeScale)}));
        ASSERT_EQ(helper.ReadLine(kHelperStartMs), "held");
    }

    QvDeviceMgrBase* manager = nullptr;
};

TEST_F(KwStelko, OnlyMakerDevicesWithAServiceZeroGetAnObject)
{
    StartLibrary("devices_stelko.xml");
    EXPECT_NE(Object("Quorvel Dated Unit"), nullptr);
    // The guitar box is left to its own program; the guitar interface has no
    // secure element.
    EXPECT_NE(DescriptionNamed("Quorvel Guitar Box"), nullptr);
    EXPECT_EQ(Object("Quorvel Guitar Box"), nullptr);
    QvDeviceDescription* guitar = DescriptionNamed("Quorvel Dated Unit Lyrant Interface");
    ASSERT_NE(guitar, nullptr);
    EXPECT_FALSE(guitar->IsServiceSupported(kQvServiceSecureElement));
    EXPECT_EQ(QvStelkoHW::FindDevice(guitar), nullptr);
    EXPECT_EQ(QvStelkoHW::GetDeviceCount(), 1u);
    EXPECT_EQ(QvStelkoHW::GetDevice(0), Object("Quorvel Dated Unit"));
    EXPECT_EQ(QvStelkoHW::GetDevice(1), nullptr);

    // A foreign vendor's description is not taken either.
    QvDeviceDescription::Identity identity;
    identity.vendorId = 0x046D;
    identity.productId = 0x4650;
    QvDeviceDescription foreign(identity);
    QvStelkoHW::DeviceChangeCallback(&foreign, true, nullptr);
    EXPECT_EQ(QvStelkoHW::FindDevice(&foreign), nullptr);
}

TEST_F(KwStelko, OpenReadsTheElementAndWritesTheDateItAsksFor)
{
    QvClock::PinCalendarTime(kPinnedSeconds);
    StartLibrary("devices_stelko.xml");
    QvStelkoHW* hw = Object("Quorvel Dated Unit");
    ASSERT_NE(hw, nullptr);
    SimSecureElementMemory* memory = world->World().Memory("dated");
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(hw->Open(), kQvOK);
    EXPECT_TRUE(hw->IsOpen());
    EXPECT_EQ(hw->GetESN(false), 0x01020304u);
    EXPECT_EQ(hw->GetIOPVersion(false).GetVersion(), Packed(0, 3, 1, 0, 0));
    EXPECT_NE(hw->GetVersion(false).GetVersion(), 0u);
    const auto dateBytes = [&] {
        u8 bytes[4] = {};
        EXPECT_TRUE(memory->Read(QvStelkoElement::kDateAddress, bytes, 4));
        return u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
    };
    EXPECT_EQ(dateBytes(), u32(kPinnedSeconds));

    // The device asks again: the clock thread answers within 11 s.
    const u8 cleared[4] = {};
    ASSERT_TRUE(memory->Write(QvStelkoElement::kDateAddress, cleared, 4));
    const QvStopwatch watch;
    ASSERT_TRUE(QvWaitUntil([&] { return dateBytes() == u32(kPinnedSeconds); }, 30000));
    // Upper bound loosely: the clock thread's eleven seconds run from its
    // start, and a busy machine stretches clock time.
    EXPECT_LE(watch.ClockMs(), 2u * 11 * 1000);
    hw->Close();
    QvClock::PinCalendarTime(0);
}

TEST_F(KwStelko, UnplugClosesAndReplugReusesTheObject)
{
    QvStelkoHW* hw = OpenDated();
    ASSERT_NE(hw, nullptr);
    ASSERT_TRUE(world->World().Unplug("dated"));
    ASSERT_TRUE(QvWaitUntil([&] { return !hw->IsOpen(); }));
    EXPECT_EQ(DescriptionNamed("Quorvel Dated Unit")->ServiceCount(), 0u);
    // Reads of a gone device fail and store nothing.
    EXPECT_EQ(hw->UpdateESN(), kQvDevErrNoDevice);
    EXPECT_EQ(hw->GetESN(false), 0u);

    ASSERT_TRUE(world->World().Plug("dated"));
    ASSERT_TRUE(QvWaitUntil([&] { return DescriptionNamed("Quorvel Dated Unit")->IsConnected(); }));
    EXPECT_EQ(QvStelkoHW::GetDeviceCount(), 1u);
    EXPECT_EQ(Object("Quorvel Dated Unit"), hw);
    ASSERT_EQ(hw->Open(), kQvOK);
    EXPECT_EQ(hw->GetESN(false), 0x01020304u);
    hw->Close();
}

TEST_F(KwStelko, ASecondUserInsideTheProgramIsTurnedAwayAtOnce)
{
    QvStelkoHW* hw = OpenDated();
    ASSERT_NE(hw, nullptr);
    ASSERT_EQ(hw->AcquireStelkoService(QvStelkoHW::kAccessWaitMs), kQvOK);
    QvResult other[3] = {};
    u64 waited = 1;
    QvBoundedThread user([&] {
        const QvStopwatch watch;
        other[0] = hw->UpdateESN();
        other[1] = hw->AcquireStelkoService(QvStelkoHW::kAccessWaitMs);
        other[2] = hw->Open();
        waited = watch.ClockMs();
    });
    user.Join();
    hw->ReleaseStelkoService();
    for (const QvResult result : other)
        EXPECT_EQ(result, kQvDevErrLockTimeout);
    EXPECT_LT(waited, 1000u);
    EXPECT_EQ(Access([&] { return hw->UpdateESN(); }).result, kQvOK);
    hw->Close();
}

TEST_F(KwStelko, ALockHeldByTheUpdaterKeepsEveryAccessOutUntilItDies)
{
    QvStelkoHW* hw = OpenDated();
    ASSERT_NE(hw, nullptr);
    QvChildProcess helper;
    HoldExclusive(helper, "4650");
    if (HasFatalFailure())
        return;
    const struct {
        const char* what;
        QvResult (*access)(QvStelkoHW&);
    } accesses[] = {
        {"version", [](QvStelkoHW& h) { return h.UpdateVersion(); }},
        {"ESN", [](QvStelkoHW& h) { return h.UpdateESN(); }},
        {"date", [](QvStelkoHW& h) { return h.TrySetDate(); }},
    };
    for (const auto& a : accesses) {
        SCOPED_TRACE(a.what);
        const Outcome outcome = Access([&] { return a.access(*hw); });
        EXPECT_EQ(outcome.result, kQvDevErrLockTimeout);
        EXPECT_GE(outcome.clockMs, u64(QvStelkoHW::kAccessWaitMs));
        EXPECT_TRUE(Has(outcome.lines, "Failed to acquire stelko service (tolvex locked).\n"));
    }
    // The stored values stay as they were read before.
    EXPECT_EQ(hw->GetESN(false), 0x01020304u);
    helper.KillAndReap();
    const Outcome freed = Access([&] { return hw->UpdateESN(); });
    EXPECT_EQ(freed.result, kQvOK);
    EXPECT_LT(freed.clockMs, u64(QvStelkoHW::kAccessWaitMs));
    hw->Close();
}

TEST_F(KwStelko, TheUpdatersExclusiveTakeWaitsForARunningRead)
{
    QvStelkoHW* hw = OpenDated();
    ASSERT_NE(hw, nullptr);
    // An access in progress holds the lock shared for its whole length.
    ASSERT_EQ(hw->AcquireStelkoService(QvStelkoHW::kAccessWaitMs), kQvOK);
    QvChildProcess helper;
    ASSERT_TRUE(helper.Start(QV_PRODUCT_LOCK_HOLD_PATH, {"4650", "3600"},
                             {"QUORVEL_TIME_SCALE=" + std::to_string(kQvTestTimeScale)}));
    // The helper waits for the lock: nothing comes while the access runs.
    EXPECT_EQ(helper.ReadLine(200), std::nullopt);
    hw->ReleaseStelkoService();
    EXPECT_EQ(helper.ReadLine(kHelperStartMs), "held");
    helper.KillAndReap();
    hw->Close();
}

TEST_F(KwStelko, CloseDuringAReadClearsTheValuesAndTheReadGivesBackTheService)
{
    QvStelkoHW* hw = OpenDated();
    ASSERT_NE(hw, nullptr);
    QvDeviceDescription* description = DescriptionNamed("Quorvel Dated Unit");
    ASSERT_EQ(description->ServiceCount(), 1u);
    // The reader holds the access when it says so, and ends it only after
    // the Close.
    std::atomic<bool> reading{false};
    std::atomic<bool> closed{false};
    QvBoundedThread reader([&] {
        const Outcome held = Access([&] { return hw->AcquireStelkoService(QvStelkoHW::kAccessWaitMs); });
        if (QvFailed(held.result))
            return;
        reading = true;
        EXPECT_TRUE(QvWaitUntil([&] { return closed.load(); }));
        hw->ReleaseStelkoService();
    });
    ASSERT_TRUE(QvWaitUntil([&] { return reading.load(); }));
    hw->Close();
    closed = true;
    EXPECT_FALSE(hw->IsOpen());
    EXPECT_EQ(hw->GetESN(false), 0u);
    reader.Join();
    // The access ended: it gave the service back.
    EXPECT_EQ(description->ServiceCount(), 0u);
    EXPECT_EQ(hw->GetESN(false), 0u);
    // Open takes the service afresh.
    ASSERT_EQ(hw->Open(), kQvOK);
    EXPECT_EQ(description->ServiceCount(), 1u);
    EXPECT_EQ(hw->GetESN(false), 0x01020304u);
    hw->Close();
}

TEST_F(KwStelko, AManagerGoneDuringAScanWaitsForItAndEndsTheLibrary)
{
    Start("devices_stelko.xml", false);
    if (HasFatalFailure())
        return;
    auto hwMgr = std::make_unique<QvTndrHWMgr>();
    ASSERT_EQ(hwMgr->Init(nullptr), kQvOK);
    QvChildProcess helper;
    HoldExclusive(helper, "4650");
    if (HasFatalFailure())
        return;
    // The scan opens the dated unit, then each of its accesses waits the
    // full bound on the updater's lock: far longer than UnInit waits.
    hwMgr->ScanDevices(false);
    ASSERT_TRUE(QvWaitUntil([&] {
        const QvDeviceDescription* description = DescriptionNamed("Quorvel Dated Unit");
        return description != nullptr && description->ServiceCount() == 1;
    }));
    hwMgr->UnInit();
    EXPECT_EQ(QvStelkoHW::GetDeviceCount(), 1u);  // left for the worker
    // The destructor waits for the scan, then ends the device library.
    hwMgr.reset();
    EXPECT_EQ(QvStelkoHW::GetDeviceCount(), 0u);
    helper.KillAndReap();
}

}  // namespace
