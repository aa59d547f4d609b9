/*
 * Runs the device link against simulated devices, from a scenario text through named ports to the
 * records it keeps. A test builds the scenario, starts the world, attaches and opens the ports by
 * name and then detects devices or sends messages; that order matters, since names can be found
 * only in a started world. Results are compared as text: the records found and the messages the
 * devices received, in order. Later tests put the device model into another process and mix
 * real-time bytes into long replies. Callbacks run on another thread than the test, so their
 * collectors lock a mutex and the tests poll them.
 */
#include "QvMIDIDeviceIO.h"

#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvMIDISysCoreMIDI.h"
#include "QvWaitUntil.h"
#include "SimBridgeModel.h"
#include "support/QvMIDILinkBytes.h"
#include "support/QvMIDIWorldLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Spelled the way SentToDevices spells a message, because the lists are compared as text. The
// bytes are the standard identity request, with 7F addressing every device.
std::string Inquiry(const std::string& device)
{
    return "to " + device + ": F0 7E 7F 06 01 F7";
}

// A family 3 message carrying one value byte. The tests use commands 0F and 10, with 1 to switch
// on and 0 to switch off.
std::string Link(const std::string& device, u8 command, u8 value)
{
    return "to " + device + ": " + HexBytes(MakerMessage({0x03, command, value}));
}

// The port argument is the XML element that ties the device to a port, or the placeholder that
// ScenarioOf fills in. What extra holds lands after the midi element but inside the device, which
// is where a fault belongs. A version such as "1.00b" comes back in the record as 01000062.
std::string Identity(const std::string& id, const char* deviceId, const char* version, const std::string& port,
                     const std::string& extra = "")
{
    return "<device id=\"" + id + "\"><midi device-id=\"" + deviceId + "\" version=\"" + version + "\">" + port +
           "</midi>" + extra + "</device>\n";
}

// The guitar is no device of its own here but hangs on the amplifier, so messages meant for it are
// also logged as sent to "amp". Its version 1.05 shows up in the second record as 01050000.
std::string AmpWithGuitar(const char* version)
{
    return std::string("<device id=\"amp\"><midi model=\"amp-with-guitar\" device-id=\"0x30008\" version=\"") +
           version + "\" guitar-id=\"0x70004\" guitar-version=\"1.05\">" + PlatformPort() + "</midi></device>\n";
}

struct WorldDetectCase {
    const char* name;
    std::string devices;  // the scenario's devices; kUSBPort stands for the maker's USB test port
    bool makersUSBPort;   // the devices answer on that port, not on "Interface"
    QvResult expected;
    // Kind, id, version and mode of each record, in the order in which the link found them.
    Lines records;
    // The whole conversation in order, so one inquiry too many or too few fails the row even if
    // the records are right.
    Lines sent;
};

std::ostream& operator<<(std::ostream& out, const WorldDetectCase& c)
{
    return out << c.name;
}

// Leaves one inquiry unanswered, so only a link that asks again gets a record.
const char kSilentOnce[] = "<fault kind=\"silent\" value=\"1\"/>";
const char kUSBPort[] = "<usb-port/>";

// The scenario of a case: the maker's USB test port named as the name
// provider names it, which is set only when the tests run.
std::string ScenarioOf(const WorldDetectCase& c)
{
    // Works on a copy, as the case is shared and const. Only the first placeholder is replaced, so
    // a case can have one device on the USB port; a case without it passes through unchanged.
    // Source and destination get the same name, which lets the test attach both directions by that
    // name.
    std::string devices = c.devices;
    const size_t at = devices.find(kUSBPort);
    if (at != std::string::npos) {
        const std::string name = TestQvUSBPortName();
        devices.replace(at, std::string(kUSBPort).size(),
                        "<platform-port device=\"" + name + "\" source=\"" + name + "\" destination=\"" + name +
                            "\"/>");
    }
    return Scenario(devices);
}

