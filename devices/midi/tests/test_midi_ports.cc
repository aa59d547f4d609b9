/*
 * Tests the platform MIDI system and its in and out ports: how endpoint names are composed, listed
 * and looked up, when input is delivered, and how sends behave when the platform is slow, refuses
 * or does not finish. Most tests run over a simulated world started from an XML scenario; a few
 * use small stub platforms with fixed references and results. The cable tests send on an out port
 * and read the same bytes back on an in port. Transfers can be held inside the platform, which
 * lets a test look at a port while its SysEx is still in flight.
 */
#include "PzMIDI.h"
#include "QvMIDIInPortCoreMIDI.h"
#include "QvMIDIOutPortCoreMIDI.h"
#include "QvMIDISysCoreMIDI.h"

#include "QvAlsaNaming.h"
#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvMidiManufacturerId.h"
#include "QvMidiNoSystem.h"
#include "QvSimTestWorld.h"
#include "QvSystemUtils.h"
#include "QvTempFolder.h"
#include "QvUsbVendorId.h"
#include "support/QvHoldingMidiWorld.h"
#include "support/QvMIDIReceiverLog.h"
#include "support/QvMIDITestWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;
using Lines = std::vector<std::string>;

std::vector<std::string> Texts(const QvArray<QvStringEx>& names)
{
    std::vector<std::string> texts;
    for (u32 i = 0; i < names.GetCount(); ++i)
        texts.emplace_back(static_cast<const char*>(*names.Get(i)));
    return texts;
}

// A world over the test's scenario with a platform system of its own, and
// the maker's product names known.
class PlatformSystemTest : public QvClockScaleTest {
protected:
    explicit PlatformSystemTest(const char* scenario = kMIDITwoCablesScenario) : sim(scenario) {}

    void SetUp() override
    {
        ASSERT_TRUE(sim.Started()) << sim.Error();
        // The provider is global to the process, so TearDown clears it again; otherwise the next
        // test would see this one's product names.
        QvSystemUtils::SetDeviceNameProvider(&QvMIDITestDeviceNames);
        system = QvMIDISys_CoreMIDI::Create(platform);
    }
    void TearDown() override { QvSystemUtils::SetDeviceNameProvider(nullptr); }

    std::vector<std::string> InNames()
    {
        QvArray<QvStringEx> names(8, 8);
        // The list goes in with an entry already in it. The call has to empty the list first, or
        // "stale" would show up in every comparison.
        names.Append("stale");
        system->GetMIDIInPortNames(names);
        return Texts(names);
    }
    std::vector<std::string> OutNames()
    {
        QvArray<QvStringEx> names(8, 8);
        names.Append("stale");
        system->GetMIDIOutPortNames(names);
        return Texts(names);
    }

    // The source endpoint of that name, with its device.
    struct Endpoint {
        QvMidiRef endpoint = 0;
        QvMidiRef device = 0;
    };
    // Finds a source by the endpoint's own name property, so the name is "Interface Out" and not
    // the composed "Interface:Interface Out". A test that renames the endpoint has to fetch it
    // first, as the old name no longer finds it. The device is reached through the entity between
    // the two.
    Endpoint Source(const std::string& name)
    {
        for (u32 i = 0; i < platform.GetNumberOfSources(); ++i) {
            std::string found;
            Endpoint source{platform.GetSource(i), 0};
            if (platform.GetStringProperty(source.endpoint, kQvMidiPropertyName, found) != kQvMidiOK || found != name)
                continue;
            QvMidiRef entity = 0;
            EXPECT_EQ(platform.EndpointGetEntity(source.endpoint, entity), kQvMidiOK);
            EXPECT_EQ(platform.EntityGetDevice(entity, source.device), kQvMidiOK);
            return source;
        }
        // A fatal assertion can't be used in a function that returns a value, so the failure is
        // recorded and zeros are returned.
        ADD_FAILURE() << "no source " << name;
        return {};
    }

    std::vector<std::string> HostLogSince(size_t start)
    {
        const std::vector<std::string> log = sim.World().HostLog();
        return {log.begin() + long(std::min(start, log.size())), log.end()};
    }

    // Members are destroyed in reverse order, so the fixture lets go of the system before the
    // platform it was created over, and the world goes last.
    QvSimTestWorld sim;
    QvHoldingMidiWorld platform;
    std::shared_ptr<QvMIDISys_CoreMIDI> system;
};

// --- Port names and lists ----------------------------------------------------

struct NameCase {
    std::string device;
    std::string endpoint;
    std::string expected;
};

