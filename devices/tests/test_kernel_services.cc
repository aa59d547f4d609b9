// The services that forward to one kernel user client each (audio engine,
// DSP, recording configuration, key events) and the DSP factory with its
// processing instances and their 13 shared buffers, against the simulated
// driver; the DSP version rule on its own; and every service made without
// its sub-service.
#include "services/QvCWAudioServiceMac.h"
#include "services/QvDSPClientCalls.h"
#include "services/QvKEvServiceMac.h"
#include "services/QvKHBConfigSvcMac.h"
#include "services/QvKernelDSPServiceMac.h"
#include "services/QvSPFactoryServiceMac.h"
#include "services/QvSPFactorySubServiceMac.h"

#include "kio/QvKIORecords.h"

#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvSimTestWorld.h"
#include "SimDriverDspService.h"
#include "SimDriverStateServices.h"
#include "SimFaultSwitches.h"
#include "SimKernelDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Two devices, because each has one DSP version and the version rule has two branches: the
// studio's 0x01020304 is small enough to be split into parts, the rack's 0x03000000 is kept as it
// is.
const char kScenario[] = R"(<quorvel-sim>
<device id="studio">
  <usb product="0x4141" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-1" product-name="Quorvel Studio X" dsp-version="0x01020304"/>
</device>
<device id="rack">
  <usb product="0x4149" location="0x14200000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="QV-RACK-1" product-name="Quorvel Rack X" dsp-version="0x03000000"/>
</device>
</quorvel-sim>
)";

// The four parts of a packed version: major, minor tens and units, build.
std::vector<u32> Parts(const QvVersion& version)
{
    // For example 0x01230400 gives 1, 2, 3 and 4. The lowest byte is not returned, so a test that
    // cares about it has to compare the whole packed value.
    const u32 packed = version.GetVersion();
    return {packed >> 24, packed >> 20 & 0xF, packed >> 16 & 0xF, packed >> 8 & 0xFF};
}

// The border lies at 0x02500000. Below it the four bytes are the parts, and each minor byte is
// squeezed into one hex digit, so 0x024FFFFF has its 0x4F and 0xFF both held at 15 and only the
// build keeps its 0xFF. From the border on, the value passes through unchanged.
TEST(DspVersionRule, SmallValuesAreSplitIntoPartsAndLargeOnesKeptPacked)
{
    const struct Case {
        u32 value;
        u32 packed;
    } cases[] = {
        {0x01020304, 0x01230400},      // 1.2.3.4: major 1, minor digits 2 and 3, build 4
        {0x00000000, 0x00000000},      // all parts 0
        {0x024FFFFF, 0x02FFFF00},      // minor digits held at 15, nothing spills
        {0x0001100A, 0x001F0A00},      // a units digit of 16 held at 15
        {0x024FFFFF + 1, 0x02500000},  // the first packed value
        {0x03000000, 0x03000000},      // 3.00, kept
        {0xFFFFFFFF, 0xFFFFFFFF},      // no answer, kept
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.value);
        EXPECT_EQ(QvDSPVersionFromDriver(test.value).GetVersion(), test.packed);
    }
    // Splitting and then unpacking must give back the four bytes of the driver's value, which ties
    // the rule to the bit positions Parts reads.
    EXPECT_EQ(Parts(QvDSPVersionFromDriver(0x01020304)), (std::vector<u32>{1, 2, 3, 4}));
}

