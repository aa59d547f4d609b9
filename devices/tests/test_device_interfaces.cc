// The interfaces of driver-served devices over the services of a device
// manager's descriptions, against the simulated driver: the shared count and
// its release to zero, the nested open and close with rollback, the secure
// element, the meter-id tables, the DSP status, direct MIDI with its
// callbacks, key events, the plug-in DSP instance and the ASIO settings.
#include "support/QvItfTestWorld.h"

#include "itf/QvASIOImpl_DevMgr.h"
#include "itf/QvAudioEngineImpl_DevMgr.h"
#include "itf/QvDirectMIDIImpl_DevMgr.h"
#include "itf/QvKernelEventImpl_DevMgr.h"
#include "itf/QvPluginDSPImpl_DevMgr.h"
#include "itf/QvSidemonImpl_DevMgr.h"
#include "itf/QvStelkoImpl_DevMgr.h"

#include "QvBoundedThread.h"
#include "QvDeviceCodes.h"
#include "QvMIDICodes.h"
#include "QvWaitUntil.h"
#include "SimKernelDriver.h"
#include "kio/QvKIORecords.h"
#include "services/QvDirectMidiService.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The address in the secure element's memory at which the scenario's esn value is read back.
constexpr u32 kEsnAddress = 0x80D0;

// Only the desk lists its sub-services, and that short list is what makes several interfaces fail
// to open on it. The rack alone has MIDI, with a loopback, and a secure element. Description()
// looks devices up by the driver's unique-id, such as RACK, while SimKernelDriver::Of takes the
// device id, such as rack.
const char kScenario[] = R"(<quorvel-sim>
<device id="rack">
  <usb product="0x4144" location="0x14100000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="RACK" dsp-version="0x01020304" meter-period-ms="5"/>
  <midi model="loopback"/>
  <secure-element esn="0x0A0B0C0D" version="2.05" iop-version="0.31" iop-checksum="0x1234"/>
</device>
<device id="keys">
  <usb product="0x4142" location="0x14300000" name="Quorvel Keys" served="driver"/>
  <driver unique-id="KEYS"/>
</device>
<device id="desk">
  <usb product="0x4141" location="0x14200000" name="Quorvel Desk" served="driver"/>
  <driver unique-id="DESK" sub-services="0 1 2 3 11"/>
</device>
</quorvel-sim>
)";

// A new fixture object is built for each test, so the scenario is handed to the base afresh each
// time.
class DeviceInterfacesTest : public QvItfWorldTest {
protected:
    DeviceInterfacesTest() : QvItfWorldTest(kScenario) {}
};

TEST_F(DeviceInterfacesTest, TheCountIsTheRecordsAndTheLastReleaseDeletesTheObject)
{
    // The test holds the record as well, so the count can still be read once the object has
    // deleted itself.
    auto record = std::make_shared<QvInterfaceInstance>();
    QvItfRef<QvStelkoImpl_DevMgr> first = QvMakeItf<QvStelkoImpl_DevMgr>(Description("RACK"), record);
    EXPECT_EQ(first->AddRef(), 2u);
    // The record and the object report the same number, 1 after making and 2 after AddRef.
    EXPECT_EQ(record->count.Get(), 2);
    EXPECT_EQ(first->GetRefCount(), 2u);
    EXPECT_EQ(first->Release(), 1u);
    // The record outlives the object: the last release leaves it at 0.
    ASSERT_EQ(first.release()->Release(), 0u);
    EXPECT_EQ(record->count.Get(), 0);
}

TEST_F(DeviceInterfacesTest, AnObjectStillOpenAtItsLastReleaseGivesItsServicesBack)
{
    QvDeviceDescription* rack = Description("RACK");
    QvItfRef<QvSidemonImpl_DevMgr> sidemon = QvMakeItf<QvSidemonImpl_DevMgr>(rack);
    ASSERT_EQ(sidemon->Open(), kQvOK);
    ASSERT_EQ(sidemon->Open(), kQvOK);
    // Two Opens give three services and not six, so only the first one acquires.
    EXPECT_EQ(rack->ServiceCount(), 3u);
    // Drops the last reference while two Opens are outstanding and no Close has been called, so
    // the release itself has to give the services back.
    sidemon.reset();
    EXPECT_EQ(rack->ServiceCount(), 0u);
}

