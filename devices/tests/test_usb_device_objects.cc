// The USB device objects over the simulated world: the shared interface per
// type and its record, the types each device offers, the guitar's direct MIDI
// found through its own description, the nested open and close with rollback,
// interfaces that outlive their device object, HID objects of a
// class-compliant device, queries racing releases, and two identical units
// each reaching its own secure element.
#include "QvBoundedThread.h"
#include "QvDeviceCodes.h"
#include "QvUsbVendorId.h"
#include "QvWaitUntil.h"
#include "hid/QvHIDItf.h"
#include "itf/QvStelkoItf.h"
#include "support/QvUSBListWorld.h"
#include "usb/QvUSBDescriptionBinding.h"
#include "usb/QvUSBDevice_DevMgr.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Type = QvUSBDevice::eQvItfType;

// The two-unit test reads four bytes from here through ReadEEProm and expects different ones from
// each unit.
constexpr u32 kEsnAddress = 0x80D0;
// These four values repeat the location attributes in kScenario, and the tests look devices up by
// them, so a location changed on one side must change on the other too.
constexpr u32 kStudio = 0x14100000;
constexpr u32 kRack = 0x14200000;
constexpr u32 kDesk = 0x14300000;
constexpr u32 kReceiver = 0x14400000;

// What a device lacks matters as much as what it has: the rack has no guitar-interface, the desk
// names its sub-services one by one, and the receiver has another vendor id and a hid element in
// place of a driver. Adding such a part to a device can break the tests that expect a refusal.
const char kScenario[] = R"(<quorvel-sim>
<device id="studio">
  <usb product="0x414B" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-1"/>
  <secure-element esn="0x0A0B0C0D" version="2.05" iop-version="0.31" iop-checksum="0x1234"/>
  <guitar-interface unique-id="QV-GUITAR-1"><midi model="loopback"/></guitar-interface>
</device>
<device id="rack">
  <usb product="0x4144" location="0x14200000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="QV-RACK-1"/>
</device>
<device id="desk">
  <usb product="0x4141" location="0x14300000" name="Quorvel Desk" served="driver"/>
  <driver unique-id="QV-DESK-1" sub-services="0 1 2 3 11"/>
</device>
<device id="receiver">
  <usb vendor="0x046D" product="0xC52B" location="0x14400000" name="Receiver"/>
  <hid in-size="32" out-size="32"/>
</device>
</quorvel-sim>
)";

class UsbDeviceObjectsTest : public QvUSBListWorldTest {
protected:
    UsbDeviceObjectsTest() : QvUSBListWorldTest(kScenario) {}
};

TEST_F(UsbDeviceObjectsTest, QueriesOfOneTypeShareOneObjectUntilItsLastRelease)
{
    QvUSBDevice* studio = At(kStudio);
    ASSERT_NE(studio, nullptr);
    QvDeviceItf* first = QvQueryItf<QvDeviceItf>(studio, QvUSBDevice::kItfStelko);
    QvDeviceItf* second = QvQueryItf<QvDeviceItf>(studio, QvUSBDevice::kItfStelko);
    ASSERT_NE(first, nullptr);
    // The second query finds the count at 1, so it adds a reference to the recorded object instead
    // of making another; the count goes from 1 to 2.
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetRefCount(), 2u);
    EXPECT_EQ(second->Release(), 1u);
    // Reaching 0 deletes the object, and first and second are the same pointer, so neither may be
    // used after this.
    EXPECT_EQ(first->Release(), 0u);
    // The next query makes a fresh object with the caller's one reference.
    QvDeviceItf* third = QvQueryItf<QvDeviceItf>(studio, QvUSBDevice::kItfStelko);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetRefCount(), 1u);
    EXPECT_EQ(third->Release(), 0u);
}