// The rows fix when the link asks further. An amplifier at 2.10 gets 0F and 10 switched on, a
// second inquiry that reaches the guitar, and both switched off in reverse order; at 2.03 nothing
// follows the first inquiry. A guitar found alone gets 10 and 0F switched off and is asked again,
// yet stays one record. After silence the maker's USB port is asked a second time, another port is
// not and the detection times out.
std::vector<WorldDetectCase> DetectCases()
{
    const std::string usb = kUSBPort;
    return {
        {"OneDevice",
         Identity("amp", "0x30005", "2.03", PlatformPort()),
         false,
         kQvOK,
         {"10C/30005 02030000 0"},
         {Inquiry("amp")}},
        {"TwoDevicesOnOnePair",
         Identity("amp", "0x30005", "2.03", PlatformPort()) + Identity("amp2", "0x30006", "1.00b", PlatformPort()),
         false,
         kQvOK,
         {"10C/30005 02030000 0", "10C/30006 01000062 0"},
         {Inquiry("amp"), Inquiry("amp2")}},
        {"Silence",
         Identity("amp", "0x30005", "2.03", PlatformPort(), "<fault kind=\"silent\"/>"),
         false,
         kQvMIDIErrTimeout,
         {},
         {Inquiry("amp")}},
        {"MakersUSBPortAsksAgain",
         Identity("unit", "0x80001", "1.10", usb, kSilentOnce),
         true,
         kQvOK,
         {"10C/80001 01100000 0"},
         {Inquiry("unit"), Inquiry("unit")}},
        {"ForeignPortAsksOnce",
         Identity("unit", "0x80001", "1.10", PlatformPort(), kSilentOnce),
         false,
         kQvMIDIErrTimeout,
         {},
         {Inquiry("unit")}},
        {"AmplifierWithLinkLeadsToItsGuitar",
         AmpWithGuitar("2.10"),
         false,
         kQvOK,
         {"10C/30008 02100000 0", "10C/70004 01050000 0"},
         {Inquiry("amp"), Link("amp", 0x0F, 1), Link("amp", 0x10, 1), Inquiry("amp"), Link("amp", 0x10, 0),
          Link("amp", 0x0F, 0)}},
        {"AmplifierAt203HasNoGuitarProbe",
         AmpWithGuitar("2.03"),
         false,
         kQvOK,
         {"10C/30008 02030000 0"},
         {Inquiry("amp")}},
        {"GuitarAloneLeadsToTheAmplifierProbe",
         Identity("guitar", "0x70001", "1.02b", PlatformPort()),
         false,
         kQvOK,
         {"10C/70001 01020062 0"},
         {Inquiry("guitar"), Link("guitar", 0x10, 0), Link("guitar", 0x0F, 0), Inquiry("guitar")}},
    };
}

class WorldDetectTable : public ::testing::TestWithParam<WorldDetectCase> {
protected:
    QvScopedTimeScale timeScale{kQvMIDIReplyTimeScale};
    // A fixture member, so it is destroyed only after the world and the link that the test body
    // creates.
    MIDIUnitUser unit;
};