// Runs one simulated world per test and hands out the registry entries that the services are built
// on. A service made with such an entry talks to the simulated driver, while one made with nullptr
// has no client, and many tests set the two side by side.
class KernelServicesTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        // The world must be running before the driver is looked up, and a failed assertion leaves
        // SetUp at once, so the lookup is not tried on a world that did not start.
        ASSERT_TRUE(world.Started()) << world.Error();
        studio = SimKernelDriver::Of("studio");
        ASSERT_NE(studio, nullptr);
    }

    std::shared_ptr<QvIORegistryEntry> Entry(u32 service, const char* device = "studio")
    {
        return SimKernelDriver::Of(device)->SubServiceEntry(service);
    }

    // Makes the studio driver refuse one call, named by its service and selector number. Being an
    // assertion inside a helper, a failure here marks the test as failed but returns only from
    // this helper, so the test body goes on.
    void FailCall(u32 service, u32 selector)
    {
        ASSERT_TRUE(world.World().SetFault("studio", kSimFaultCallFails, SimDriverCallFault(service, selector)));
    }

    // Declared before the driver pointer, so it is built first and destroyed last.
    QvSimTestWorld world{kScenario};
    std::shared_ptr<SimKernelDriver> studio;
};

TEST_F(KernelServicesTest, TheDspVersionComesFromTheDriverByTheRule)
{
    QvKernelDSPServiceMac split(Entry(kSimDriverDsp));
    EXPECT_EQ(Parts(split.GetQvSPVersion()), (std::vector<u32>{1, 2, 3, 4}));
    QvKernelDSPServiceMac packed(Entry(kSimDriverDsp, "rack"));
    EXPECT_EQ(packed.GetQvSPVersion().GetVersion(), 0x03000000u);
    // No answer from the driver, or no client: built from 0xFFFFFFFF.
    FailCall(kSimDriverDsp, 2);
    EXPECT_EQ(split.GetQvSPVersion().GetVersion(), kQvDSPNoVersion);
    QvKernelDSPServiceMac bare(nullptr);
    EXPECT_EQ(bare.GetQvSPVersion().GetVersion(), kQvDSPNoVersion);
}

// A send has no QvResult: it returns the driver's own reply, 0 here, or kNoReply when there is no
// client, the block does not fit or the driver refuses the call.
TEST_F(KernelServicesTest, DspSendsAnswerTheDriversReplyOrOne)
{
    QvKernelDSPServiceMac dsp(Entry(kSimDriverDsp));
    QvKernelDSPServiceMac bare(nullptr);
    const QvC_MESSAGE message{{0x11, 0x22}};
    const Bytes block = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(dsp.SendQvCMessage(message), 0u);
    EXPECT_EQ(dsp.SendQvSPBlock(block.data(), u32(block.size())), 0u);
    EXPECT_EQ(studio->DspBlock(kSimDriverDsp), block);
    EXPECT_EQ(bare.SendQvCMessage(message), QvSPService::kNoReply);
    EXPECT_EQ(bare.SendQvSPBlock(block.data(), u32(block.size())), QvSPService::kNoReply);
    // A block longer than the shared buffer is not sent.
    const Bytes tooLong(64 * 1024, 0x5A);
    EXPECT_EQ(dsp.SendQvSPBlock(tooLong.data(), u32(tooLong.size())), QvSPService::kNoReply);
    // Still the seven bytes of the earlier send, which proves that the long block was stopped
    // before the driver and not cut to fit.
    EXPECT_EQ(studio->DspBlock(kSimDriverDsp), block);
    FailCall(kSimDriverDsp, 3);
    EXPECT_EQ(dsp.SendQvCMessage(message), QvSPService::kNoReply);
    FailCall(kSimDriverDsp, 4);
    EXPECT_EQ(dsp.SendQvSPBlock(block.data(), u32(block.size())), QvSPService::kNoReply);
}