TEST_F(UsbDeviceObjectsTest, TypesADeviceDoesNotOfferAnswerNotImplementedWithNull)
{
    struct Row {
        u32 location;
        // Kept as a plain number so that rows can hold raw values such as 1 and 300 beside the
        // named types; the call casts it.
        u32 type;
    };
    const Row rows[] = {
        {kStudio, QvUSBDevice::kItfHID}, {kReceiver, QvUSBDevice::kItfStelko}, {kStudio, 1},
        {kStudio, 300},
        // The rack has no guitar interface, so no guitar description.
        {kRack, QvUSBDevice::kItfGuitarDirectMIDI},
        // Key events are offered only by a few products.
        {kDesk, QvUSBDevice::kItfKernelEvent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.location << " type " << std::dec << row.type);
        // A non-null start value that is never dereferenced. It makes the null check below prove
        // that QueryInterface itself wrote null when it refused.
        QvDeviceItf* itf = reinterpret_cast<QvDeviceItf*>(this);
        EXPECT_EQ(At(row.location)->QueryInterface(Type(row.type), &itf), kQvErrNotImplemented);
        EXPECT_EQ(itf, nullptr);
    }
}

TEST_F(UsbDeviceObjectsTest, TheSupportedTypesFollowTheProductIdTables)
{
    struct Row {
        u16 productId;
        u32 type;
        bool supported;
    };
    // Several products appear with both answers, so a table that offers too much fails as well as
    // one that offers too little: 0x534D has the guitar's direct MIDI but not the plain one, and
    // 0x414A has plug-in DSP but not Sidemon.
    const Row rows[] = {
        {0x5057, QvUSBDevice::kItfStelko, true},        {0x5057, QvUSBDevice::kItfAudioEngine, false},
        {0x534D, QvUSBDevice::kItfStelko, true},        {0x534D, QvUSBDevice::kItfGuitarDirectMIDI, true},
        {0x534D, QvUSBDevice::kItfDirectMIDI, false},   {0x414A, QvUSBDevice::kItfPluginDSP, true},
        {0x414A, QvUSBDevice::kItfSidemon, false},      {0x4750, QvUSBDevice::kItfSidemon, true},
        {0x4142, QvUSBDevice::kItfKernelEvent, true},   {0x4141, QvUSBDevice::kItfKernelEvent, false},
        {0x5050, QvUSBDevice::kItfGuitarDirectMIDI, true}, {0x4250, QvUSBDevice::kItfDriverMsg, true},
        {0x4141, QvUSBDevice::kItfHID, false},          {0x4141, 265, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.productId << " type " << std::dec << row.type);
        QvUSBINFO info;
        info.vendorId = QvUSB_VENDOR_ID;
        info.productId = row.productId;
        // No description is passed, since the answer is expected to come from the vendor and
        // product ids alone.
        QvUSBDevice_DevMgr maker(info, nullptr);
        EXPECT_EQ(maker.IsInterfaceSupported(Type(row.type)), row.supported);
        // The same product id under another vendor must be refused even in rows whose supported is
        // true, so a product id alone is never enough.
        info.vendorId = 0x046D;
        QvUSBDevice_DevMgr other(info, nullptr);
        EXPECT_FALSE(other.IsInterfaceSupported(Type(row.type)));
    }
}

TEST_F(UsbDeviceObjectsTest, TheGuitarsDirectMidiIsFoundAlsoWhileTheGuitarIsDetached)
{
    QvUSBDevice* studio = At(kStudio);
    auto* device = dynamic_cast<QvUSBDevice_DevMgr*>(studio);
    ASSERT_NE(device, nullptr);
    QvDeviceDescription* guitar = device->FindLyrantDevice(device->GetDescription());
    ASSERT_NE(guitar, nullptr);
    EXPECT_EQ(QvServedUniqueId(studio), "QV-STUDIO-1");
    // The scenario says only QV-GUITAR-1; the description's id carries the extra ending " LQ",
    // which keeps it distinct from the plain id.
    EXPECT_EQ(std::string(static_cast<const char*>(guitar->GetUniqueID())), "QV-GUITAR-1 LQ");

    ASSERT_TRUE(world.World().Unplug("studio"));
    // Both conditions are polled together, because the guitar's description and the device list
    // need not change at the same moment.
    ASSERT_TRUE(QvWaitUntil([&] { return !guitar->IsConnected() && At(kStudio) == nullptr; }));
    EXPECT_EQ(device->FindLyrantDevice(device->GetDescription()), guitar);
    // The query goes through the studio pointer taken before the unplug, as At now answers null
    // for this location. The device object must therefore stay usable after it has left the list.
    QvDeviceItf* midi = QvQueryItf<QvDeviceItf>(studio, QvUSBDevice::kItfGuitarDirectMIDI);
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(midi->Release(), 0u);
}