// Renames one source and its device for each case and reads back the composed name. Device and
// endpoint are joined by a colon, a part that is empty is left out, and two equal parts are given
// once.
TEST_F(PlatformSystemTest, NamesAnEndpointByItsDeviceAndItself)
{
    // Each part is limited to 255 bytes by itself, before the two are compared and joined. For 254
    // letters and a two-byte character, a cut at 255 would keep half of that character, so 254
    // bytes remain. Names that differ only in byte 256 count as equal. A byte that isn't valid
    // UTF-8 becomes a question mark.
    const std::string cut(255, 'a');
    const NameCase cases[] = {
        {"Interface", "Interface Out", "Interface:Interface Out"},
        {"Test Amp", "Test Amp", "Test Amp"},  // listed once
        {"", "Lonely Out", "Lonely Out"},
        {"Box", "", "Box"},
        {"", "", ""},
        {"Bad\xFFName", "Out\xC3", "Bad?Name:Out?"},
        {std::string(300, 'a'), "Out", cut + ":Out"},
        {std::string(254, 'a') + "\xC3\xA9", "", std::string(254, 'a')},  // no half character
        {"Dev", std::string(255, 'b') + "c", "Dev:" + std::string(255, 'b')},
        {cut + "x", cut + "y", cut},  // equal once cut
    };
    const Endpoint source = Source("Interface Out");
    for (const NameCase& c : cases) {
        ASSERT_EQ(platform.SetStringProperty(source.device, kQvMidiPropertyName, c.device), kQvMidiOK);
        ASSERT_EQ(platform.SetStringProperty(source.endpoint, kQvMidiPropertyName, c.endpoint), kQvMidiOK);
        EXPECT_EQ(std::string(QvMIDISys_CoreMIDI::GetEndpointName(platform, source.endpoint)), c.expected)
            << "device \"" << c.device << "\", endpoint \"" << c.endpoint << "\"";
    }
    EXPECT_EQ(std::string(QvMIDISys_CoreMIDI::GetEndpointName(platform, 0)), "");
}

TEST_F(PlatformSystemTest, ListsNamedEndpointsInTheSystemsOrder)
{
    EXPECT_EQ(InNames(), (Lines{"Test Amp", "Interface:Interface Out"}));
    EXPECT_EQ(OutNames(), (Lines{"Test Amp", "Interface:Interface In"}));

    const Endpoint source = Source("Interface Out");
    // Both names have to be emptied, since either one alone would still give the endpoint a name
    // to be listed under.
    ASSERT_EQ(platform.SetStringProperty(source.device, kQvMidiPropertyName, ""), kQvMidiOK);
    ASSERT_EQ(platform.SetStringProperty(source.endpoint, kQvMidiPropertyName, ""), kQvMidiOK);
    EXPECT_EQ(InNames(), (Lines{"Test Amp"})) << "a nameless endpoint is not listed";
}

struct AcquireCase {
    const char* asked;
    const char* found;  // null: no port
};

// The whole composed name has to match, apart from case, and the port then reports the system's
// spelling and not the one asked for. Sources and destinations are looked up separately.
TEST_F(PlatformSystemTest, AcquiresByNameWithoutRegardToCase)
{
    const AcquireCase outCases[] = {
        {"interface:interface in", "Interface:Interface In"},
        {"TEST AMP", "Test Amp"},
        {"Interface In", nullptr},
        {"Interface:Interface Out", nullptr},  // a source, not a destination
        {"", nullptr},
    };
    for (const AcquireCase& c : outCases) {
        IQvMIDIOutPort* port = system->AcquireMIDIOutPort(c.asked);
        if (c.found == nullptr) {
            EXPECT_EQ(port, nullptr) << c.asked;
            continue;
        }
        ASSERT_NE(port, nullptr) << c.asked;
        EXPECT_EQ(std::string(port->GetName()), c.found);
        EXPECT_FALSE(port->IsOpen()) << "ports come closed";
        // Release takes the pointer by reference and sets it to null, which the next line checks.
        system->ReleaseMIDIOutPort(port);
        EXPECT_EQ(port, nullptr);
    }
    IQvMIDIInPort* in = system->AcquireMIDIInPort("interface:INTERFACE OUT");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::string(in->GetName()), "Interface:Interface Out");
    system->ReleaseMIDIInPort(in);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(system->AcquireMIDIInPort("Interface:Interface In"), nullptr);
}

struct FlagsCase {
    const char* in;
    const char* out;
    bool makerNames;  // the test's name provider in place
    u32 flags;
};

