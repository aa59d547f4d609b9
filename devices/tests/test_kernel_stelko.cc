// The secure element of a driver-served device through the kernel driver,
// against the simulated driver: reads and writes of 1 to 8 bytes, the bounded
// busy poll, a ready count other than the one asked, version, status and the
// IOP figures, and the device's cross-program lock around each transfer (a
// helper program holding it, killed, two ids sharing it, two threads).
#include "kio/QvKIOStelko.h"
#include "services/QvKernelStelkoServiceMac.h"

#include "QvBoundedThread.h"
#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvSimTestWorld.h"
#include "SimFaultSwitches.h"
#include "SimKernelDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

constexpr int kHelperStartMs = 10000;  // real time for the helper to print "held"
// Longer than 30 characters: only its first 30 name the lock.
const std::string kUniqueId = "QV-STUDIO-0123456789-ABCDEFGHIJ-0001";
constexpr u32 kBusyPolls = 2;  // the device's polls before each transfer is ready

const char kScenario[] = R"(<quorvel-sim>
<device id="studio">
  <usb product="0x4650" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-0123456789-ABCDEFGHIJ-0001" product-name="Quorvel Studio X"/>
  <secure-element esn="7" version="2.05" status="1" iop-version="0.31" iop-checksum="0x1234" busy-polls="2">
    <bytes at="0x0100">11 22 33 44 55 66 77 88</bytes>
    <bytes at="0x0200">A1 A2 A3 A4 A5 A6 A7 A8</bytes>
  </secure-element>
</device>
</quorvel-sim>
)";

class KernelStelkoTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(world.Started()) << world.Error();
        driver = SimKernelDriver::Of("studio");
        ASSERT_NE(driver, nullptr);
        service = NewService(kUniqueId);
    }

    std::unique_ptr<QvKernelStelkoServiceMac> NewService(const std::string& uniqueId)
    {
        return std::make_unique<QvKernelStelkoServiceMac>(driver->SubServiceEntry(kSimDriverSharedZr),
                                                          uniqueId.c_str());
    }

    Bytes Memory(u32 at, u32 count)
    {
        Bytes bytes(count);
        EXPECT_TRUE(world.World().Memory("studio")->Read(at, bytes.data(), count));
        return bytes;
    }

    // Starts the helper holding the lock of uniqueId.
    void Hold(QvChildProcess& helper, const std::string& uniqueId)
    {
        ASSERT_TRUE(helper.Start(QV_DEVLOCK_HOLD_PATH, {uniqueId, "3600"},
                                 {"QUORVEL_TIME_SCALE=" + std::to_string(kQvTestTimeScale)}));
        ASSERT_EQ(helper.ReadLine(kHelperStartMs), "held");
    }

    // A read of two bytes at 0x0100 and how many clock pauses it made.
    QvResult ReadTwo(QvKernelStelkoServiceMac& on, u64& pauses)
    {
        u8 data[2] = {};
        u32 count = 2;
        const u64 before = QvClock::SleepsOnThisThread();
        const QvResult result = on.ReadEEProm(0x0100, data, &count);
        pauses = QvClock::SleepsOnThisThread() - before;
        return result;
    }

    // No transfer kept the lock: another holder takes it at the first try.
    static void ExpectLockFree()
    {
        QvDeviceLock other;
        ASSERT_EQ(other.Open(kUniqueId.c_str()), kQvOK);
        EXPECT_EQ(other.Wait(0), kQvOK);
        other.Post();
    }

    u32 Calls(u32 selector)
    {
        u32 made = 0;
        for (const SimDriverCall& call : driver->Log().Calls(kSimDriverSharedZr))
            made += call.kind == SimDriverCallKind::kMethod && call.selector == selector ? 1 : 0;
        return made;
    }

    QvSimTestWorld world{kScenario};  // also a private runtime folder for the lock files
    std::shared_ptr<SimKernelDriver> driver;
    std::unique_ptr<QvKernelStelkoServiceMac> service;
};