TEST_P(WorldDetectTable, FindsTheDevicesBehindThePorts)
{
    const WorldDetectCase& c = GetParam();
    QvSimTestWorld sim(ScenarioOf(c));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // Declared after sim and so destroyed before it, while the platform its ports belong to still
    // exists.
    QvMIDIDeviceIO link(kQvMIDISysExRingSize);
    const QvStringEx usbName = TestQvUSBPortName().c_str();
    // Both directions must name the port the devices were put on; on the other one nobody would
    // answer.
    const QvStringEx out = c.makersUSBPort ? usbName : OutPortName();
    const QvStringEx in = c.makersUSBPort ? usbName : InPortName();
    ASSERT_EQ(link.AttachSysIOPorts(&out, &in), kQvOK);
    ASSERT_EQ(link.OpenIOPorts(), kQvOK);
    EXPECT_EQ(link.DetectConnectedDevices(1000), c.expected);
    EXPECT_EQ(DetectedRecords(link), c.records);
    EXPECT_EQ(SentToDevices(sim.World()), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorldDetectTable, ::testing::ValuesIn(DetectCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class WorldLinkTest : public ::testing::Test {
protected:
    QvScopedTimeScale timeScale{kQvMIDIReplyTimeScale};
    MIDIUnitUser unit;
};

TEST_F(WorldLinkTest, OpeningFollowsUpTheSelectedAmplifierOrGuitar)
{
    QvSimTestWorld sim(Scenario(AmpWithGuitar("2.10")));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    QvMIDIDeviceIO link(kQvMIDISysExRingSize);
    const QvStringEx out = OutPortName();
    const QvStringEx in = InPortName();
    ASSERT_EQ(link.AttachSysIOPorts(&out, &in), kQvOK);
    ASSERT_EQ(link.OpenIOPorts(), kQvOK);
    ASSERT_EQ(link.DetectConnectedDevices(1000), kQvOK);
    ASSERT_EQ(link.GetNumDetectedDevices(), 2u);
    // Detection sends link commands of its own, so the comparison at the end starts behind them.
    const size_t afterDetection = SentToDevices(sim.World()).size();

    // Index 1 is the guitar, the second record of the detection, and index 0 the amplifier.
    link.SetCurSelectedDevice(1);
    ASSERT_EQ(link.OpenIOPorts(), kQvOK);
    EXPECT_EQ(link.ReDetectCurConnectedDevice(1000), kQvOK) << "the guitar answers through the link";
    link.SetCurSelectedDevice(0);
    ASSERT_EQ(link.OpenIOPorts(), kQvOK);
    const Lines sent = SentToDevices(sim.World());
    // Two link commands while the guitar is selected, the inquiry of the new detection, then a
    // single 0F with 0 once the amplifier is selected again.
    EXPECT_EQ(Lines(sent.begin() + long(afterDetection), sent.end()),
              (Lines{Link("amp", 0x0F, 1), Link("amp", 0x10, 1), Inquiry("amp"), Link("amp", 0x0F, 0)}));
}

// Application events as lines, from the MIDI thread.
struct AppEvents {
    // A static member, so the object arrives through context. The floats and strings are left out
    // of the line, and the text is built before the lock is taken to keep the locked part short.
    // Event 1 with all arguments zero reads "app 1 0 0 0 0".
    static bool Record(void* context, QvMIDIDeviceIO::eAPPEVENT event, i32 a1, i32 a2, i32 a3, float, float, float,
                       void*, QvStringEx*, QvStringEx*, QvStringEx*, bool flag)
    {
        auto* self = static_cast<AppEvents*>(context);
        char text[64];
        std::snprintf(text, sizeof text, "app %u %X %X %X %d", u32(event), u32(a1), u32(a2), u32(a3), flag ? 1 : 0);
        std::lock_guard<std::mutex> hold(self->mutex);
        self->lines.push_back(text);
        return true;
    }
    // Polled by the test thread while Record may be adding lines, hence the lock.
    bool Has(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::mutex mutex;
    Lines lines;
};

TEST_F(WorldLinkTest, OversizedSysExOverflowsAndTheLinkGoesOn)
{
    QvSimTestWorld sim(Scenario(Identity("amp", "0x30005", "2.03", PlatformPort())));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    QvMIDIDeviceIO link(kQvMIDISysExRingSize);
    AppEvents events;
    link.RegisterAppEventCallback(AppEvents::Record, &events);
    const QvStringEx out = OutPortName();
    const QvStringEx in = InPortName();
    ASSERT_EQ(link.AttachSysIOPorts(&out, &in), kQvOK);
    ASSERT_EQ(link.OpenIOPorts(), kQvOK);

    // 204800 data bytes in one message, which the test expects to be more than the ring can take.
    ASSERT_TRUE(sim.World().InjectOutput("amp", MakerMessage(QvBytes(200 * 1024, 0x11))));
    EXPECT_TRUE(QvWaitUntil([&] { return events.Has("app 1 0 0 0 0"); }));
    // A reply that still decodes shows that the overflow did not leave the receiving side stuck in
    // the broken message.
    EXPECT_EQ(link.DetectConnectedDevices(1000), kQvOK);
    EXPECT_EQ(DetectedRecords(link), (Lines{"10C/30005 02030000 0"}));
    // events is declared after link and so destroyed first; a callback left registered could reach
    // a dead object.
    link.UnRegisterAppEventCallback(AppEvents::Record);
}

TEST_F(WorldLinkTest, PortsItAcquiredKeepTheSystemUntilTheLinkGoes)
{
    QvSimTestWorld sim(Scenario(Identity("amp", "0x30005", "2.03", PlatformPort())));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // Kept as a number because the system is gone when it is compared. A pointer would prove
    // little, as a new object may get the old address.
    QvMidiRef firstClient = 0;
    {
        QvMIDIDeviceIO link(kQvMIDISysExRingSize);
        const QvStringEx out = OutPortName();
        const QvStringEx in = InPortName();
        ASSERT_EQ(link.AttachSysIOPorts(&out, &in), kQvOK);
        ASSERT_NE(link.GetOutputPort(), nullptr);
        ASSERT_NE(link.GetInputPort(), nullptr);
        ASSERT_EQ(link.OpenIOPorts(), kQvOK) << "nobody else holds the system the ports came from";
        EXPECT_EQ(link.DetectConnectedDevices(1000), kQvOK);
        EXPECT_EQ(DetectedRecords(link), (Lines{"10C/30005 02030000 0"}));

        // Shares the system the link's ports came from, just to read its client. It is given back
        // inside the block, so that this reference can't keep the system alive once the link has
        // gone.
        IQvMIDISys* held = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
        ASSERT_NE(held, nullptr);
        // The cast to a reference throws if the slot holds another kind of system, instead of
        // reading a wrong object.
        firstClient = dynamic_cast<QvMIDISys_CoreMIDI&>(*held).Client();
        PzMIDI::ReleaseMIDISystem(held);
        EXPECT_NE(firstClient, 0u);
    }
    // A system made anew has a new client, so an equal number here would mean that the end of the
    // link left the old system standing.
    IQvMIDISys* later = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    ASSERT_NE(later, nullptr);
    EXPECT_NE(dynamic_cast<QvMIDISys_CoreMIDI&>(*later).Client(), firstClient)
        << "the system of the link's ports outlived the link";
    PzMIDI::ReleaseMIDISystem(later);
}

TEST_F(WorldLinkTest, NamesNotFoundLeaveThePortsNull)
{
    QvSimTestWorld sim(Scenario(Identity("amp", "0x30005", "2.03", PlatformPort())));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    QvMIDIDeviceIO link(kQvMIDISysExRingSize);
    const QvStringEx missing = "Nowhere";
    const QvStringEx in = InPortName();
    // A name that isn't found is no error for the attach: that port stays null, the other one is
    // still acquired, and only opening reports the gap.
    ASSERT_EQ(link.AttachSysIOPorts(&missing, &in), kQvOK);
    EXPECT_EQ(link.GetOutputPort(), nullptr);
    EXPECT_NE(link.GetInputPort(), nullptr);
    EXPECT_EQ(link.OpenIOPorts(), kQvMIDIErrPortNotFound);
    // Null names are accepted and drop the ports attached before.
    ASSERT_EQ(link.AttachSysIOPorts(nullptr, nullptr), kQvOK);
    EXPECT_EQ(link.GetInputPort(), nullptr);
}

// --- A device model outside the process -------------------------------------------

// Real-time bound on Python's start.
constexpr int kPeerStartRealMs = 20000;

struct BridgeCase {
    const char* name;
    const char* deviceId;
    const char* version;
};

std::ostream& operator<<(std::ostream& out, const BridgeCase& c)
{
    return out << c.name;
}

class BridgeTable : public ::testing::TestWithParam<BridgeCase> {
protected:
    // Plain copies of what a detection gave, so they outlive the link and the world they came
    // from.
    struct Detection {
        QvResult result = kQvOK;
        Lines records;
        Lines sent;
    };

    // Makes a new link for each call, so no record carries over from one world to the next. The
    // checks are EXPECT because an ASSERT returns without a value, which a function with a result
    // can't do.
    static Detection Detect(QvSimTestWorld& sim)
    {
        Detection detection;
        QvMIDIDeviceIO link(kQvMIDISysExRingSize);
        const QvStringEx out = OutPortName();
        const QvStringEx in = InPortName();
        EXPECT_EQ(link.AttachSysIOPorts(&out, &in), kQvOK);
        EXPECT_EQ(link.OpenIOPorts(), kQvOK);
        detection.result = link.DetectConnectedDevices(1000);
        detection.records = DetectedRecords(link);
        detection.sent = SentToDevices(sim.World());
        return detection;
    }

    // Counts whole lines that are equal to the given text, not lines that contain it.
    static size_t LogCount(QvSimTestWorld& sim, const std::string& line)
    {
        const Lines log = sim.World().HostLog();
        return size_t(std::count(log.begin(), log.end(), line));
    }

    QvScopedTimeScale timeScale{kQvMIDIReplyTimeScale};
    MIDIUnitUser unit;
};

TEST_P(BridgeTable, OutsideModelIsDetectedLikeTheInProcessOne)
{
    const BridgeCase& c = GetParam();
    // The in-process model sets the expectation, and its world ends with the block, before the
    // bridged one starts.
    Detection inProcess;
    {
        QvSimTestWorld sim(Scenario(Identity("dev", c.deviceId, c.version, PlatformPort())));
        ASSERT_TRUE(sim.Started()) << sim.Error();
        inProcess = Detect(sim);
    }
    // Without this, two detections that both found nothing would compare as equal.
    ASSERT_FALSE(inProcess.records.empty());

    QvSimTestWorld sim(Scenario("<device id=\"dev\"><midi model=\"bridge\" socket=\"midi-link.sock\">" +
                                PlatformPort() + "</midi></device>\n"));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const SimMidiEntry& midi = *sim.World().Scenario().FindDevice("dev")->midi;
    // The cast holds only because the scenario above names the model "bridge". The path is read
    // from the loaded options, so the peer gets the one the bridge works with and not the bare
    // name in the text.
    const std::string socket = static_cast<const SimBridgeOptions&>(*midi.options).socketPath;
    QvChildProcess peer;
    ASSERT_TRUE(peer.Start(QV_PYTHON,
                           {QV_MIDI_PEER, "--socket", socket, "--device-id", c.deviceId, "--version", c.version}));
    // The peer's "ready" covers only its own side. The bridge's log line is awaited next, because
    // an inquiry sent before the connection stands could go unanswered and look like silence.
    ASSERT_EQ(peer.ReadLine(kPeerStartRealMs), "ready");
    ASSERT_TRUE(QvWaitUntil([&] { return LogCount(sim, "dev: bridge: peer connected") > 0; }));
    const Detection bridged = Detect(sim);
    EXPECT_EQ(bridged.result, inProcess.result);
    EXPECT_EQ(bridged.records, inProcess.records);
    // Both scenarios call the device "dev", so even the lines with its name can be compared as
    // they are.
    EXPECT_EQ(bridged.sent, inProcess.sent);
    // The peer must end with status 0, so a crash after it has answered fails the test too.
    EXPECT_EQ(peer.TerminateAndReap(kPeerStartRealMs), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgeTable,
                         ::testing::Values(BridgeCase{"Amplifier", "0x30005", "2.03"},
                                           BridgeCase{"GuitarAlone", "0x70001", "1.02b"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Real-time bytes inside long replies ---------------------------------------------

struct RealtimeCase {
    // The size of the pieces a reply is sent in: at 7, a reply of 65536 bytes takes more than 9000
    // of them.
    u32 packetSplit;
    // Counts the whole message, F0 and F7 included, as EchoReply does.
    u32 replySize;
};

std::ostream& operator<<(std::ostream& out, const RealtimeCase& c)
{
    return out << "split " << c.packetSplit << ", replies of " << c.replySize;
}

// What the link hands its callbacks: whole SysEx replies and the real-time events.
struct Traffic {
    // Fetches the message from the link's buffer by its packet number. A copy shorter than the
    // announced length is counted but still stored, so the reply count is reached and the test
    // fails on the content and not on a timeout.
    static bool Reply(QvMIDIDeviceIO* io, void* context, u32, u32, u32 packet, u32 length)
    {
        auto* self = static_cast<Traffic*>(context);
        QvBytes message(length);
        const u32 copied = io->SyxBuf_GetPacket(packet, message.data(), length);
        std::lock_guard<std::mutex> hold(self->mutex);
        if (copied != length)
            ++self->shortReads;
        self->replies.push_back(std::move(message));
        return true;
    }
    // F8 is the MIDI timing clock and FE active sensing. Anything else counts as other and must
    // not occur, since the scenario inserts only real-time bytes; reply data mistaken for an event
    // would land there.
    static bool Event(void* context, const _QvMIDIEvent& event)
    {
        auto* self = static_cast<Traffic*>(context);
        std::lock_guard<std::mutex> hold(self->mutex);
        if (event.status == 0xF8)
            ++self->clocks;
        else if (event.status == 0xFE)
            ++self->sensings;
        else
            ++self->others;
        return true;
    }
    size_t Replies()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return replies.size();
    }

    // Guards all the fields below while the callbacks are registered.
    std::mutex mutex;
    std::vector<QvBytes> replies;
    u32 shortReads = 0;
    u32 clocks = 0;
    u32 sensings = 0;
    u32 others = 0;
};

// The echo's reply to request: F0, the request's bytes 1 to 6, data counting
// 00 to 7F, F7.
QvBytes EchoReply(const QvBytes& request, u32 size)
{
    // The request must have at least 7 bytes. For a size of 1024 these 7 are followed by 1016 data
    // bytes and F7; the loop condition leaves room for that last byte.
    QvBytes reply(request.begin(), request.begin() + 7);
    for (u32 i = 0; reply.size() + 1 < size; ++i)
        reply.push_back(u8(i % 0x80));
    reply.push_back(0xF7);
    return reply;
}

class RealtimeTable : public ::testing::TestWithParam<RealtimeCase> {
protected:
    QvScopedTimeScale timeScale{kQvMIDIReplyTimeScale};
    MIDIUnitUser unit;
};

TEST_P(RealtimeTable, RepliesArriveWholeAndEveryRealTimeByteOnce)
{
    const RealtimeCase& c = GetParam();
    QvSimTestWorld sim(Scenario("<device id=\"echo\"><midi model=\"sysex-echo\" reply-size=\"" +
                                std::to_string(c.replySize) + "\" packet-split=\"" + std::to_string(c.packetSplit) +
                                "\">" + PlatformPort() + "</midi><fault kind=\"realtime\" value=\"37\"/></device>\n"));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    QvMIDIDeviceIO link(kQvMIDISysExRingSize);
    Traffic traffic;
    // Takes the replies to all three requests: family 3 with third byte 05 makes key 30005, and
    // their commands 21, 33 and 44 fall under the open id.
    link.RegisterSysExCallback(0x30005, kQvMIDIAnyKey, Traffic::Reply, &traffic);
    link.RegisterMIDIEventCallback(Traffic::Event, &traffic);
    const QvStringEx out = OutPortName();
    const QvStringEx in = InPortName();
    ASSERT_EQ(link.AttachSysIOPorts(&out, &in), kQvOK);
    ASSERT_EQ(link.OpenIOPorts(), kQvOK);

    // The commands differ, and the echo repeats them, so replies that arrive in the wrong order or
    // twice fail the comparison at the end.
    const std::vector<QvBytes> requests = {MakerMessage({0x03, 0x21, 0x05, 0x01}),
                                           MakerMessage({0x03, 0x33, 0x05, 0x02}),
                                           MakerMessage({0x03, 0x44, 0x05, 0x03})};
    // A send retries while the port is busy; with 64 KiB replies in pieces of
    // seven bytes that can last a while under a sanitizer on a busy machine.
    for (const QvBytes& request : requests)
        ASSERT_EQ(link.SendSysexMessage(request.data(), u32(request.size()), 60000), kQvOK);
    ASSERT_TRUE(QvWaitUntil([&] { return traffic.Replies() == requests.size(); }))
        << traffic.Replies() << " replies arrived";

    // Declared outside the lambda so that the failure text can show the last counts.
    size_t clocks = 0;
    size_t sensings = 0;
    ASSERT_TRUE(QvWaitUntil([&] {
        // The world's own record says how many bytes to expect. It is fetched anew on each poll
        // and not just once, so bytes inserted or delivered after the last check are still taken
        // into account.
        const std::vector<SimInsertedByte> inserted = sim.World().InsertedBytes("echo");
        clocks = std::count_if(inserted.begin(), inserted.end(), [](const auto& b) { return b.byte == 0xF8; });
        // Whatever isn't a clock is expected as active sensing.
        sensings = inserted.size() - clocks;
        std::lock_guard<std::mutex> hold(traffic.mutex);
        return traffic.clocks == clocks && traffic.sensings == sensings;
    })) << "clock "
        << traffic.clocks << " of " << clocks << ", active sensing " << traffic.sensings << " of " << sensings;
    // Both callbacks go before traffic does, which is destroyed ahead of link. With them gone, the
    // fields can be read below without the lock.
    link.UnRegisterSysExCallback(Traffic::Reply, kQvMIDIAnyKey, 0);
    link.UnRegisterMIDIEventCallback(Traffic::Event);

    // With nothing inserted, the wait above would be met by zeros, so both kinds must have
    // occurred.
    EXPECT_GT(clocks, 0u);
    EXPECT_GT(sensings, 0u);
    EXPECT_EQ(traffic.others, 0u);
    EXPECT_EQ(traffic.shortReads, 0u);
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_TRUE(traffic.replies[i] == EchoReply(requests[i], c.replySize)) << "reply " << i << " differs";
}

// Pairs small and larger pieces with short and long replies.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealtimeTable,
    ::testing::Values(RealtimeCase{7, 1024}, RealtimeCase{7, 65536}, RealtimeCase{256, 1024}, RealtimeCase{256, 65536}),
    [](const auto& info) {
        // The case has no name field, so its numbers make the test's name, for example
        // Split7Replies1024.
        return "Split" + std::to_string(info.param.packetSplit) + "Replies" + std::to_string(info.param.replySize);
    });

}  // namespace