TEST_F(PlatformSystemTest, FlagsMarkTheMakersUSBPortsByName)
{
    const FlagsCase cases[] = {
        {"Test Amp", "Test Amp", true, kQvMIDIPortFlagPresent | kQvMIDIPortFlagQvUSB},
        {"Interface:Interface Out", "Interface:Interface In", true, kQvMIDIPortFlagPresent},
        {"Test Amp", "Test Amp", false, kQvMIDIPortFlagPresent},
    };
    for (const FlagsCase& c : cases) {
        // The provider is set before the ports are acquired and stays until their flags are read.
        // The first and third case differ in nothing else, so the maker's flag comes from the name
        // match.
        QvSystemUtils::SetDeviceNameProvider(c.makerNames ? &QvMIDITestDeviceNames : nullptr);
        IQvMIDIInPort* in = system->AcquireMIDIInPort(c.in);
        IQvMIDIOutPort* out = system->AcquireMIDIOutPort(c.out);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(in->GetDescriptorFlags(), c.flags) << c.in;
        EXPECT_EQ(out->GetDescriptorFlags(), c.flags) << c.out;
        EXPECT_EQ(in->GetQvUSBDriverID(), 0u);
        EXPECT_EQ(out->GetQvUSBDriverID(), 0u);
        system->ReleaseMIDIInPort(in);
        system->ReleaseMIDIOutPort(out);
    }
}

// Unlike the lookup by name, this match is exact: a different case, an added endpoint name or a
// prefix makes it fail.
TEST(PlatformSystemUtilsTest, KnowsTheMakersUSBPortsByTheirSystemNames)
{
    QvSystemUtils::SetDeviceNameProvider(&QvMIDITestDeviceNames);
    const struct {
        const char* name;
        bool maker;
    } cases[] = {
        {"Test Amp", true},  {"Unknown Quorvel Device", true},  // the name of the listed products without a model name
        {"test amp", false}, {"Test Amp:Out", false},          {"Quorvel Test Amp", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PzMIDIUtils::IsQvUSBDevice(c.name), c.maker) << c.name;
    QvSystemUtils::SetDeviceNameProvider(nullptr);
}

// What the ALSA backend lists for a sound card: the device name and the
// endpoint names its naming gives, served to the platform system's own name
// composition. Endpoint n is ref n, its entity 100 + n, the device 1000.
class NamedCardPlatform : public QvMidiNoSystem {
public:
    explicit NamedCardPlatform(QvAlsaClientNames namesIn) : names(std::move(namesIn)) {}
    QvMidiResult EndpointGetEntity(QvMidiRef endpoint, QvMidiRef& entity) override
    {
        entity = 100 + endpoint;
        return kQvMidiOK;
    }
    QvMidiResult EntityGetDevice(QvMidiRef, QvMidiRef& device) override
    {
        device = 1000;
        return kQvMidiOK;
    }
    QvMidiResult GetStringProperty(QvMidiRef object, const std::string&, std::string& value) override
    {
        value = object == 1000 ? names.device : names.endpoints.at(object - 1);
        return kQvMidiOK;
    }

private:
    QvAlsaClientNames names;
};

// A card of the maker, found through sysfs and named through the hook the
// unit hands the platform, lists under the name that marks the maker's
// ports and that the updater's search for a USB device's ports looks for.
TEST(PlatformSystemUtilsTest, AlsaListsTheMakersCardUnderTheNameTheProgramsLookFor)
{
    QvSystemUtils::SetDeviceNameProvider(&QvMIDITestDeviceNames);
    // The provider is set before Init, and the naming is read after it, because Init is what hands
    // the platform its naming hook.
    ASSERT_EQ(PzMIDI::Init(), kQvOK);
    const QvMidiPlatform::UsbNaming naming = QvMidiPlatform::GetUsbNaming();
    EXPECT_EQ(naming.vendorId, QvUSB_VENDOR_ID);
    const QvTempFolder sysfs;
    // The two cards share the product id 5050 and differ in the vendor id, so that alone decides
    // which one gets the product's name.
    for (const auto& [card, vendor] : {std::pair{1, "3f2a\n"}, std::pair{2, "046d\n"}}) {
        const std::string device = sysfs / ("devices/usb1/1-" + std::to_string(card));
        std::filesystem::create_directories(device + "/1-1:1.0");
        std::filesystem::create_directories(sysfs / ("class/sound/card" + std::to_string(card)));
        // The card's device link leads to the USB interface directory, while idVendor and
        // idProduct lie one level up. For card 1 these are devices/usb1/1-1/1-1:1.0 and
        // devices/usb1/1-1.
        std::filesystem::create_directory_symlink(device + "/1-1:1.0",
                                                  sysfs / ("class/sound/card" + std::to_string(card) + "/device"));
        ASSERT_TRUE(QvWriteTestFile(device + "/idVendor", vendor));
        ASSERT_TRUE(QvWriteTestFile(device + "/idProduct", "5050\n"));
    }
    const QvStringEx wanted = QvSystemUtils::GetAudioMIDIUSBName(0x5050, eQv_DEVNAME_MIDI);
    const struct {
        int card;
        Lines portNames;             // as composed for ports 1 and 2
        std::vector<bool> maker;     // what IsQvUSBDevice says
        std::vector<bool> searched;  // whether the search by the product's MIDI name finds it
    } cases[] = {
        {1, {"Test Amp", "Test Amp:Amp USB MIDI 2"}, {true, false}, {true, true}},
        {2, {"Amp USB:Amp USB MIDI 1", "Amp USB:Amp USB MIDI 2"}, {false, false}, {false, false}},  // another maker's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        NamedCardPlatform platform(
            QvAlsaNaming(sysfs.Path(), naming).Name("Amp USB", c.card, {"Amp USB MIDI 1", "Amp USB MIDI 2"}));
        for (QvMidiRef endpoint = 1; endpoint <= 2; ++endpoint) {
            const QvStringEx name = QvMIDISys_CoreMIDI::GetEndpointName(platform, endpoint);
            EXPECT_EQ(std::string(static_cast<const char*>(name)), c.portNames[endpoint - 1]);
            // On the maker's card the exact match accepts only port 1, whose endpoint name came
            // out the same as the device name. Port 2 lists as "Test Amp:Amp USB MIDI 2", which
            // only the substring search below finds.
            EXPECT_EQ(PzMIDIUtils::IsQvUSBDevice(name), c.maker[endpoint - 1]);
            EXPECT_EQ(name.Find(wanted) >= 0, c.searched[endpoint - 1]);
        }
    }
    EXPECT_EQ(PzMIDI::Terminate(), kQvOK);
    QvSystemUtils::SetDeviceNameProvider(nullptr);
}