TEST_F(UsbDeviceObjectsTest, OpenNestsAndTheLastCloseGivesTheServiceBack)
{
    QvUSBDevice* studio = At(kStudio);
    QvDeviceDescription* description = studio->GetDescription();
    QvDeviceItf* stelko = QvQueryItf<QvDeviceItf>(studio, QvUSBDevice::kItfStelko);
    ASSERT_NE(stelko, nullptr);
    ASSERT_EQ(stelko->Open(), kQvOK);
    ASSERT_EQ(stelko->Open(), kQvOK);
    // Two opens hold one service, not two. The count stays 1 after the first close and drops to 0
    // only with the second, which matches the outermost open.
    EXPECT_EQ(description->ServiceCount(), 1u);
    EXPECT_EQ(stelko->Close(), kQvOK);
    EXPECT_EQ(description->ServiceCount(), 1u);
    EXPECT_EQ(stelko->Close(), kQvOK);
    EXPECT_EQ(description->ServiceCount(), 0u);
    // One close more than there were opens still answers kQvOK and must not disturb the count.
    EXPECT_EQ(stelko->Close(), kQvOK);
    EXPECT_EQ(stelko->Release(), 0u);
}

TEST_F(UsbDeviceObjectsTest, AnAudioEngineWithoutItsMeterServiceOpensNothing)
{
    QvUSBDevice* desk = At(kDesk);
    QvDeviceItf* engine = QvQueryItf<QvDeviceItf>(desk, QvUSBDevice::kItfAudioEngine);
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(QvFailed(engine->Open()));
    // A count of 0 after the failed Open shows that whatever it took before failing was given
    // back.
    EXPECT_EQ(desk->GetDescription()->ServiceCount(), 0u);
    // Close must also be accepted after an Open that failed, so a caller can use one clean-up path
    // for both outcomes.
    EXPECT_EQ(engine->Close(), kQvOK);
    EXPECT_EQ(engine->Release(), 0u);
}

TEST_F(UsbDeviceObjectsTest, AnInterfaceOutlivesItsDeviceObject)
{
    QvDeviceItf* stelko = QvQueryItf<QvDeviceItf>(At(kStudio), QvUSBDevice::kItfStelko);
    ASSERT_NE(stelko, nullptr);
    ASSERT_EQ(stelko->Open(), kQvOK);
    // A new Initialize deletes every device object.
    ASSERT_EQ(manager.Initialize(PzDevice::kUpdaterAppId), kQvOK);
    // The empty list confirms that the studio's device object is gone before the interface is used
    // again.
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(stelko->Close(), kQvOK);
    // The count lives in the record that the interface shares ownership of, so it can still reach
    // 0 with no device object left.
    EXPECT_EQ(stelko->Release(), 0u);
}

TEST_F(UsbDeviceObjectsTest, EachHidQueryMakesItsOwnObjectAndOnlyOneOpens)
{
    QvUSBDevice* receiver = At(kReceiver);
    ASSERT_NE(receiver, nullptr);
    EXPECT_TRUE(receiver->IsConnected());
    EXPECT_TRUE(receiver->IsInterfaceSupported(QvUSBDevice::kItfHID));
    QvDeviceItf* first = QvQueryItf<QvDeviceItf>(receiver, QvUSBDevice::kItfHID);
    QvDeviceItf* second = QvQueryItf<QvDeviceItf>(receiver, QvUSBDevice::kItfHID);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Driver-served types share one object per type, but here each caller gets its own, with its
    // own count of 1.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetRefCount(), 1u);
    ASSERT_EQ(first->Open(), kQvOK);
    // While first is open the second object cannot open the same device. It is later released
    // without a Close, since it never opened.
    EXPECT_TRUE(QvFailed(second->Open()));
    EXPECT_EQ(first->Close(), kQvOK);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
}

