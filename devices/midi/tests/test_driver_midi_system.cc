// The driver MIDI system over a device manager that watches a simulated
// world: port names per description, numbered namesakes, the listing
// filter, acquiring by exact name, and a port pair over a device's direct
// MIDI service that carries an identity inquiry and its reply.
#include "PzMIDI.h"
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvDeviceDescription.h"
#include "QvDeviceManagerMac.h"
#include "QvMIDISysUSBDriver.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr u32 kAppId = 0x7D010006;
// A universal identity request: 7F in the third byte addresses it to whichever device listens, so
// the same bytes serve every unit and the port alone decides which one answers.
const u8 kInquiry[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// Byte 13 of an identity reply: the major version, in ASCII.
constexpr size_t kMajorVersionAt = 13;

// The two racks share product and name and differ in location, unique id and firmware version, so
// a reply tells which unit sent it. The studio has MIDI on its guitar interface but none on its
// own driver entry, and the floor has no MIDI element; these two give the listing test something
// to leave out.
const char kScenario[] = R"(<quorvel-sim>
<device id="rack">
  <usb product="0x4144" location="0x14100000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="RACK-1"/>
  <midi device-id="0x80005" version="1.00"/>
</device>
<device id="rack-2">
  <usb product="0x4144" location="0x14200000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="RACK-2"/>
  <midi device-id="0x80005" version="2.00"/>
</device>
<device id="studio">
  <usb product="0x414B" location="0x14300000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="STUDIO"/>
  <guitar-interface unique-id="STUDIO-GUITAR"><midi device-id="0x70001" version="1.02"/></guitar-interface>
</device>
<device id="floor">
  <usb product="0x5057" location="0x14400000" name="Quorvel Floor" served="driver"/>
  <driver unique-id="FLOOR"/>
</device>
<device id="box">
  <usb product="0x534D" location="0x14500000" name="Quorvel Guitar Box" serial="GB1"/>
  <secure-element esn="1" version="2.05" iop-version="0.31" iop-checksum="0x1234"/>
</device>
</quorvel-sim>
)";

// Every SysEx byte the in port delivered, and the events.
class Receiver : public IQvMIDIInputCallback {
public:
    // Pieces are appended in order of arrival, so a message delivered in several calls reads as
    // one run of bytes.
    QvResult ProcSysexMessage(IQvMIDIInPort*, const u8* bytes, u32 length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sysEx.insert(sysEx.end(), bytes, bytes + length);
        return kQvOK;
    }
    QvResult ProcMIDIEvent(IQvMIDIInPort*, const _QvMIDIEvent&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++events;
        return kQvOK;
    }
    // Returns a copy taken under the lock, so a test can poll and inspect it while deliveries go
    // on.
    std::vector<u8> SysEx()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sysEx;
    }

private:
    std::mutex mutex;
    std::vector<u8> sysEx;
    int events = 0;
};

// Turns the names into standard strings, which the tests can sort and compare as whole lists.
std::vector<std::string> Strings(const QvArray<QvStringEx>& names)
{
    std::vector<std::string> strings;
    for (u32 i = 0; i < names.GetCount(); ++i)
        strings.emplace_back(static_cast<const char*>(*names.Get(i)));
    return strings;
}

// A device manager over a world, and a driver MIDI system over the manager.
class DriverMidiWorld : public QvClockScaleTest {
protected:
    explicit DriverMidiWorld(const std::string& scenario) : world(scenario) {}