// A platform whose SysEx sends answer as it is told: a full output is the
// port's busy status, which the link retries; a refusal is a failed send.
class AnsweringPlatform : public QvMidiNoSystem {
public:
    // The references are fixed and not zero; with a client of 0 the port would fail to open.
    QvMidiResult ClientCreate(const std::string&, QvMidiRef& client) override
    {
        client = 1;
        return kQvMidiOK;
    }
    QvMidiResult ClientDispose(QvMidiRef) override { return kQvMidiOK; }
    QvMidiRef GetDestination(std::uint32_t) override { return 2; }
    QvMidiResult OutputPortCreate(QvMidiRef, const std::string&, QvMidiRef& port) override
    {
        port = 3;
        return kQvMidiOK;
    }
    QvMidiResult PortDispose(QvMidiRef) override { return kQvMidiOK; }
    // Only counts the call and returns the chosen status. The request is not ended here, so the
    // returned status is all the port has to go on.
    QvMidiResult SendSysEx(QvMidiSysExRequest*) override
    {
        ++sends;
        return answer;
    }

    QvMidiResult answer = kQvMidiOK;
    int sends = 0;
};

TEST(PlatformOutPortTest, APlatformThatCannotStartASysExLeavesThePortFree)
{
    AnsweringPlatform platform;
    std::shared_ptr<QvMIDISys_CoreMIDI> system = QvMIDISys_CoreMIDI::Create(platform);
    QvMIDIOutPortCoreMIDI out(system, platform, 0);
    ASSERT_EQ(out.Open(), kQvOK);
    const Bytes sysEx = {0xF0, 0x01, 0xF7};
    for (const auto& [answer, result] :
         {std::pair{kQvMidiStatusBusy, kQvMIDIBusy}, std::pair{kQvMidiErrSendFailed, kQvMIDIErrSendFailed},
          std::pair{kQvMidiErrInvalidRef, kQvMIDIErrSendFailed}}) {
        SCOPED_TRACE(answer);
        platform.answer = answer;
        const int before = platform.sends;
        EXPECT_EQ(out.SendSysEx(sysEx.data(), u32(sysEx.size())), result);
        EXPECT_EQ(out.SendSysEx(sysEx.data(), u32(sysEx.size())), result) << "nothing stays in flight";
        // The count is what proves the port free. For the busy status, a port still in flight and
        // the platform's own answer both give kQvMIDIBusy, so the results alone could not tell
        // them apart.
        EXPECT_EQ(platform.sends, before + 2);
    }
}

// A maker's USB device that is not plugged: the system reports no MIDI
// device, so nothing is listed or found until it is plugged in.
const char kUnpluggedScenario[] = R"(<quorvel-sim>
<device id="amp" present="false">
  <usb product="0x5050" location="0x14100000" name="Amp"/>
  <midi model="loopback">
    <platform-port device="Test Amp" source="Test Amp" destination="Test Amp"/>
  </midi>