// What a device object's query does, racing releases on other threads.
TEST_F(DeviceInterfacesTest, ReleasesToZeroNeverMeetAQueryThatAddsAReference)
{
    QvDeviceDescription* rack = Description("RACK");
    auto record = std::make_shared<QvInterfaceInstance>();
    // The record's lock covers the test for zero, the making of a new object and the AddRef.
    // Without it, a release on another thread could delete the object between the test and the
    // AddRef.
    auto query = [&]() -> QvDeviceItf* {
        std::lock_guard hold(record->lock);
        // At a count of 0 the record's pointer may name an object already deleted, so it is
        // overwritten and never followed. The new object starts at 0, and the AddRef below makes
        // it 1.
        if (record->count.Get() == 0)
            record->itf = new QvStelkoImpl_DevMgr(rack, record);
        record->itf->AddRef();
        return record->itf;
    };
    std::vector<std::unique_ptr<QvBoundedThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(std::make_unique<QvBoundedThread>([&] {
            // Each round pairs one query with one release. Four threads of 2000 rounds make 8000
            // pairs, which must leave the count at 0, and the object is made and deleted again
            // whenever the count touches 0 on the way.
            for (int i = 0; i < 2000; ++i)
                query()->Release();
        }));
    }
    // Destroys the threads before the count is read; they use query and record by reference, so
    // they must not outlast them.
    threads.clear();
    EXPECT_EQ(record->count.Get(), 0);
}

TEST_F(DeviceInterfacesTest, OpenAndCloseNestAndOnlyTheLastCloseGivesTheServicesBack)
{
    QvDeviceDescription* rack = Description("RACK");
    QvItfRef<QvAudioEngineImpl_DevMgr> engine = QvMakeItf<QvAudioEngineImpl_DevMgr>(rack);
    ASSERT_EQ(engine->Open(), kQvOK);
    ASSERT_EQ(engine->Open(), kQvOK);
    // Still two services after the second Open, which only deepens the nesting.
    EXPECT_EQ(rack->ServiceCount(), 2u);
    EXPECT_EQ(engine->Close(), kQvOK);
    EXPECT_EQ(rack->ServiceCount(), 2u);
    EXPECT_EQ(engine->Close(), kQvOK);
    EXPECT_EQ(rack->ServiceCount(), 0u);
    // A Close too many answers kQvOK and leaves the interface closed, as the refused GetPPU below
    // confirms.
    EXPECT_EQ(engine->Close(), kQvOK);
    u32 ppu = 0;
    EXPECT_EQ(engine->GetPPU(ppu), kQvDevErrUnavailable);
}

// An Open that cannot have every service answers the failure and holds none.
TEST_F(DeviceInterfacesTest, AFailedOpenGivesBackWhatItAcquired)
{
    // The desk's sub-services are 0, 1, 2, 3 and 11. An interface that needs any other number
    // cannot open there, and one that needs several must hand back those it already had.
    const struct {
        const char* what;
        // A plain function pointer that returns the common base type, so that rows for different
        // interface classes fit in one table.
        QvItfRef<QvDeviceItf> (*make)(QvDeviceDescription*);
        bool described;
        QvResult result;
    } cases[] = {
        {"audio engine without meters", &QvMakeAnyItf<QvAudioEngineImpl_DevMgr>, true, kQvDevErrUnavailable},
        {"sidemon without meters", &QvMakeAnyItf<QvSidemonImpl_DevMgr>, true, kQvDevErrUnavailable},
        {"key events", &QvMakeAnyItf<QvKernelEventImpl_DevMgr>, true, kQvDevErrUnavailable},
        {"plug-in DSP", &QvMakeAnyItf<QvPluginDSPImpl_DevMgr>, true, kQvDevErrUnavailable},
        {"ASIO", &QvMakeAnyItf<QvASIOImpl_DevMgr>, true, kQvDevErrUnavailable},
        {"no description", &QvMakeAnyItf<QvStelkoImpl_DevMgr>, false, kQvDevErrNoDevice},
    };
    QvDeviceDescription* desk = Description("DESK");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The last row passes no description at all, which answers kQvDevErrNoDevice instead of
        // kQvDevErrUnavailable.
        QvItfRef<QvDeviceItf> itf = c.make(c.described ? desk : nullptr);
        EXPECT_EQ(itf->Open(), c.result);
        // Any service kept by the failed Open would show here, and would also upset the rows that
        // follow, since they share the desk.
        EXPECT_EQ(desk->ServiceCount(), 0u);
        // Closing after a failed Open is allowed, and also when there is no description.
        EXPECT_EQ(itf->Close(), kQvOK);
    }
}