    // The world has to be running before the manager is initialised to watch it. A fatal failure
    // here skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(world.Started()) << world.Error();
        ASSERT_EQ(manager.Init(kAppId), kQvOK);
    }
    // Runs even when SetUp failed, so Destroy may follow an Init that failed or was not reached.
    void TearDown() override { manager.Destroy(); }

    // The description of that unique id.
    QvDeviceDescription* Description(const char* uniqueId)
    {
        // GetDeviceDesc returns null past the last description, which ends the loop.
        for (u32 i = 0; QvDeviceDescription* description = manager.GetDeviceDesc(i); ++i) {
            if (description->GetUniqueID() == QvStringEx(uniqueId))
                return description;
        }
        // Not fatal: the caller goes on with null. NameOf then yields an empty name, because
        // GetInterfaceName answers null with "".
        ADD_FAILURE() << "no description " << uniqueId;
        return nullptr;
    }
    u32 IndexOf(const QvDeviceDescription* wanted)
    {
        for (u32 i = 0; QvDeviceDescription* description = manager.GetDeviceDesc(i); ++i) {
            if (description == wanted)
                return i;
        }
        // Larger than any real index, so a description that is not found compares as coming last.
        return ~0u;
    }
    std::string NameOf(const char* uniqueId)
    {
        // The string is built before the temporary name it reads from is destroyed at the end of
        // the statement.
        return static_cast<const char*>(system->GetInterfaceName(Description(uniqueId)));
    }

    // The identity reply heard on the in port of name after the inquiry went
    // out on the out port of that name.
    std::vector<u8> Inquire(const QvStringEx& name)
    {
        // Must outlive the in port's use of it; both ports are released before this function
        // returns.
        Receiver receiver;
        IQvMIDIOutPort* out = system->AcquireMIDIOutPort(name);
        IQvMIDIInPort* in = system->AcquireMIDIInPort(name);
        EXPECT_TRUE(out && in);
        // The checks here are EXPECT with a plain return because gtest's ASSERT macros need a
        // function that returns void.
        if (out == nullptr || in == nullptr)
            return {};
        // The in port is opened and capturing before the inquiry goes out, so that a quick reply
        // is not missed. Capture comes after Open, since BeginInputCapture on a closed port
        // answers kQvMIDIErrNotOpen.
        EXPECT_EQ(in->Open(&receiver), kQvOK);
        EXPECT_EQ(in->BeginInputCapture(), kQvOK);
        EXPECT_EQ(out->Open(), kQvOK);
        EXPECT_EQ(out->SendSysEx(kInquiry, sizeof kInquiry), kQvOK);
        // The reply may come in pieces, so the wait lasts until the bytes heard end in F7. On a
        // time-out the ports are still released and whatever arrived is returned, which is why
        // callers check the size before they index.
        EXPECT_TRUE(QvWaitUntil([&] {
            const std::vector<u8> heard = receiver.SysEx();
            return !heard.empty() && heard.back() == 0xF7;
        }));
        system->ReleaseMIDIOutPort(out);
        system->ReleaseMIDIInPort(in);
        return receiver.SysEx();
    }

    // Declaration order matters: the system holds a pointer to the manager, so it is created after
    // it and destroyed before it, and the world outlasts both. The system is created before SetUp
    // initialises the manager.
    QvSimTestWorld world;
    QvDeviceManagerMac manager;
    std::shared_ptr<QvMIDISys_USBDriver> system = QvMIDISys_USBDriver::Create(&manager);
};

class DriverMidiSystemTest : public DriverMidiWorld {
protected:
    DriverMidiSystemTest() : DriverMidiWorld(kScenario) {}
};