</device>
</quorvel-sim>
)";

class UnpluggedSystemTest : public PlatformSystemTest {
protected:
    UnpluggedSystemTest() : PlatformSystemTest(kUnpluggedScenario) {}
};

// The same system object sees the device as soon as it is plugged, so the lists and lookups must
// not hold on to the earlier empty answers.
TEST_F(UnpluggedSystemTest, ListsAndFindsNothingUntilADeviceIsPlugged)
{
    EXPECT_EQ(InNames(), Lines{});
    EXPECT_EQ(OutNames(), Lines{});
    EXPECT_EQ(system->AcquireMIDIInPort("Test Amp"), nullptr);
    EXPECT_EQ(system->AcquireMIDIOutPort("Test Amp"), nullptr);

    ASSERT_TRUE(sim.World().Plug("amp"));
    EXPECT_EQ(InNames(), Lines{"Test Amp"});
    EXPECT_EQ(OutNames(), Lines{"Test Amp"});
    IQvMIDIOutPort* out = system->AcquireMIDIOutPort("Test Amp");
    EXPECT_NE(out, nullptr);
    system->ReleaseMIDIOutPort(out);
}

// --- In port ---------------------------------------------------------------------

QvMidiPlatformPacket Packet(const Bytes& bytes)
{
    QvMidiPlatformPacket packet;
    // The copy below does not check bounds, so the bytes must fit in the packet's data array as
    // well as in a 16-bit length.
    packet.length = u16(bytes.size());
    std::copy(bytes.begin(), bytes.end(), packet.data);
    return packet;
}

// The interface's cable: what its out port sends comes back on its in port.
class CableTest : public PlatformSystemTest {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp leaves only that function, so the system is checked
        // again here before it is used.
        PlatformSystemTest::SetUp();
        ASSERT_NE(system, nullptr);
        in = system->AcquireMIDIInPort("Interface:Interface Out");
        out = system->AcquireMIDIOutPort("Interface:Interface In");
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->Open(), kQvOK);
    }
    void TearDown() override
    {
        // SetUp may have stopped before there was a system. The in port is released here, before
        // the log it delivers to is destroyed.
        if (system) {
            system->ReleaseMIDIInPort(in);
            system->ReleaseMIDIOutPort(out);
        }
        PlatformSystemTest::TearDown();
    }

    // Hands the in port a packet as the platform would: on the world's server
    // thread, which delivers everything the cable carries; returns once done.
    void Feed(const Bytes& bytes)
    {
        // The flag is shared and the packet copied because the posted task may run after the wait
        // has timed out and this function has returned.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto* port = static_cast<QvMIDIInPortCoreMIDI*>(in);
        ASSERT_TRUE(sim.World().Server().Post([port, packet = Packet(bytes), done] {
            port->ParseIncomingPacket(&packet);
            *done = true;
        }));
        ASSERT_TRUE(QvWaitUntil([&] { return done->load(); }, kMIDITestBoundMs));
    }

    // Sends a marker through the cable and waits for it: everything sent
    // before it has then arrived, or never will.
    Lines LinesUpToMarker()
    {
        // FA goes out as one byte and comes back with two zero data bytes. An old marker still
        // last in the log would end the wait at once, so a test clears the log before it asks
        // again. The in port must be capturing, or the marker is dropped and the wait fails.
        EXPECT_EQ(out->SendEvent({0xFA, 0, 0, 0}), kQvOK);
        EXPECT_TRUE(QvWaitUntil([&] { return !log.Lines().empty() && log.Lines().back() == "event FA 00 00"; },
                                kMIDITestBoundMs));
        return log.Lines();
    }

    QvMIDIReceiverLog log;
    IQvMIDIInPort* in = nullptr;
    IQvMIDIOutPort* out = nullptr;
};