TEST_F(DeviceInterfacesTest, TheSecureElementReadsAndWritesItsUnitsMemory)
{
    QvItfRef<QvStelkoImpl_DevMgr> stelko = QvMakeItf<QvStelkoImpl_DevMgr>(Description("RACK"));
    u8 esn[4] = {};
    // The null check comes before the open check. On the closed interface a null buffer answers
    // kQvErrInvalidParameter, and a valid one kQvDevErrUnavailable.
    EXPECT_EQ(stelko->ReadEEProm(kEsnAddress, nullptr, 4), kQvErrInvalidParameter);
    EXPECT_EQ(stelko->WriteEEProm(kEsnAddress, nullptr, 4), kQvErrInvalidParameter);
    EXPECT_EQ(stelko->ReadEEProm(kEsnAddress, esn, 4), kQvDevErrUnavailable);

    ASSERT_EQ(stelko->Open(), kQvOK);
    EXPECT_EQ(stelko->ReadEEProm(kEsnAddress, nullptr, 4), kQvErrInvalidParameter);
    ASSERT_EQ(stelko->ReadEEProm(kEsnAddress, esn, 4), kQvOK);
    // The scenario's 0x0A0B0C0D is stored with its lowest byte first.
    EXPECT_EQ(Bytes(esn, esn + 4), (Bytes{0x0D, 0x0C, 0x0B, 0x0A}));

    const u8 written[3] = {0x51, 0x52, 0x53};
    // Written and read back at an address away from the esn, with a length of 3 so that sizes that
    // are no multiple of four are covered too.
    ASSERT_EQ(stelko->WriteEEProm(0x0300, written, 3), kQvOK);
    u8 back[3] = {};
    ASSERT_EQ(stelko->ReadEEProm(0x0300, back, 3), kQvOK);
    EXPECT_EQ(Bytes(back, back + 3), Bytes(written, written + 3));
    u16 version = 0;
    EXPECT_EQ(stelko->GetVersion(version), kQvOK);
    // The scenario's 2.05 becomes 0x2050, with the digits 2, 0 and 5 in the upper three nibbles
    // and 0 in the lowest.
    EXPECT_EQ(version, 0x2050);
    EXPECT_EQ(stelko->Close(), kQvOK);
}