TEST_F(KernelServicesTest, TheAudioEngineForwardsEachCall)
{
    QvCWAudioServiceMac audio(Entry(kSimDriverAudio));
    ASSERT_EQ(audio.Init(), kQvOK);
    // Set before the latency is asked for, because the simulated answer includes it: 100 + 512 =
    // 612.
    ASSERT_EQ(audio.SetPPU(512), kQvOK);
    float latency = 0;
    ASSERT_EQ(audio.CalculateLatency(100, latency), kQvOK);
    EXPECT_EQ(latency, 612.0f);  // the driver's answer: the argument plus the PPU
    ASSERT_EQ(audio.SetMonitorStreamBoost(true, 3), kQvOK);
    bool on = false;
    ASSERT_EQ(audio.GetMonitorStreamBoost(on, 3), kQvOK);
    EXPECT_TRUE(on);
    // The flag is still true from stream 3, so the false expected next can only come from the
    // driver's answer for stream 4.
    ASSERT_EQ(audio.GetMonitorStreamBoost(on, 4), kQvOK);
    EXPECT_FALSE(on);  // per stream
    _QvAUDIOFORMAT format;
    ASSERT_EQ(audio.GetAudioFormat(&format), kQvOK);
    const auto stored = SimDriverAudioService::StoredFormat();
    EXPECT_EQ(Bytes(format.bytes, format.bytes + sizeof format), Bytes(stored.begin(), stored.end()));
    u32 words[4] = {};
    // The size is given in bytes: 16 bytes are four words, and the simulated driver fills each
    // word with its own index.
    ASSERT_EQ(audio.FillWithAUXData(words, sizeof words), kQvOK);
    EXPECT_EQ(std::vector<u32>(words, words + 4), (std::vector<u32>{0, 1, 2, 3}));
    // What the driver does not offer, and a refused call.
    bool force = false;
    EXPECT_EQ(audio.GetForceFormat(force), kQvErrNotImplemented);
    EXPECT_EQ(audio.SetDefaultAudioFormat(&format), kQvErrNotImplemented);
    FailCall(kSimDriverAudio, 3);
    EXPECT_EQ(audio.StopStreaming(), kQvDevErrDriverCall);
}

TEST_F(KernelServicesTest, TheRecordingConfigurationForwardsEachCall)
{
    QvKHBConfigSvcMac config(Entry(kSimDriverHBConfig));
    ASSERT_EQ(config.SelectInput(2), kQvOK);
    u8 input = 0;
    ASSERT_EQ(config.GetInputSelection(input), kQvOK);
    EXPECT_EQ(input, 2);
    ASSERT_EQ(config.SelectHardwareMeters(3, 7), kQvOK);
    HB2VUMeterSelection meters;
    ASSERT_EQ(config.GetSelectedHardwareMeters(&meters), kQvOK);
    EXPECT_EQ(meters.first, 3);
    EXPECT_EQ(meters.second, 7);
    EXPECT_EQ(config.MuteLineOuts(true), kQvOK);
    EXPECT_EQ(config.MuteDigitalOuts(false), kQvOK);
    FailCall(kSimDriverHBConfig, 5);
    // A value other than the selected 2, so that the check after the refused call can tell an
    // untouched output from one that was written.
    input = 9;
    // This service reports a call the driver refuses as kQvDevErrIOFailed, whereas the audio
    // engine reports kQvDevErrDriverCall. Without a sub-service it answers kQvDevErrDriverCall
    // too.
    EXPECT_EQ(config.GetInputSelection(input), kQvDevErrIOFailed);
    EXPECT_EQ(input, 9);
}

TEST_F(KernelServicesTest, KeyEventActionsAreKeptPerTable)
{
    QvKEvServiceMac keys(Entry(kSimDriverKeyEvents));
    ASSERT_EQ(keys.Init(0x4141), kQvOK);
    _QvKEvActionStruct own;
    _QvKEvActionStruct thirdParty;
    std::memset(own.bytes, 0xA5, sizeof own.bytes);
    std::memset(thirdParty.bytes, 0x3C, sizeof thirdParty.bytes);
    // Both tables are written at the same index before either is read. If they shared storage, the
    // first read would return the 0x3C bytes of the second write.
    ASSERT_EQ(keys.SetRDKEvAction(4, own), kQvOK);
    ASSERT_EQ(keys.Set3rdPartyKEvAction(4, thirdParty), kQvOK);
    _QvKEvActionStruct read;
    ASSERT_EQ(keys.GetRDKEvAction(4, read), kQvOK);
    EXPECT_EQ(std::memcmp(read.bytes, own.bytes, sizeof read.bytes), 0);
    ASSERT_EQ(keys.Get3rdPartyKEvAction(4, read), kQvOK);
    EXPECT_EQ(std::memcmp(read.bytes, thirdParty.bytes, sizeof read.bytes), 0);
}