TEST_F(CableTest, DeliversOnlyWhileCapturing)
{
    EXPECT_EQ(in->BeginInputCapture(), kQvMIDIErrNotOpen) << "not open";
    ASSERT_EQ(in->Open(&log), kQvOK);
    EXPECT_TRUE(in->IsOpen());

    Feed({0xF8});
    EXPECT_EQ(log.Lines(), Lines{}) << "open, not capturing";

    QvStopwatch pause;
    ASSERT_EQ(in->BeginInputCapture(), kQvOK);
    EXPECT_GE(pause.ClockMs(), 100u) << "the platform is given time to settle the connection";
    EXPECT_EQ(in->BeginInputCapture(), kQvOK) << "already capturing";
    ASSERT_EQ(out->SendEvent({0x90, 0x3C, 0x40, 0}), kQvOK);
    ASSERT_EQ(out->SendSysEx(Bytes{0xF0, 0x01, 0x02, 0xF7}.data(), 4), kQvOK);
    EXPECT_EQ(LinesUpToMarker(), (Lines{"event 90 3C 40", "sysex F0 01 02 F7", "event FA 00 00"}));
    for (IQvMIDIInPort* port : log.Ports())
        EXPECT_EQ(port, in);

    log.Clear();
    ASSERT_EQ(in->StopInputCapture(), kQvOK);
    EXPECT_EQ(in->StopInputCapture(), kQvOK) << "not capturing";
    // Fed straight to the port: a message sent through the cable now could
    // still be on its way when capture begins again below.
    Feed({0x80, 0x3C, 0x00});
    Feed({0xF8});
    ASSERT_EQ(in->BeginInputCapture(), kQvOK);
    EXPECT_EQ(LinesUpToMarker(), Lines{"event FA 00 00"}) << "nothing that came while stopped is delivered";
}

TEST_F(CableTest, CloseStopsCaptureAndABrokenSysExDoesNotSurviveIt)
{
    ASSERT_EQ(in->Open(&log), kQvOK);
    ASSERT_EQ(in->BeginInputCapture(), kQvOK);
    // The unfinished SysEx is passed on at once and not kept until its F7, so the log already has
    // a line.
    Feed({0xF0, 0x01});
    EXPECT_EQ(log.Lines(), Lines{"sysex F0 01"});

    ASSERT_EQ(in->Close(), kQvOK);
    EXPECT_FALSE(in->IsOpen());
    EXPECT_EQ(in->Close(), kQvOK) << "closed twice";
    Feed({0xF8});
    EXPECT_EQ(in->BeginInputCapture(), kQvMIDIErrNotOpen);
    EXPECT_EQ(in->StopInputCapture(), kQvOK);

    log.Clear();
    ASSERT_EQ(in->Open(&log), kQvOK);
    ASSERT_EQ(in->BeginInputCapture(), kQvOK);
    // If the parser still remembered the SysEx from before the close, these bytes would be
    // delivered as its end. Outside a message they are dropped, and only the marker is logged.
    Feed({0x02, 0xF7});
    EXPECT_EQ(LinesUpToMarker(), Lines{"event FA 00 00"}) << "the parser starts afresh with each capture";
}

// The second Open must end the first capture as well. The marker sent afterwards reaches the new
// receiver, and the first one stays empty.
TEST_F(CableTest, OpeningAgainClosesFirstAndKeepsTheNewReceiver)
{
    QvMIDIReceiverLog first;
    ASSERT_EQ(in->Open(&first), kQvOK);
    ASSERT_EQ(in->BeginInputCapture(), kQvOK);
    ASSERT_EQ(in->Open(&log), kQvOK);
    ASSERT_EQ(in->BeginInputCapture(), kQvOK) << "the reopened port does not capture until asked";
    EXPECT_EQ(LinesUpToMarker(), Lines{"event FA 00 00"});
    EXPECT_EQ(first.Lines(), Lines{});
}

TEST(PlatformPortsWithoutClientTest, FailToOpen)
{
    QvMidiNoSystem none;
    std::shared_ptr<QvMIDISys_CoreMIDI> system = QvMIDISys_CoreMIDI::Create(none);
    // The stub gives no client, so Client() stays 0 and neither port can open. The endpoint has no
    // name either, and an empty string comes back.
    ASSERT_EQ(system->Client(), 0u);
    QvMIDIReceiverLog log;
    QvMIDIInPortCoreMIDI in(system, none, 0);
    QvMIDIOutPortCoreMIDI out(system, none, 0);
    EXPECT_EQ(in.Open(&log), kQvMIDIErrOpenFailed);
    EXPECT_EQ(out.Open(), kQvMIDIErrOpenFailed);
    EXPECT_FALSE(in.IsOpen());
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(in.BeginInputCapture(), kQvMIDIErrNotOpen);
    EXPECT_EQ(std::string(in.GetName()), "");
}

// --- Out port ----------------------------------------------------------------------

struct EventCase {
    _QvMIDIEvent event;
    QvResult result;
    const char* sent;  // what the device received; null: nothing
};