TEST_F(KernelStelkoTest, ReadsAndWritesOfOneToEightBytesRoundTrip)
{
    for (u32 count = 1; count <= QvStelkoService::kMostBytes; ++count) {
        SCOPED_TRACE(std::to_string(count) + " bytes");
        const u32 address = 0x0300 + 0x10 * count;
        Bytes written(count);
        for (u32 i = 0; i < count; ++i)
            written[i] = u8(0xC0 + count + i);
        u32 asked = count;
        ASSERT_EQ(service->WriteEEProm(address, written.data(), &asked), kQvOK);
        EXPECT_EQ(asked, count);
        EXPECT_EQ(Memory(address, count), written);

        Bytes read(QvStelkoService::kMostBytes + 1, 0xEE);
        asked = count;
        ASSERT_EQ(service->ReadEEProm(address, read.data(), &asked), kQvOK);
        EXPECT_EQ(asked, count);
        EXPECT_EQ(Bytes(read.begin(), read.begin() + count), written);
        EXPECT_EQ(read[count], 0xEE);  // nothing past the count
    }
    ExpectLockFree();
}

TEST_F(KernelStelkoTest, BadArgumentsAreRefusedWithoutTakingTheLock)
{
    // The lock is held elsewhere: an answer that waited for it would pause.
    QvChildProcess helper;
    Hold(helper, kUniqueId);
    u8 data[9] = {};
    u32 nine = 9;
    u32 eight = 8;
    u32 none = 0;
    const struct Case {
        const char* name;
        std::function<QvResult()> call;
    } cases[] = {
        {"read of 9", [&] { return service->ReadEEProm(0x0100, data, &nine); }},
        {"write of 9", [&] { return service->WriteEEProm(0x0100, data, &nine); }},
        {"read without a count", [&] { return service->ReadEEProm(0x0100, data, nullptr); }},
        {"write without a count", [&] { return service->WriteEEProm(0x0100, data, nullptr); }},
        {"read into null", [&] { return service->ReadEEProm(0x0100, nullptr, &eight); }},
        {"write from null", [&] { return service->WriteEEProm(0x0100, nullptr, &eight); }},
        {"read of 0 into null", [&] { return service->ReadEEProm(0x0100, nullptr, &none); }},
        {"write of 0 from null", [&] { return service->WriteEEProm(0x0100, nullptr, &none); }},
        {"version query into null", [&] { return service->GetVersionAndStatus(nullptr, data); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const u64 before = QvClock::SleepsOnThisThread();
        EXPECT_EQ(test.call(), kQvErrInvalidParameter);
        EXPECT_EQ(QvClock::SleepsOnThisThread(), before);
    }
    EXPECT_EQ(nine, 9u);
    // Eight bytes go through once the holder has gone.
    helper.KillAndReap();
    ASSERT_EQ(service->ReadEEProm(0x0100, data, &eight), kQvOK);
    EXPECT_EQ(Bytes(data, data + 8), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
}

TEST_F(KernelStelkoTest, AReadyCountOtherThanTheOneAskedFailsTheReadAndReleasesTheLock)
{
    for (const u32 reported : {1u, 3u, 9u}) {
        SCOPED_TRACE(reported);
        ASSERT_TRUE(world.World().SetFault("studio", kSimFaultPollCount, reported));
        u8 data[2] = {0xEE, 0xEE};
        u32 count = 2;
        EXPECT_EQ(service->ReadEEProm(0x0100, data, &count), kQvDevErrDriverCall);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(Bytes(data, data + 2), (Bytes{0xEE, 0xEE}));
        ExpectLockFree();
    }
    ASSERT_TRUE(world.World().ClearFault("studio", kSimFaultPollCount));
    u64 pauses = 0;
    EXPECT_EQ(ReadTwo(*service, pauses), kQvOK);
    EXPECT_EQ(pauses, kBusyPolls);
}

TEST_F(KernelStelkoTest, AnElementBusyForAHundredPollsFailsAfterAboutOneSecond)
{
    // The read is refused after 100 polls and 99 pauses; the write's first
    // poll finds the element idle, the one after the write busy for 100.
    ASSERT_TRUE(world.World().SetFault("studio", kSimFaultBusyPolls, QvStelkoService::kMostPolls));
    u8 data[4] = {1, 2, 3, 4};
    const struct Case {
        const char* name;
        std::function<QvResult(u32&)> call;
        QvResult expected;
    } cases[] = {
        {"read", [&](u32& count) { return service->ReadEEProm(0x0100, data, &count); }, kQvDevErrReadRefused},
        {"write", [&](u32& count) { return service->WriteEEProm(0x0100, data, &count); }, kQvDevErrWriteRefused},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        u32 count = 4;
        const u64 before = QvClock::SleepsOnThisThread();
        const QvStopwatch watch;
        EXPECT_EQ(test.call(count), test.expected);
        EXPECT_EQ(QvClock::SleepsOnThisThread() - before, QvStelkoService::kMostPolls - 1);
        EXPECT_GE(watch.ClockMs(), (QvStelkoService::kMostPolls - 1) * QvStelkoService::kPollPauseMs);
        EXPECT_LT(watch.ClockMs(), 60000u);
    }
    // Stuck before the write: refused without writing.
    ASSERT_TRUE(world.World().SetFault("studio", kSimFaultBusyPolls, kSimBusyPollsStuck));
    u32 count = 1;
    EXPECT_EQ(service->ReadEEProm(0x0100, data, &count), kQvDevErrReadRefused);
    const u32 writesBefore = Calls(QvKIOStelko::kMMWrite);
    count = 4;
    EXPECT_EQ(service->WriteEEProm(0x0100, data, &count), kQvDevErrWriteRefused);
    EXPECT_EQ(Calls(QvKIOStelko::kMMWrite), writesBefore);
    ExpectLockFree();
}

TEST_F(KernelStelkoTest, VersionStatusAndTheIopFiguresComeFromTheDriver)
{
    u16 version = 0;
    u8 status = 0;
    ASSERT_EQ(service->GetVersionAndStatus(&version, &status), kQvOK);
    EXPECT_EQ(version, 0x2050);
    EXPECT_EQ(status, 1);
    version = 0;
    status = 0;
    ASSERT_EQ(service->GetVersion(version), kQvOK);
    ASSERT_EQ(service->GetStatus(status), kQvOK);
    EXPECT_EQ(version, 0x2050);
    EXPECT_EQ(status, 1);
    u16 iopVersion = 0;
    u16 checksum = 0;
    ASSERT_EQ(service->GetIOPVersion(iopVersion), kQvOK);
    ASSERT_EQ(service->GetIOPChecksum(checksum), kQvOK);
    EXPECT_EQ(iopVersion, 0x0031);
    EXPECT_EQ(checksum, 0x1234);
    ExpectLockFree();

    // Refused calls: the outputs stay.
    for (const u32 selector :
         {QvKIOStelko::kGetVersionStatus, QvKIOStelko::kGetIOPVersion, QvKIOStelko::kGetIOPChecksum}) {
        SCOPED_TRACE(selector);
        ASSERT_TRUE(world.World().SetFault("studio", kSimFaultCallFails,
                                           SimDriverCallFault(kSimDriverSharedZr, selector)));
        u16 word = 0x5A5A;
        u8 byte = 0x5A;
        const QvResult result = selector == QvKIOStelko::kGetVersionStatus ? service->GetVersionAndStatus(&word, &byte)
                                : selector == QvKIOStelko::kGetIOPVersion  ? service->GetIOPVersion(word)
                                                                           : service->GetIOPChecksum(word);
        EXPECT_EQ(result, kQvDevErrDriverCall);
        EXPECT_EQ(word, 0x5A5A);
        EXPECT_EQ(byte, 0x5A);
    }
}

TEST_F(KernelStelkoTest, WithoutAClientEveryCallFailsAtOnce)
{
    QvKernelStelkoServiceMac bare(nullptr, kUniqueId.c_str());
    u8 data[8] = {};
    u32 count = 8;
    u16 word = 0;
    u8 byte = 0;
    EXPECT_EQ(bare.ReadEEProm(0x0100, data, &count), kQvDevErrNotOpen);
    EXPECT_EQ(bare.WriteEEProm(0x0100, data, &count), kQvDevErrNotOpen);
    EXPECT_EQ(bare.GetIOPVersion(word), kQvDevErrNotOpen);
    EXPECT_EQ(bare.GetIOPChecksum(word), kQvDevErrNotOpen);
    EXPECT_EQ(bare.GetVersion(word), kQvDevErrDriverCall);
    EXPECT_EQ(bare.GetStatus(byte), kQvDevErrDriverCall);
}

TEST_F(KernelStelkoTest, AHolderInAnotherProgramTimesEveryTransferOut)
{
    QvChildProcess helper;
    Hold(helper, kUniqueId);
    u8 data[2] = {};
    u32 count = 2;
    u16 version = 0;
    const struct Case {
        const char* name;
        std::function<QvResult()> call;
    } cases[] = {
        {"read", [&] { return service->ReadEEProm(0x0100, data, &count); }},
        {"write", [&] { return service->WriteEEProm(0x0100, data, &count); }},
        {"version", [&] { return service->GetVersion(version); }},
    };
    const u32 callsBefore = u32(driver->Log().Calls(kSimDriverSharedZr).size());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const u64 before = QvClock::SleepsOnThisThread();
        const QvStopwatch watch;
        EXPECT_EQ(test.call(), kQvDevErrLockTimeout);
        EXPECT_EQ(QvClock::SleepsOnThisThread() - before, 8u);  // nine tries, 200 ms apart
        EXPECT_GE(watch.ClockMs(), 1600u);
    }
    EXPECT_EQ(driver->Log().Calls(kSimDriverSharedZr).size(), callsBefore);  // the device was left alone
    // The IOP figures take no lock.
    u16 checksum = 0;
    EXPECT_EQ(service->GetIOPChecksum(checksum), kQvOK);

    // Killing the holder frees the lock at once: the read pauses only for the busy polls.
    helper.KillAndReap();
    u64 pauses = 0;
    EXPECT_EQ(ReadTwo(*service, pauses), kQvOK);
    EXPECT_EQ(pauses, kBusyPolls);
}

TEST_F(KernelStelkoTest, TheLockIsKeyedByTheFirstThirtyCharactersOfTheUniqueId)
{
    QvChildProcess helper;
    Hold(helper, kUniqueId.substr(0, 30) + "-another-serial");
    u64 pauses = 0;
    EXPECT_EQ(ReadTwo(*service, pauses), kQvDevErrLockTimeout);
    // Other ids, whatever they hold, take locks of their own and work.
    for (const std::string& uniqueId : {std::string("/"), std::string("../../x"), std::string(300, 'u')}) {
        SCOPED_TRACE(uniqueId.substr(0, 20));
        const std::unique_ptr<QvKernelStelkoServiceMac> other = NewService(uniqueId);
        EXPECT_EQ(ReadTwo(*other, pauses), kQvOK);
        EXPECT_EQ(pauses, kBusyPolls);
    }
}

TEST_F(KernelStelkoTest, TwoServicesOnTwoThreadsNeverMixTheirTransfers)
{
    // The element keeps one transfer at a time: without the lock, one
    // thread's read would start between the other's start and fetch and
    // fetch the other's bytes. A thread may find the lock taken for the whole
    // bound (the lock is not fair); that is no mixing, but each thread must
    // get through sometimes, at the latest once the other has finished.
    const std::unique_ptr<QvKernelStelkoServiceMac> second = NewService(kUniqueId);
    constexpr int kRounds = 100;
    struct Tally {
        int read = 0;
        int wrong = 0;
    };
    const auto reader = [](QvKernelStelkoServiceMac& on, u32 address, const Bytes& expected, Tally& tally) {
        for (int round = 0; round < kRounds; ++round) {
            u8 data[8] = {};
            u32 count = 8;
            const QvResult result = on.ReadEEProm(address, data, &count);
            if (result == kQvDevErrLockTimeout)
                continue;
            if (result == kQvOK && Bytes(data, data + 8) == expected)
                ++tally.read;
            else
                ++tally.wrong;
        }
    };
    Tally firstTally;
    Tally secondTally;
    QvBoundedThread first([&] {
        reader(*service, 0x0100, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, firstTally);
    });
    QvBoundedThread other([&] {
        reader(*second, 0x0200, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}, secondTally);
    });
    first.Join();
    other.Join();
    EXPECT_EQ(firstTally.wrong, 0);
    EXPECT_EQ(secondTally.wrong, 0);
    EXPECT_GT(firstTally.read, 0);
    EXPECT_GT(secondTally.read, 0);
}

}  // namespace