std::string ReadScenarioFile(const char* name)
{
    // A file that cannot be opened gives an empty text here, without an error of its own.
    std::ifstream file(std::string(QV_SIM_SCENARIOS) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class DriverMidiTwoUnitsTest : public DriverMidiWorld {
protected:
    DriverMidiTwoUnitsTest() : DriverMidiWorld(ReadScenarioFile("two-identical.xml")) {}
};

TEST_F(DriverMidiSystemTest, PortsAreNamedAfterTheirDescriptions)
{
    const QvDeviceDescription* first = Description("RACK-1");
    const QvDeviceDescription* second = Description("RACK-2");
    // The later of two namesakes is numbered, whichever unit came first.
    const bool inOrder = IndexOf(first) < IndexOf(second);
    EXPECT_EQ(NameOf(inOrder ? "RACK-1" : "RACK-2"), "QvDM@Quorvel Rack");
    EXPECT_EQ(NameOf(inOrder ? "RACK-2" : "RACK-1"), "QvDM@Quorvel Rack #2");
    EXPECT_EQ(NameOf("STUDIO"), "QvDM@Quorvel Studio");
    // The guitar interface has a description of its own, whose id is the scenario's unique-id with
    // " LQ" appended.
    EXPECT_EQ(NameOf("STUDIO-GUITAR LQ"), "QvDM@Quorvel Studio Lyrant Interface@Lyrant");
    // The box has no driver unique-id in the scenario; it is found by its USB name and serial
    // joined with a colon.
    EXPECT_EQ(NameOf("Quorvel Guitar Box:GB1"), "QvDM@Quorvel Guitar Box@Lyrant");
    EXPECT_EQ(system->GetInterfaceName(nullptr), QvStringEx(""));
}

TEST_F(DriverMidiSystemTest, OnlyDevicesWithDriverMidiPortsAreListed)
{
    QvArray<QvStringEx> outNames(4, 4);
    QvArray<QvStringEx> inNames(4, 4);
    system->GetMIDIOutPortNames(outNames);
    system->GetMIDIInPortNames(inNames);
    std::vector<std::string> listed = Strings(outNames);
    // Compared before sorting, so the in and out lists must agree in order as well as in content.
    EXPECT_EQ(Strings(inNames), listed);
    // Sorted because the order of the descriptions is not fixed. The plain studio and the floor
    // are missing from the expected list although GetInterfaceName has names for them.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed,
              (std::vector<std::string>{"QvDM@Quorvel Guitar Box@Lyrant", "QvDM@Quorvel Rack", "QvDM@Quorvel Rack #2",
                                        "QvDM@Quorvel Studio Lyrant Interface@Lyrant"}));
}

TEST(DriverMidiListingTest, TheFilterFollowsProductAndFamily)
{
    // Neither value decides alone: 0x414B is listed with 0x00070000 but not with 0x000C0001, while
    // 0x4156 is not listed with that same 0x00070000.
    const struct {
        u16 productId;
        u32 deviceId;
        bool listed;
    } cases[] = {
        {0x4141, 0x00080002, true},  {0x4141, 0x00070000, true},  {0x5050, 0xFFFFFFFF, true},
        {0x4650, 0x0003000A, true},  {0x414B, 0x000C0001, false}, {0x414B, 0x00070000, true},
        {0x534D, 0x00070000, true},  {0x534D, 0x00700001, false}, {0x415A, 0x00870000, true},
        {0x4155, 0x0008000E, false}, {0x5057, 0x00140000, false}, {0x4156, 0x00070000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.productId << " " << c.deviceId);
        EXPECT_EQ(QvMIDISys_USBDriver::IsListed(c.productId, c.deviceId), c.listed);
    }
}

TEST_F(DriverMidiSystemTest, PortsAreAcquiredByTheirExactName)
{
    // Near misses: wrong case, a trailing space, a cut-off name, no prefix, and nothing at all.
    for (const char* name : {"qvdm@quorvel rack", "QvDM@Quorvel Rack ", "QvDM@Quorvel", "Quorvel Rack", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(system->AcquireMIDIOutPort(QvStringEx(name)), nullptr);
        EXPECT_EQ(system->AcquireMIDIInPort(QvStringEx(name)), nullptr);
    }
    // Every description counts, listed or not.
    IQvMIDIOutPort* out = system->AcquireMIDIOutPort(QvStringEx("QvDM@Quorvel Floor"));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetName(), QvStringEx("QvDM@Quorvel Floor"));
    EXPECT_EQ(out->GetDescriptorFlags(), 3u);
    // The driver id is the USB product of the scenario's floor device.
    EXPECT_EQ(out->GetQvUSBDriverID(), 0x5057u);
    EXPECT_FALSE(out->IsOpen());
    system->ReleaseMIDIOutPort(out);
    // Release takes the pointer by reference and clears it.
    EXPECT_EQ(out, nullptr);

    IQvMIDIInPort* in = system->AcquireMIDIInPort(QvStringEx("QvDM@Quorvel Rack #2"));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->GetDescriptorFlags(), 3u);
    EXPECT_EQ(in->GetQvUSBDriverID(), 0x4144u);
    system->ReleaseMIDIInPort(in);
}

TEST_F(DriverMidiSystemTest, APortPairCarriesAnInquiryAndItsReplyToItsOwnUnit)
{
    for (const char* uniqueId : {"RACK-1", "RACK-2"}) {
        SCOPED_TRACE(uniqueId);
        const std::vector<u8> reply = Inquire(system->GetInterfaceName(Description(uniqueId)));
        // Stops before indexing a reply that is missing or too short.
        ASSERT_GT(reply.size(), kMajorVersionAt);
        EXPECT_EQ(reply[0], 0xF0);
        EXPECT_EQ(reply[4], 0x02);  // an identity reply
        // The racks report versions 1.00 and 2.00, so byte 13 is '1' or '2'; a reply from the
        // other unit would fail here.
        EXPECT_EQ(reply[kMajorVersionAt], uniqueId == std::string("RACK-1") ? '1' : '2');
    }
}