// The status byte alone sets the length. 8x, 9x, Ax, Bx, Ex and F2 send three bytes, Cx, Dx, F1
// and F3 two, and F8, FA, FB, FC, FE and FF one. The 77 is filler that must not go out: C5 05 77
// is received as C5 05. A refused status, such as F0, 7F or 00, sends nothing at all.
TEST_F(CableTest, SendsAShortMessageOfTheLengthItsStatusGives)
{
    const EventCase cases[] = {
        {{0x90, 0x3C, 0x40, 0}, kQvOK, "90 3C 40"},
        {{0x85, 0x3C, 0x00, 0}, kQvOK, "85 3C 00"},
        {{0xA0, 0x01, 0x02, 0}, kQvOK, "A0 01 02"},
        {{0xBF, 0x07, 0x64, 0}, kQvOK, "BF 07 64"},
        {{0xE3, 0x00, 0x40, 0}, kQvOK, "E3 00 40"},
        {{0xF2, 0x01, 0x02, 0}, kQvOK, "F2 01 02"},
        {{0xC5, 0x05, 0x77, 0}, kQvOK, "C5 05"},
        {{0xD0, 0x33, 0x77, 0}, kQvOK, "D0 33"},
        {{0xF1, 0x01, 0x77, 0}, kQvOK, "F1 01"},
        {{0xF3, 0x02, 0x77, 0}, kQvOK, "F3 02"},
        {{0xF8, 0x01, 0x02, 0}, kQvOK, "F8"},
        {{0xFA, 0, 0, 0}, kQvOK, "FA"},
        {{0xFB, 0, 0, 0}, kQvOK, "FB"},
        {{0xFC, 0, 0, 0}, kQvOK, "FC"},
        {{0xFE, 0, 0, 0}, kQvOK, "FE"},
        {{0xFF, 0, 0, 0}, kQvOK, "FF"},
        {{0xF6, 0, 0, 0}, kQvMIDIErrInvalidParameter, nullptr},
        {{0x7F, 0x01, 0x02, 0}, kQvMIDIErrInvalidParameter, nullptr},
        {{0x00, 0, 0, 0}, kQvMIDIErrInvalidParameter, nullptr},
        {{0xF0, 0x01, 0, 0}, kQvMIDIErrInvalidParameter, nullptr},
        {{0xF4, 0, 0, 0}, kQvMIDIErrInvalidParameter, nullptr},
        {{0xF5, 0, 0, 0}, kQvMIDIErrInvalidParameter, nullptr},
        {{0xF7, 0, 0, 0}, kQvMIDIErrInvalidParameter, nullptr},
        {{0xF9, 0, 0, 0}, kQvMIDIErrInvalidParameter, nullptr},
        {{0xFD, 0, 0, 0}, kQvMIDIErrInvalidParameter, nullptr},
    };
    for (const EventCase& c : cases) {
        // The log grows over the whole test, so its length before the send marks where this case's
        // lines begin. It is read right after the call without waiting, so the message must be
        // logged by the time SendEvent returns.
        const size_t start = sim.World().HostLog().size();
        EXPECT_EQ(out->SendEvent(c.event), c.result) << std::hex << int(c.event.status);
        const Lines expected = c.sent != nullptr ? Lines{std::string("to interface: ") + c.sent} : Lines{};
        EXPECT_EQ(HostLogSince(start), expected) << std::hex << int(c.event.status);
    }
}

TEST_F(CableTest, RefusesToSendWhileClosedOrWithoutADestination)
{
    ASSERT_EQ(out->Close(), kQvOK);
    EXPECT_FALSE(out->IsOpen());
    EXPECT_EQ(out->Close(), kQvOK) << "closed twice";
    EXPECT_EQ(out->SendEvent({0x90, 0x3C, 0x40, 0}), kQvMIDIErrSendFailed);

    // There is no destination at index 99. Opening the port works all the same, and the missing
    // destination shows only when something is sent.
    QvMIDIOutPortCoreMIDI nowhere(system, platform, 99);
    ASSERT_EQ(nowhere.Open(), kQvOK);
    const Bytes message = {0xF0, 0x01, 0xF7};
    EXPECT_EQ(nowhere.SendSysEx(message.data(), u32(message.size())), kQvMIDIErrSendFailed);
    EXPECT_EQ(nowhere.SendSysEx(message.data(), u32(message.size())), kQvMIDIErrSendFailed)
        << "a refused send leaves nothing in flight";
    EXPECT_EQ(nowhere.SendSysEx(nullptr, 3), kQvMIDIErrInvalidParameter);
}