TEST_F(UsbDeviceObjectsTest, QueriesRacingReleasesNeverReachADeletedObject)
{
    QvUSBDevice* studio = At(kStudio);
    // Four threads with 2000 rounds each make 8000 query and release pairs. The count keeps
    // falling to 0 and rising again, which is where a query could meet an object being deleted.
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::unique_ptr<QvBoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<QvBoundedThread>([studio] {
            for (int round = 0; round < kRounds; ++round) {
                QvDeviceItf* itf = QvQueryItf<QvDeviceItf>(studio, QvUSBDevice::kItfStelko);
                // A failed ASSERT returns from this lambda only; the other threads and the test
                // body carry on.
                ASSERT_NE(itf, nullptr);
                // The thread's own reference guarantees at least 1, but the other threads may
                // raise the count up to 4, so no exact value can be expected.
                EXPECT_GE(itf->GetRefCount(), 1u);
                itf->Release();
            }
        }));
    }
    // All threads must have ended before the final check, because a reference still held by one
    // would raise the count above 1.
    for (auto& thread : threads)
        thread->Join();
    QvDeviceItf* last = QvQueryItf<QvDeviceItf>(studio, QvUSBDevice::kItfStelko);
    ASSERT_NE(last, nullptr);
    // Exactly 1 shows that no reference was leaked or lost over all the rounds.
    EXPECT_EQ(last->GetRefCount(), 1u);
    EXPECT_EQ(last->Release(), 0u);
}

class TwoIdenticalUnitsTest : public QvUSBListWorldTest {
protected:
    TwoIdenticalUnitsTest() : QvUSBListWorldTest(QvScenarioFileText("two-identical.xml")) {}
};

TEST_F(TwoIdenticalUnitsTest, EachObjectReadsItsOwnUnitsSecureElement)
{
    struct Row {
        u32 location;
        std::vector<u8> esn;
    };
    // The expected bytes differ between the units, so a read that reached the wrong secure element
    // shows up as a mismatch.
    const Row rows[] = {{0x14100000, {0x01, 0x00, 0x01, 0x00}}, {0x14200000, {0x02, 0x00, 0x02, 0x00}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.location);
        QvStelkoItf* stelko = QvQueryItf<QvStelkoItf>(At(row.location), QvUSBDevice::kItfStelko);
        ASSERT_NE(stelko, nullptr);
        ASSERT_EQ(stelko->Open(), kQvOK);
        // Starts as four zeros, which match neither row, so a read that reports success without
        // writing is caught too.
        std::vector<u8> esn(4);
        EXPECT_EQ(stelko->ReadEEProm(kEsnAddress, esn.data(), 4), kQvOK);
        EXPECT_EQ(esn, row.esn);
        EXPECT_EQ(stelko->Close(), kQvOK);
        EXPECT_EQ(stelko->Release(), 0u);
    }
}

TEST_F(TwoIdenticalUnitsTest, EachUnitFindsTheGuitarBehindItsOwnPort)
{
    for (const u32 location : {0x14100000u, 0x14200000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << location);
        auto* device = dynamic_cast<QvUSBDevice_DevMgr*>(At(location));
        ASSERT_NE(device, nullptr);
        QvDeviceDescription* guitar = device->FindLyrantDevice(device->GetDescription());
        ASSERT_NE(guitar, nullptr);
        u32 guitarLocation = 0;
        ASSERT_TRUE(QvConnectedLocation(*guitar, guitarLocation));
        // A unit and its guitar report the same location, which tells the two otherwise identical
        // guitars apart.
        EXPECT_EQ(guitarLocation, location);
    }
}

}  // namespace