TEST_F(DriverMidiSystemTest, PortsHoldServiceOneWhileOpen)
{
    QvDeviceDescription* rack = Description("RACK-1");
    const QvStringEx name = system->GetInterfaceName(rack);
    IQvMIDIOutPort* out = system->AcquireMIDIOutPort(name);
    IQvMIDIInPort* in = system->AcquireMIDIInPort(name);
    ASSERT_TRUE(out && in);
    Receiver receiver;
    // A port that is acquired but not open refuses capture, SysEx and events alike.
    EXPECT_EQ(in->BeginInputCapture(), kQvMIDIErrNotOpen);
    EXPECT_EQ(out->SendSysEx(kInquiry, sizeof kInquiry), kQvMIDIErrNotOpen);
    EXPECT_EQ(out->SendEvent({0x90, 0x40, 0x7F, 0}), kQvMIDIErrNotOpen);

    ASSERT_EQ(out->Open(), kQvOK);
    ASSERT_EQ(out->Open(), kQvOK);  // once
    ASSERT_EQ(in->Open(&receiver), kQvOK);
    // Two, not three: the second Open of the out port succeeded without adding to the count, so
    // each open port counts once.
    EXPECT_EQ(rack->ServiceCount(), 2u);
    EXPECT_EQ(out->SendEvent({0xF6, 0, 0, 0}), kQvMIDIErrInvalidParameter);
    EXPECT_EQ(out->SendEvent({0x90, 0x40, 0x7F, 0}), kQvOK);

    EXPECT_EQ(out->Close(), kQvOK);
    EXPECT_FALSE(out->IsOpen());
    EXPECT_EQ(rack->ServiceCount(), 1u);
    EXPECT_EQ(in->Close(), kQvOK);
    EXPECT_EQ(rack->ServiceCount(), 0u);
    // Closing a closed port succeeds and leaves the count at zero.
    EXPECT_EQ(in->Close(), kQvOK);

    // Released while open: the release closes.
    ASSERT_EQ(in->Open(&receiver), kQvOK);
    system->ReleaseMIDIInPort(in);
    system->ReleaseMIDIOutPort(out);
    EXPECT_EQ(rack->ServiceCount(), 0u);
}

TEST_F(DriverMidiSystemTest, APortOfAnUnpluggedDeviceDoesNotOpen)
{
    ASSERT_TRUE(world.World().Unplug("rack"));
    QvDeviceDescription* rack = Description("RACK-1");
    // The manager learns of the removal some time after Unplug, so the test waits before it tries
    // the port.
    ASSERT_TRUE(QvWaitUntil([&] { return !rack->IsConnected(); }));
    IQvMIDIOutPort* out = system->AcquireMIDIOutPort(system->GetInterfaceName(rack));
    // The port can still be acquired by name; the missing device shows only when it is opened.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Open(), kQvDevErrNoDevice);
    EXPECT_FALSE(out->IsOpen());
    system->ReleaseMIDIOutPort(out);
}

TEST_F(DriverMidiSystemTest, TheUnitHandsOutTheDriverSystem)
{
    ASSERT_EQ(PzMIDI::Init(), kQvOK);
    IQvMIDISys* shared = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_USBDriver);
    // The cast gives null for a null pointer as well as for another type, so this one check covers
    // both. The shared system is released before Terminate.
    EXPECT_NE(dynamic_cast<QvMIDISys_USBDriver*>(shared), nullptr);
    PzMIDI::ReleaseMIDISystem(shared);
    EXPECT_EQ(PzMIDI::Terminate(), kQvOK);
}

}  // namespace

namespace {

// Two units of one product: each guitar's ports reach that unit's guitar,
// through that unit's driver messages.
TEST_F(DriverMidiTwoUnitsTest, EachGuitarsPortsReachItsOwnUnit)
{
    // The expected major version tells the two guitars apart, as their product is the same.
    const struct {
        const char* uniqueId;
        char majorVersion;
    } units[] = {{"QV-STUDIO-0001 LQ", '1'}, {"QV-STUDIO-0002 LQ", '2'}};
    std::vector<std::string> names;
    for (const auto& unit : units) {
        SCOPED_TRACE(unit.uniqueId);
        const QvStringEx name = system->GetInterfaceName(Description(unit.uniqueId));
        names.emplace_back(static_cast<const char*>(name));
        const std::vector<u8> reply = Inquire(name);
        ASSERT_GT(reply.size(), kMajorVersionAt);
        EXPECT_EQ(reply[kMajorVersionAt], unit.majorVersion);
    }
    // Either unit may be the one that is numbered, so the names are compared as a sorted pair. The
    // number follows the whole name, after "@Lyrant".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"QvDM@Quorvel Studio Lyrant Interface@Lyrant",
                                               "QvDM@Quorvel Studio Lyrant Interface@Lyrant #2"}));
}

}  // namespace