// The simulated meters read -index dB, so each level names the index the
// meter id reached.
TEST_F(DeviceInterfacesTest, EachInterfaceTurnsItsMeterIdsIntoTheSourcesIndexes)
{
    // The three interfaces are open on one description at the same time, so their tables are
    // compared against the same meters.
    QvDeviceDescription* rack = Description("RACK");
    QvItfRef<QvAudioEngineImpl_DevMgr> engine = QvMakeItf<QvAudioEngineImpl_DevMgr>(rack);
    QvItfRef<QvSidemonImpl_DevMgr> sidemon = QvMakeItf<QvSidemonImpl_DevMgr>(rack);
    QvItfRef<QvPluginDSPImpl_DevMgr> plugin = QvMakeItf<QvPluginDSPImpl_DevMgr>(rack);
    ASSERT_EQ(engine->Open(), kQvOK);
    ASSERT_EQ(sidemon->Open(), kQvOK);
    ASSERT_EQ(plugin->Open(), kQvOK);
    float level = 0;
    bool clip = true;
    // The meter service fills its meters from the driver's first notice.
    ASSERT_TRUE(QvWaitUntil([&] {
        // Meter 0 has index 0 and therefore reads 0 dB once the driver's notice has arrived. A
        // cleared meter reads -300, so the two cannot be confused.
        return engine->PollLevelMeter(QvAudioEngineItf::eMeterID(0), &level, &clip) == kQvOK && level == 0.0f;
    }));

    using Poll = std::function<QvResult(u32, float*, bool*)>;
    // In each list the position is the meter id and the value the index expected at the source.
    // Audio engine id 2, for instance, stands for index 14. The function wrapper takes the id as a
    // plain number because each interface has its own enum for it.
    const struct {
        const char* what;
        Poll poll;
        std::vector<int> indexes;
    } tables[] = {
        {"audio engine",
         [&](u32 id, float* l, bool* c) { return engine->PollLevelMeter(QvAudioEngineItf::eMeterID(id), l, c); },
         {0, 1, 14, 15, 6, 7, 8, 9, 20, 21, 16, 17}},
        {"plug-in DSP",
         [&](u32 id, float* l, bool* c) { return plugin->PollLevelMeter(QvPluginDSPItf::eMeterID(id), l, c); },
         {0, 1, 14, 15, 2, 3, 4, 5, 18, 19, 24, 25, 26, 27, 28, 29}},
        {"Sidemon",
         [&](u32 id, float* l, bool* c) { return sidemon->PollLevelMeter(QvSidemonItf::eMeterID(id), l, c); },
         {0, 1, 14, 15, 2, 3, 4, 5, 18, 19, 24, 25, 10, 11, 12, 13, 22, 23, 26, 27, 28, 29}},
    };
    for (const auto& table : tables) {
        SCOPED_TRACE(table.what);
        for (u32 id = 0; id < table.indexes.size(); ++id) {
            SCOPED_TRACE(id);
            // Level and clip start at values no good poll returns here, so a poll that answers
            // kQvOK without writing them fails.
            level = 1.0f;
            clip = true;
            EXPECT_EQ(table.poll(id, &level, &clip), kQvOK);
            // Sidemon id 12, for example, has index 10 and must read -10. Whole numbers this small
            // are exact as floats, so comparing for equality is sound.
            EXPECT_EQ(level, -float(table.indexes[id]));
            EXPECT_FALSE(clip);
            // Both outputs are optional; a poll without them still succeeds.
            EXPECT_EQ(table.poll(id, nullptr, nullptr), kQvOK);
        }
        // The first id past the table reaches the source as an index it refuses.
        level = 1.0f;
        clip = true;
        // That id is 12 for the audio engine, 16 for the plug-in DSP and 22 for Sidemon. The
        // failed poll still writes its outputs, -300 and no clip, instead of leaving the old
        // values.
        EXPECT_TRUE(QvFailed(table.poll(u32(table.indexes.size()), &level, &clip)));
        EXPECT_EQ(level, -300.0f);
        EXPECT_FALSE(clip);
    }
}

TEST_F(DeviceInterfacesTest, AnUnknownMeterIdAndAClosedInterfaceLeaveTheMeterCleared)
{
    QvItfRef<QvAudioEngineImpl_DevMgr> engine = QvMakeItf<QvAudioEngineImpl_DevMgr>(Description("RACK"));
    // The audio engine's table has the ids 0 to 11, so 12 is the first without an entry.
    const auto twelve = QvAudioEngineItf::eMeterID(12);
    // An id without an entry becomes an index far beyond any meter, which leaves the refusal to
    // the source and not to the table.
    EXPECT_EQ(QvAudioEngineImpl_DevMgr::MeterIndex(twelve), 0x7FFFFFFFu);
    float level = 1.0f;
    bool clip = true;
    // While closed, the poll reports kQvDevErrUnavailable whatever the id is, and the outputs are
    // cleared all the same.
    EXPECT_EQ(engine->PollLevelMeter(twelve, &level, &clip), kQvDevErrUnavailable);
    EXPECT_EQ(level, -300.0f);
    EXPECT_FALSE(clip);

    ASSERT_EQ(engine->Open(), kQvOK);
    level = 1.0f;
    clip = true;
    // Once open, the same id is answered as a bad parameter, because the index now reaches the
    // meters.
    EXPECT_EQ(engine->PollLevelMeter(twelve, &level, &clip), kQvErrInvalidParameter);
    EXPECT_EQ(level, -300.0f);
    EXPECT_FALSE(clip);
}