TEST_F(CableTest, ATransferThatNeverEndsTimesOutAndKeepsThePortBusy)
{
    // With this fault the send gives up after kSysExWaitMs, but the platform still has the
    // transfer, so the port has to go on refusing further SysEx.
    ASSERT_TRUE(sim.World().SetFault("interface", kSimFaultSysExNeverCompletes, 0));
    const Bytes message = {0xF0, 0x01, 0xF7};
    QvStopwatch watch;
    EXPECT_EQ(out->SendSysEx(message.data(), u32(message.size())), kQvMIDIErrTimeout);
    EXPECT_GE(watch.ClockMs(), QvMIDIOutPortCoreMIDI::kSysExWaitMs);
    EXPECT_EQ(out->SendSysEx(message.data(), u32(message.size())), kQvMIDIBusy);
    EXPECT_EQ(out->SendSysEx(message.data(), u32(message.size())), kQvMIDIBusy);
    EXPECT_EQ(out->SendEvent({0xF8, 0, 0, 0}), kQvOK) << "short messages still go";
    // The port goes with its transfer still in the platform's hands (TearDown).
}

TEST_F(CableTest, ASecondSysExWhileOneIsInFlightFindsThePortBusy)
{
    // From here the platform keeps each SysEx it is given until ReleaseHeld, so SendSysEx blocks
    // until then or until its timeout.
    platform.Hold(true);
    const Bytes first = {0xF0, 0x01, 0xF7};
    const Bytes second = {0xF0, 0x02, 0xF7};
    // Starts as a failure, so a sender that did not run can't pass for a successful send.
    QvResult firstResult = kQvErrFailure;
    {
        QvBoundedThread sender([&] { firstResult = out->SendSysEx(first.data(), u32(first.size())); });
        // The second send is made only once the platform has the first; earlier, the two could
        // race and the second might be the one that goes out.
        ASSERT_TRUE(QvWaitUntil([&] { return platform.HeldCount() == 1; }, kMIDITestBoundMs));
        EXPECT_EQ(out->SendSysEx(second.data(), u32(second.size())), kQvMIDIBusy);
        // The sender is still blocked in its call, so the transfer has to be released inside this
        // block, before firstResult is read below it.
        platform.ReleaseHeld();
    }
    EXPECT_EQ(firstResult, kQvOK);
    const Lines host = sim.World().HostLog();
    EXPECT_EQ(std::count(host.begin(), host.end(), "to interface: F0 02 F7"), 0) << "a busy answer sends nothing";

    platform.Hold(false);
    EXPECT_EQ(out->SendSysEx(second.data(), u32(second.size())), kQvOK);
    EXPECT_EQ(platform.ReadAtEnd(), (Lines{"F0 01 F7", "F0 02 F7"}));
}

TEST_F(CableTest, TheCallerMayFreeItsBytesOnceSendSysExReturned)
{
    platform.Hold(true);
    const Bytes message = {
        0xF0, QvMIDI_MANUFACTURER_ID[0], QvMIDI_MANUFACTURER_ID[1], QvMIDI_MANUFACTURER_ID[2], 0x01, 0x02, 0x03, 0xF7};
    // The bytes are a separate heap copy, overwritten with EE and freed while the platform still
    // holds the transfer. Had the port passed on the caller's pointer, the platform would not find
    // the original message at the end.
    auto* callers = new u8[message.size()];
    std::copy(message.begin(), message.end(), callers);
    QvStopwatch watch;
    EXPECT_EQ(out->SendSysEx(callers, u32(message.size())), kQvMIDIErrTimeout);
    EXPECT_GE(watch.ClockMs(), QvMIDIOutPortCoreMIDI::kSysExWaitMs);
    std::fill(callers, callers + message.size(), u8(0xEE));
    delete[] callers;
    EXPECT_EQ(out->SendSysEx(message.data(), u32(message.size())), kQvMIDIBusy) << "until the platform ends it";

    platform.ReleaseHeld();  // the platform reads the bytes as it ends the transfer
    EXPECT_EQ(platform.ReadAtEnd(), Lines{HexBytes(message)});
    // Holding must be off before the next send, which would otherwise be kept too and time out.
    platform.Hold(false);
    EXPECT_EQ(out->SendSysEx(message.data(), u32(message.size())), kQvOK) << "the ended transfer freed the port";
}

TEST_F(CableTest, APortThatGoesMidTransferLeavesItsBytesToThePlatform)
{
    platform.Hold(true);
    const Bytes message = {0xF0, 0x05, 0x06, 0xF7};
    EXPECT_EQ(out->SendSysEx(message.data(), u32(message.size())), kQvMIDIErrTimeout);
    // This sets out to null, so TearDown has no out port left to release. The transfer's bytes
    // must outlive the port, because the platform reads them only when ReleaseHeld ends the
    // transfer below.
    system->ReleaseMIDIOutPort(out);

    platform.ReleaseHeld();
    EXPECT_EQ(platform.ReadAtEnd(), Lines{HexBytes(message)});
}

}  // namespace