TEST_F(KernelServicesTest, ServicesWithoutASubServiceFailEveryCall)
{
    // The audio engine and key events keep an unconnected client, whose
    // calls fail in the driver interface; the configuration has none.
    QvCWAudioServiceMac audio(nullptr);
    QvKEvServiceMac keys(nullptr);
    QvKHBConfigSvcMac config(nullptr);
    // Init succeeds even without a sub-service, so its kQvOK does not show that the driver can be
    // reached. Only the later calls fail.
    EXPECT_EQ(audio.Init(), kQvOK);
    EXPECT_EQ(keys.Init(0x4141), kQvOK);
    u32 ppu = 0;
    u8 input = 0;
    HB2VUMeterSelection meters;
    _QvKEvActionStruct action;
    // The calls sit in lambdas so that signatures of different shapes fit one table. They capture
    // the locals above by reference and run only in the loop below, while those locals are alive.
    const struct Case {
        const char* name;
        std::function<QvResult()> call;
    } cases[] = {
        {"audio start", [&] { return audio.StartStreaming(1, 0); }},
        {"audio ppu", [&] { return audio.GetPPU(ppu); }},
        {"key action", [&] { return keys.GetRDKEvAction(1, action); }},
        {"third-party key action", [&] { return keys.Set3rdPartyKEvAction(1, action); }},
        {"select input", [&] { return config.SelectInput(1); }},
        {"input selection", [&] { return config.GetInputSelection(input); }},
        {"line mute", [&] { return config.MuteLineOuts(true); }},
        {"digital mute", [&] { return config.MuteDigitalOuts(true); }},
        {"select meters", [&] { return config.SelectHardwareMeters(1, 2); }},
        {"selected meters", [&] { return config.GetSelectedHardwareMeters(&meters); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.call(), kQvDevErrDriverCall);
    }
}

// Adds a factory and one processing instance on top of the running world, together with two
// formats of different content, so that a test can see which of them reached the driver in which
// place.
class DspFactoryTest : public KernelServicesTest {
protected:
    void SetUp() override
    {
        KernelServicesTest::SetUp();
        // An assertion that fails in the base SetUp returns only from that function. Without this
        // check the code would go on to Entry, which dereferences a driver that may not be there.
        if (HasFatalFailure())
            return;
        factory.emplace(Entry(kSimDriverDspFactory));
        ASSERT_EQ(factory->CreateSubService(instance), kQvOK);
        ASSERT_NE(instance, nullptr);
        for (u8 at = 0; at < sizeof first.bytes; ++at) {
            first.bytes[at] = u8(0x10 + at);
            second.bytes[at] = u8(0xA0 + at);
        }
    }

    // The 13 slots as the instance hands them out.
    std::vector<void*> Slots()
    {
        QvSP_DMZ* buffers = nullptr;
        // An expectation and not an assertion, since the function returns a value. If no buffer
        // table comes back, the result is an empty vector, which equals neither a filled set nor
        // the 13 nulls of none, so the caller's comparison fails too.
        EXPECT_EQ(instance->GetDMZ(&buffers), kQvOK);
        std::vector<void*> slots;
        for (u8 slot = 0; buffers != nullptr && slot < QvSP_DMZ::kBufferCount; ++slot)
            slots.push_back(buffers->Buffer(slot));
        return slots;
    }

    QvResult Prepare() { return instance->Prepare(first, second, 48000, 2); }

    std::optional<QvSPFactoryServiceMac> factory;  // made once the world runs
    // Declared after the factory, so it is destroyed before it, and both go before the base class
    // takes down the world.
    std::unique_ptr<QvSPFactorySubService> instance;
    _QvAUDIOFORMAT first;
    _QvAUDIOFORMAT second;
    const std::vector<void*> none = std::vector<void*>(QvSP_DMZ::kBufferCount, nullptr);
};

TEST_F(DspFactoryTest, PrepareMapsThirteenBuffersAndUnprepareForgetsThem)
{
    // Before the first Prepare the table already exists and can be fetched, but its 13 slots are
    // null.
    EXPECT_EQ(Slots(), none);
    ASSERT_EQ(Prepare(), kQvOK);
    // The driver reads b as the first argument, a as the second, then the
    // two formats one after the other.
    const SimDspPrepare sent = studio->LastPrepare(kSimDriverDspFactory);
    EXPECT_EQ(sent.code, 0x10000000u);
    EXPECT_EQ(sent.firstArgument, 2u);
    EXPECT_EQ(sent.secondArgument, 48000u);
    EXPECT_TRUE(std::equal(sent.firstFormat.begin(), sent.firstFormat.end(), first.bytes));
    EXPECT_TRUE(std::equal(sent.secondFormat.begin(), sent.secondFormat.end(), second.bytes));
    const std::vector<void*> slots = Slots();
    const std::set<void*> distinct(slots.begin(), slots.end());
    // 13 different addresses with no null among them mean that every slot has a mapping of its
    // own. A buffer mapped into two slots would make the set smaller.
    EXPECT_EQ(distinct.size(), size_t(QvSP_DMZ::kBufferCount));
    EXPECT_EQ(distinct.count(nullptr), 0u);
    // The buffers are the driver's memory: writable throughout.
    for (void* buffer : slots)
        std::memset(buffer, 0x77, 4096);

    ASSERT_EQ(instance->Process(1), kQvOK);
    ASSERT_EQ(instance->Process(0x1'0000'0007), kQvOK);
    EXPECT_EQ(studio->ProcessSteps(kSimDriverDspFactory), 2u);
    EXPECT_EQ(studio->LastProcessArgument(kSimDriverDspFactory), 7u);  // the low 32 bits

    ASSERT_EQ(instance->Unprepare(), kQvOK);
    // The table stays available and only its slots are emptied. The addresses copied into slots
    // earlier are not used again after Unprepare.
    EXPECT_EQ(Slots(), none);
}

TEST_F(DspFactoryTest, ABufferThatDoesNotMapLeavesEverySlotEmpty)
{
    ASSERT_EQ(Prepare(), kQvOK);  // slots filled before
    // The fault hits the seventh of the 13 buffer types. One missing buffer must fail the whole
    // Prepare and leave neither a partly filled table nor the addresses of the successful Prepare
    // before it.
    ASSERT_TRUE(world.World().SetFault("studio", kSimFaultMapFails, QvSPFactorySubServiceMac::kFirstBufferType + 6));
    EXPECT_EQ(Prepare(), kQvDevErrIOFailed);
    EXPECT_EQ(Slots(), none);
    // A refused prepare message maps nothing.
    ASSERT_TRUE(world.World().ClearFault("studio", kSimFaultMapFails));
    // The mapping fault is cleared first, so that the failure can only come from the refused
    // prepare message.
    FailCall(kSimDriverDspFactory, 5);
    EXPECT_EQ(Prepare(), kQvDevErrIOFailed);
    EXPECT_EQ(Slots(), none);
}

TEST_F(DspFactoryTest, InstanceMetersComeFromTheDriver)
{
    _QvLvlMeterStruct meter;
    ASSERT_EQ(instance->PollLevelMeter(5, &meter), kQvOK);
    EXPECT_EQ(meter.clip, 0);
    EXPECT_EQ(meter.level, -5.0f);
    ASSERT_EQ(instance->ClearMeters(), kQvOK);
    // The same index gave -5 before, so a cleared level here shows that ClearMeters reached the
    // driver.
    ASSERT_EQ(instance->PollLevelMeter(5, &meter), kQvOK);
    EXPECT_EQ(meter.level, _QvLvlMeterStruct::kClearedLevel);
    // An index the driver refuses leaves the meter alone.
    meter.level = 1.0f;
    EXPECT_EQ(instance->PollLevelMeter(QvMeterSystemService::kMeterCount, &meter), kQvDevErrIOFailed);
    EXPECT_EQ(meter.level, 1.0f);
    // A null meter gets the code that a missing client gets, although this instance has one.
    // GetDMZ, by contrast, answers a null argument with kQvErrInvalidParameter.
    EXPECT_EQ(instance->PollLevelMeter(0, nullptr), kQvDevErrNotOpen);
}

TEST_F(DspFactoryTest, InstancesShareTheDspRulesAndStandAlone)
{
    EXPECT_EQ(Parts(instance->GetQvSPVersion()), (std::vector<u32>{1, 2, 3, 4}));
    const QvC_MESSAGE message{{1, 2}};
    EXPECT_EQ(instance->SendQvCMessage(message), 0u);
    const Bytes block = {9, 8, 7};
    EXPECT_EQ(instance->SendQvSPBlock(block.data(), u32(block.size())), 0u);
    // The simulated driver keeps the last block per service, so this reads the one sent through
    // the factory's client and not one from the plain DSP service.
    EXPECT_EQ(studio->DspBlock(kSimDriverDspFactory), block);

    // A second instance has buffers of its own.
    std::unique_ptr<QvSPFactorySubService> other;
    ASSERT_EQ(factory->CreateSubService(other), kQvOK);
    ASSERT_EQ(Prepare(), kQvOK);
    // Prepared while the first instance is still prepared, so both sets of buffers exist at once
    // when their first slots are compared.
    ASSERT_EQ(other->Prepare(first, second, 44100, 2), kQvOK);
    QvSP_DMZ* mine = nullptr;
    QvSP_DMZ* theirs = nullptr;
    ASSERT_EQ(instance->GetDMZ(&mine), kQvOK);
    ASSERT_EQ(other->GetDMZ(&theirs), kQvOK);
    EXPECT_NE(mine->Buffer(0), theirs->Buffer(0));
    EXPECT_EQ(instance->GetDMZ(nullptr), kQvErrInvalidParameter);
}

TEST(DspFactoryWithoutEntry, NothingIsMadeAndABareInstanceFailsEveryCall)
{
    QvSPFactoryServiceMac factory(nullptr);
    std::unique_ptr<QvSPFactorySubService> instance;
    EXPECT_EQ(factory.CreateSubService(instance), kQvDevErrNotOpen);
    EXPECT_EQ(instance, nullptr);

    // The factory refuses to make an instance without an entry, so this one is built directly to
    // reach the calls of an instance that has no client.
    QvSPFactorySubServiceMac bare(nullptr);
    _QvAUDIOFORMAT format;
    _QvLvlMeterStruct meter;
    EXPECT_EQ(bare.Prepare(format, format, 1, 2), kQvDevErrNotOpen);
    EXPECT_EQ(bare.Unprepare(), kQvDevErrNotOpen);
    EXPECT_EQ(bare.Process(1), kQvDevErrNotOpen);
    EXPECT_EQ(bare.PollLevelMeter(0, &meter), kQvDevErrNotOpen);
    EXPECT_EQ(bare.ClearMeters(), kQvDevErrNotOpen);
    QvSP_DMZ dmz;
    // Starts at a real object, so the null expected afterwards must have been written by GetDMZ.
    // The call itself succeeds, and a caller therefore has to check the pointer as well as the
    // result, as Slots does.
    QvSP_DMZ* out = &dmz;
    EXPECT_EQ(bare.GetDMZ(&out), kQvOK);
    EXPECT_EQ(out, nullptr);
    // The DSP calls have no error code to return, so a missing client shows only in their reserved
    // values, kQvDSPNoVersion and kNoReply.
    EXPECT_EQ(bare.GetQvSPVersion().GetVersion(), kQvDSPNoVersion);
    EXPECT_EQ(bare.SendQvCMessage(QvC_MESSAGE{}), QvSPService::kNoReply);
}

}  // namespace