// The conversion needs no device, so this test runs without the simulated world.
TEST(DSPStatusTest, TheDSPsStatusBecomesAResultCode)
{
    // Statuses 1 to 5 each get a failure code of their own, 0x80007400 plus the status. From 6
    // upwards they share the code of status 1, so the result does not tell an unknown status from
    // that one.
    const struct {
        u32 status;
        QvResult result;
    } cases[] = {
        {0, 0x00007400},
        {1, QvFailureCode(0x80007401u)},
        {2, QvFailureCode(0x80007402u)},
        {3, QvFailureCode(0x80007403u)},
        {4, QvFailureCode(0x80007404u)},
        {5, QvFailureCode(0x80007405u)},
        {6, QvFailureCode(0x80007401u)},
        {0xFFFFFFFF, QvFailureCode(0x80007401u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(QvSPStatusToResult(c.status), c.result);
    }
    // The good code 0x00007400 is not zero, so callers have to use QvSucceeded instead of
    // comparing with zero.
    EXPECT_TRUE(QvSucceeded(QvSPStatusToResult(0)));
}

TEST_F(DeviceInterfacesTest, TheDSPAnswersThroughSidemonAndThePluginInstance)
{
    QvDeviceDescription* rack = Description("RACK");
    QvItfRef<QvSidemonImpl_DevMgr> sidemon = QvMakeItf<QvSidemonImpl_DevMgr>(rack);
    QvItfRef<QvPluginDSPImpl_DevMgr> plugin = QvMakeItf<QvPluginDSPImpl_DevMgr>(rack);
    const QvSP_MSG message{{0x11, 0x22}};
    const u8 block[16] = {1, 2, 3};
    // Closed, the version has no way to report an error and reads as 0, while the sends answer
    // kQvDevErrUnavailable.
    EXPECT_EQ(sidemon->GetQvSPVersion().GetVersion(), 0u);
    EXPECT_EQ(sidemon->SendQvSPMessage(message), kQvDevErrUnavailable);
    // A null block is refused as a bad parameter even before the interface is open, and the last
    // line shows the same answer when it is.
    EXPECT_EQ(sidemon->SendQvSPBlock(nullptr, 4), kQvErrInvalidParameter);
    EXPECT_EQ(plugin->SendQvSPMessage(message), kQvDevErrUnavailable);

    ASSERT_EQ(sidemon->Open(), kQvOK);
    ASSERT_EQ(plugin->Open(), kQvOK);
    EXPECT_NE(sidemon->GetQvSPVersion().GetVersion(), 0u);
    // Both interfaces sit on the same device and must report the same DSP version.
    EXPECT_EQ(sidemon->GetQvSPVersion().GetVersion(), plugin->GetQvSPVersion().GetVersion());
    // Success is the DSP's own code for status 0 and not kQvOK, so the two kinds of good answer
    // must not be mixed up.
    EXPECT_EQ(sidemon->SendQvSPMessage(message), 0x00007400);
    EXPECT_EQ(plugin->SendQvSPMessage(message), 0x00007400);
    EXPECT_EQ(sidemon->SendQvSPBlock(block, sizeof block), 0x00007400);
    EXPECT_EQ(sidemon->SendQvSPBlock(nullptr, 4), kQvErrInvalidParameter);
}

TEST_F(DeviceInterfacesTest, ThePluginInstanceLivesFromTheFirstOpenToTheLastClose)
{
    QvDeviceDescription* rack = Description("RACK");
    QvItfRef<QvPluginDSPImpl_DevMgr> plugin = QvMakeItf<QvPluginDSPImpl_DevMgr>(rack);
    QvSP_DMZ_BUFFERS buffers;
    // Filled with leftovers on purpose, so that the refused call has to clear both the count and
    // the pointers.
    buffers.count = 5;
    buffers.buffers[0] = &buffers;
    EXPECT_EQ(plugin->GetDMZBuffers(buffers), kQvDevErrUnavailable);
    EXPECT_EQ(buffers.count, 0u);
    EXPECT_EQ(buffers.buffers[0], nullptr);

    ASSERT_EQ(plugin->Open(), kQvOK);
    ASSERT_EQ(plugin->Open(), kQvOK);
    // The second Open takes no further service.
    EXPECT_EQ(rack->ServiceCount(), 1u);
    const _QvAUDIOFORMAT format;
    // Prepare comes before the buffers are fetched and before Process, with the same format given
    // twice.
    ASSERT_EQ(plugin->Prepare(format, format, 2, 1), kQvOK);
    ASSERT_EQ(plugin->GetDMZBuffers(buffers), kQvOK);
    // Thirteen buffers fill the slots 0 to 12; the slot after them must stay null.
    ASSERT_EQ(buffers.count, 13u);
    for (u32 i = 0; i < 13; ++i)
        EXPECT_NE(buffers.buffers[i], nullptr) << i;
    EXPECT_EQ(buffers.buffers[13], nullptr);
    EXPECT_EQ(plugin->Process(1), kQvOK);
    // Read from the simulated driver itself, which shows that the Process call got there exactly
    // once.
    EXPECT_EQ(SimKernelDriver::Of("rack")->ProcessSteps(kSimDriverDspFactory), 1u);

    EXPECT_EQ(plugin->Close(), kQvOK);
    // One of the two Opens is still outstanding, so the instance keeps processing after the first
    // Close.
    EXPECT_EQ(plugin->Process(1), kQvOK);
    EXPECT_EQ(plugin->Close(), kQvOK);
    EXPECT_EQ(rack->ServiceCount(), 0u);
    EXPECT_EQ(plugin->Process(1), kQvDevErrUnavailable);
    EXPECT_EQ(plugin->GetQvSPVersion().GetVersion(), 0u);
}

// The short messages the caller's callback heard, as bytes.
class ShortMessages {
public:
    // Static, so that it fits a plain function pointer; the object to fill comes back through the
    // context. The lock is needed because a message may arrive on another thread while the test is
    // reading.
    static void Callback(u8 status, u8 data1, u8 data2, void* context)
    {
        auto* self = static_cast<ShortMessages*>(context);
        std::lock_guard hold(self->mutex);
        self->heard.push_back({status, data1, data2});
    }
    // Returns a copy made under the lock, so the caller can compare it while further messages come
    // in.
    std::vector<Bytes> Heard()
    {
        std::lock_guard hold(mutex);
        return heard;
    }

private:
    std::mutex mutex;
    std::vector<Bytes> heard;
};

TEST_F(DeviceInterfacesTest, DirectMidiOpensEachWayOnceAndHandsShortMessagesOnAsBytes)
{
    QvDeviceDescription* rack = Description("RACK");
    QvItfRef<QvDirectMIDIImpl_DevMgr> midi = QvMakeItf<QvDirectMIDIImpl_DevMgr>(rack);
    ShortMessages first;
    ShortMessages second;
    // Opening or closing a direction needs the interface itself to be open first.
    EXPECT_EQ(midi->OpenMIDIIn(&ShortMessages::Callback, nullptr, &first), kQvDevErrUnavailable);
    EXPECT_EQ(midi->OpenMIDIOut(), kQvDevErrUnavailable);
    EXPECT_EQ(midi->CloseMIDIIn(), kQvDevErrUnavailable);

    ASSERT_EQ(midi->Open(), kQvOK);
    ASSERT_EQ(midi->OpenMIDIIn(&ShortMessages::Callback, nullptr, &first), kQvOK);
    // The direction is taken, so the second listener is refused and the first stays in place.
    EXPECT_EQ(midi->OpenMIDIIn(&ShortMessages::Callback, nullptr, &second), kQvMIDIErrPortInUse);
    ASSERT_EQ(midi->OpenMIDIOut(), kQvOK);
    EXPECT_EQ(midi->OpenMIDIOut(), kQvMIDIErrPortInUse);

    const u8 note[] = {0x90, 0x40, 0x7F};
    // The rack's MIDI model is a loopback, so what is sent comes back as input and reaches the
    // open callback.
    ASSERT_EQ(midi->SendMIDIBytes(note, sizeof note), kQvOK);
    // The callback may come after the send has returned, hence the wait before the message is
    // compared.
    ASSERT_TRUE(QvWaitUntil([&] { return !first.Heard().empty(); }));
    EXPECT_EQ(first.Heard(), std::vector<Bytes>{Bytes(note, note + 3)});

    // Closed and opened again: the new context hears the next message.
    EXPECT_EQ(midi->CloseMIDIIn(), kQvOK);
    ASSERT_EQ(midi->OpenMIDIIn(&ShortMessages::Callback, nullptr, &second), kQvOK);
    const u8 off[] = {0x80, 0x40, 0x00};
    ASSERT_EQ(midi->SendMIDIBytes(off, sizeof off), kQvOK);
    ASSERT_TRUE(QvWaitUntil([&] { return !second.Heard().empty(); }));
    // Exactly one message. The refused open further up must not have registered this listener, or
    // the earlier note would be here as well.
    EXPECT_EQ(second.Heard(), std::vector<Bytes>{Bytes(off, off + 3)});
    EXPECT_EQ(first.Heard().size(), 1u);

    // The last Close closes both ways before service 1 goes.
    EXPECT_EQ(midi->Close(), kQvOK);
    EXPECT_EQ(rack->ServiceCount(), 0u);
    // The output was never closed by hand. That both directions open again without
    // kQvMIDIErrPortInUse shows that the last Close had closed them.
    ASSERT_EQ(midi->Open(), kQvOK);
    EXPECT_EQ(midi->OpenMIDIIn(&ShortMessages::Callback, nullptr, &first), kQvOK);
    EXPECT_EQ(midi->OpenMIDIOut(), kQvOK);
}

TEST_F(DeviceInterfacesTest, DirectMidiReleasedWhileOpenStopsHearingTheServiceStillHeldElsewhere)
{
    QvDeviceDescription* rack = Description("RACK");
    QvResult status = kQvOK;
    // The test's own hold keeps the service alive after the interface object is gone, which is the
    // situation where a callback left behind could still be called.
    auto* service = static_cast<QvDirectMidiService*>(rack->AcquireService(kQvServiceDirectMidi, &status));
    ASSERT_NE(service, nullptr);
    ShortMessages heard;
    {
        QvItfRef<QvDirectMIDIImpl_DevMgr> midi = QvMakeItf<QvDirectMIDIImpl_DevMgr>(rack);
        // Opened, but neither CloseMIDIIn nor Close follows; the end of the block drops the last
        // reference with the input still open.
        ASSERT_EQ(midi->Open(), kQvOK);
        ASSERT_EQ(midi->OpenMIDIIn(&ShortMessages::Callback, nullptr, &heard), kQvOK);
    }
    // The released object closed its input, so the service's input opens
    // again here, and a note through it reaches only this listener (under the
    // sanitizers, never a freed object).
    std::atomic<u32> direct{0};
    // It captures nothing and so converts to a function pointer. The service delivers a message
    // packed into one u32, where the interface hands on three separate bytes.
    const QvMidiShortMessageCallback listen = [](u32 message, void* context) {
        static_cast<std::atomic<u32>*>(context)->store(message);
    };
    // An input still held by the released object would make this open fail.
    ASSERT_EQ(service->OpenMidiIn(listen, nullptr, &direct), kQvOK);
    ASSERT_EQ(service->OpenMidiOut(), kQvOK);
    const u8 note[] = {0x90, 0x40, 0x7F};
    ASSERT_EQ(service->SendMIDIBytes(note, sizeof note), kQvOK);
    ASSERT_TRUE(QvWaitUntil([&] { return direct.load() != 0; }));
    // Looked at only after the note has reached the other listener; any earlier it would be empty
    // in any case.
    EXPECT_TRUE(heard.Heard().empty());
    // Both directions are closed before the service is given back, the order the interface's own
    // last Close keeps.
    EXPECT_EQ(service->CloseMidiIn(), kQvOK);
    EXPECT_EQ(service->CloseMidiOut(), kQvOK);
    EXPECT_EQ(rack->ReleaseService(kQvServiceDirectMidi), kQvOK);
}

TEST_F(DeviceInterfacesTest, KeyEventActionsGoToTheirTargetAndOtherTargetsAreRefused)
{
    QvItfRef<QvKernelEventImpl_DevMgr> keys = QvMakeItf<QvKernelEventImpl_DevMgr>(Description("KEYS"));
    QvKernelEventItf::QvKEVENT action;
    action.bytes[0] = 0x42;
    // A target value other than the two used below.
    const auto other = QvKernelEventItf::eEventTarget(2);
    // Not open comes before the target check.
    EXPECT_EQ(keys->GetAction(other, 0, action), kQvDevErrUnavailable);

    ASSERT_EQ(keys->Open(), kQvOK);
    // Once the interface is open, both calls refuse the target, and the refused read leaves the
    // caller's record as it was, with 0x42 still in its first byte.
    EXPECT_EQ(keys->GetAction(other, 0, action), kQvErrInvalidParameter);
    EXPECT_EQ(keys->SetAction(other, 0, action), kQvErrInvalidParameter);
    EXPECT_EQ(action.bytes[0], 0x42);

    QvKernelEventItf::QvKEVENT maker;
    maker.bytes[0] = 0x11;
    // A byte far into the record is set too, so that a copy that stops early fails the comparison.
    maker.bytes[263] = 0x12;
    QvKernelEventItf::QvKEVENT thirdParty;
    thirdParty.bytes[0] = 0x21;
    ASSERT_EQ(keys->SetAction(QvKernelEventItf::kTargetMaker, 3, maker), kQvOK);
    // Both targets use number 3 with different contents. If they shared one store, this second
    // write would replace the first, and the maker's read below would return 0x21.
    ASSERT_EQ(keys->SetAction(QvKernelEventItf::kTargetThirdParty, 3, thirdParty), kQvOK);
    QvKernelEventItf::QvKEVENT read;
    ASSERT_EQ(keys->GetAction(QvKernelEventItf::kTargetMaker, 3, read), kQvOK);
    EXPECT_EQ(std::memcmp(read.bytes, maker.bytes, sizeof read.bytes), 0);
    ASSERT_EQ(keys->GetAction(QvKernelEventItf::kTargetThirdParty, 3, read), kQvOK);
    EXPECT_EQ(std::memcmp(read.bytes, thirdParty.bytes, sizeof read.bytes), 0);
}

TEST_F(DeviceInterfacesTest, NoControlServesASIOSoItsInterfaceNeverOpens)
{
    QvDeviceDescription* rack = Description("RACK");
    QvItfRef<QvASIOImpl_DevMgr> asio = QvMakeItf<QvASIOImpl_DevMgr>(rack);
    // The rack's scenario entry does not limit its sub-services, and the open is refused all the
    // same.
    EXPECT_EQ(asio->Open(), kQvDevErrUnavailable);
    EXPECT_EQ(rack->ServiceCount(), 0u);
    char client[16];
    u32 first = 0;
    u32 second = 0;
    // As with the secure element, a null buffer is reported before the closed state.
    EXPECT_EQ(asio->GetClient(nullptr, 16), kQvErrInvalidParameter);
    EXPECT_EQ(asio->GetClient(client, sizeof client), kQvDevErrUnavailable);
    EXPECT_EQ(asio->GetPreferedFormat(first, second), kQvDevErrUnavailable);
    EXPECT_EQ(asio->SetLatencyReampMode(true), kQvDevErrUnavailable);
    // An interface that never opened can still be closed.
    EXPECT_EQ(asio->Close(), kQvOK);
}

}  // namespace
