/*
 * Checks the bytes that simulated MIDI device models send back: an echo of a chosen size, replies
 * with real-time bytes inserted by a fault, and an amp that can also answer for a guitar. Each
 * test starts a small scenario, connects a host helper to the device's port, sends a request,
 * waits for the expected number of bytes and compares them. With the fault on, the bytes the world
 * logged as inserted are taken out first, so the log and the stream have to agree.
 */
#include "SimMidiWorld.h"

#include "QvClockScale.h"
#include "QvSimTestWorld.h"
#include "support/SimCaseName.h"
#include "support/SimInsertedBytes.h"
#include "support/SimMidiHost.h"
#include "support/SimServerPassed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// The attributes go unchanged into the midi element. The faults are placed after it, as its
// siblings inside the device.
std::string OneDevice(const std::string& midiAttributes, const std::string& faults = "")
{
    return R"(<quorvel-sim><device id="dev">
<midi )" + midiAttributes +
           R"(>
  <platform-port device="Cable" source="Cable Out" destination="Cable In"/>
</midi>)" + faults +
           "\n</device></quorvel-sim>";
}

Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Copies the first seven bytes of the request, fills up with 0 to 127 over and over, and ends with
// F7. A size of 1024 is 7 + 1016 + 1. The request needs at least seven bytes and the size at least
// eight. The remainder by 128 keeps the filler valid as SysEx data, which must stay below 0x80.
Bytes EchoReply(const Bytes& request, size_t size)
{
    Bytes reply(request.begin(), request.begin() + 7);
    for (size_t i = 0; reply.size() < size - 1; ++i)
        reply.push_back(u8(i % 128));
    reply.push_back(0xF7);
    return reply;
}

// Eight bytes long, so the seven that are echoed are all but the closing F7.
const Bytes kEchoRequest = {0xF0, 0x00, 0x3F, 0x2A, 0x05, 0x11, 0x22, 0xF7};
// Answer of a device with ID 0x30002 and version 1.02: 03 00 02 00, then 00 and three ASCII
// digits.
const Bytes kIdentityReply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x03,
                              0x00, 0x02, 0x00, 0x00, '1',  '0',  '2',  0xF7};

class SimEchoTest : public QvClockScaleTest {};

TEST_F(SimEchoTest, RepliesOfOneAndSixtyFourKiBArriveByteExactThroughThePlatform)
{
    for (const u32 size : {1024u, 65536u}) {
        QvSimTestWorld sim(OneDevice("model=\"sysex-echo\" reply-size=\"" + std::to_string(size) + "\""));
        ASSERT_TRUE(sim.Started()) << sim.Error();
        SimMidiWorld midi;
        SimMidiHost host(midi);
        ASSERT_TRUE(host.Connect("Cable In", "Cable Out"));
        ASSERT_TRUE(host.Send({0xF0, 0x00, 0x3F, 0x2A, 0x01, 0xF7}));  // too short: no reply
        ASSERT_TRUE(host.Send(kEchoRequest));
        ASSERT_TRUE(host.WaitForBytes(size));
        // Lets surplus bytes arrive before the comparison. An answer to the short message would
        // show up here too.
        ASSERT_TRUE(SimServerPassed(sim.World(), 0));
        EXPECT_EQ(host.Received(), EchoReply(kEchoRequest, size)) << size;
        // No packet-split is set, and replies of both sizes come in packets of at most 256 bytes.
        EXPECT_EQ(host.LargestPacket(), 256u);
    }
}

// Each run: the device answers the host's message; with the fault on, the
// host gets exactly the device's bytes plus the logged real-time bytes at
// their logged positions, some inside a SysEx.
struct RealtimeCase {
    const char* name;
    // Attributes of the midi element without packet-split, which the test appends from the field
    // below.
    std::string midi;
    Bytes request;
    Bytes reply;
    u32 packetSplit;
};

// Found by googletest when it prints the parameter, so a failure shows the case's name instead of
// a dump of its contents.
void PrintTo(const RealtimeCase& c, std::ostream* out)
{
    *out << c.name;
}

class SimRealtimeFault : public testing::TestWithParam<RealtimeCase> {
protected:
    QvScopedTimeScale scale;
};

TEST_P(SimRealtimeFault, AddsExactlyTheLoggedBytesAtTheirPositionsAndNothingWhenOff)
{
    const RealtimeCase& c = GetParam();
    const std::string midi = c.midi + " packet-split=\"" + std::to_string(c.packetSplit) + "\"";
    // Each round has its own world, so the log of inserted bytes starts empty.
    for (const bool faulty : {true, false}) {
        QvSimTestWorld sim(OneDevice(midi, faulty ? "<fault kind=\"realtime\" value=\"5\"/>" : ""));
        ASSERT_TRUE(sim.Started()) << sim.Error();
        SimMidiWorld platform;
        SimMidiHost host(platform);
        ASSERT_TRUE(host.Connect("Cable In", "Cable Out"));
        ASSERT_TRUE(host.Send(c.request));
        ASSERT_TRUE(host.WaitForBytes(c.reply.size()));
        // With the fault on the stream is longer than the reply, so the wait above can end early;
        // this lets the rest come in.
        ASSERT_TRUE(SimServerPassed(sim.World(), 0));
        const Bytes received = host.Received();
        const std::vector<SimInsertedByte> inserted = sim.World().InsertedBytes("dev");
        EXPECT_EQ(SimWithoutInserted(received, inserted), c.reply);
        // An identity reply of 17 bytes, even with inserted ones, fits one packet at a split of
        // 256, so the largest packet is then the whole stream.
        EXPECT_EQ(host.LargestPacket(), std::min<size_t>(c.packetSplit, received.size()));
        if (!faulty) {
            EXPECT_TRUE(inserted.empty());
            continue;
        }
        // A mean gap of 5: a fifth of the reply, give or take.
        EXPECT_GE(inserted.size(), c.reply.size() / 10);
        // Positions count in the received stream, inserted bytes included. The reply is a single
        // SysEx, so a byte that is neither first nor last lies inside it.
        const auto insideSysEx = [&](const SimInsertedByte& byte) {
            return byte.position > 0 && byte.position + 1 < received.size();
        };
        EXPECT_TRUE(std::any_of(inserted.begin(), inserted.end(), insideSysEx));
    }
}

// Each request runs with a split that cuts the reply into several packets and with a large one of
// 256.
INSTANTIATE_TEST_SUITE_P(Table, SimRealtimeFault,
                         testing::Values(RealtimeCase{"echo split 7", "model=\"sysex-echo\" reply-size=\"1024\"",
                                                      kEchoRequest, EchoReply(kEchoRequest, 1024), 7},
                                         RealtimeCase{"echo split 256", "model=\"sysex-echo\" reply-size=\"1024\"",
                                                      kEchoRequest, EchoReply(kEchoRequest, 1024), 256},
                                         RealtimeCase{"identity split 7", "device-id=\"0x30002\" version=\"1.02\"",
                                                      kInquiry, kIdentityReply, 7},
                                         RealtimeCase{"identity split 256", "device-id=\"0x30002\" version=\"1.02\"",
                                                      kInquiry, kIdentityReply, 256}),
                         [](const testing::TestParamInfo<RealtimeCase>& info) { return SimCaseName(info.param.name); });

TEST(SimRealtimeFaultSwitch, TakesEffectWhenSetAndKeepsCountingPositionsWhileOff)
{
    QvScopedTimeScale scale;
    QvSimTestWorld sim(OneDevice("device-id=\"0x30002\" version=\"1.02\""));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    SimMidiWorld platform;
    SimMidiHost host(platform);
    ASSERT_TRUE(host.Connect("Cable In", "Cable Out"));
    // Sent with the fault off: these 17 bytes get nothing inserted but still advance the position
    // count.
    ASSERT_TRUE(host.Send(kInquiry));
    ASSERT_TRUE(host.WaitForBytes(kIdentityReply.size()));
    ASSERT_TRUE(sim.World().SetFault("dev", kSimFaultRealtime, 1));
    ASSERT_TRUE(host.Send(kInquiry));
    // At a gap of 1 every byte of the second reply has one before it.
    ASSERT_TRUE(host.WaitForBytes(kIdentityReply.size() * 3));
    const std::vector<SimInsertedByte> inserted = sim.World().InsertedBytes("dev");
    ASSERT_EQ(inserted.size(), kIdentityReply.size());
    // The first reply filled positions 0 to 16, so the first inserted byte is at 17.
    EXPECT_EQ(inserted.front(), (SimInsertedByte{kIdentityReply.size(), 0xF8}));
    // The stream is 17 + 2 * 17 = 51 bytes long. Its final F7 is at 50, so the last inserted byte,
    // just before it, is at 49.
    EXPECT_EQ(inserted.back().position, kIdentityReply.size() * 3 - 2);
    const Bytes received = host.Received();
    EXPECT_EQ(SimWithoutInserted(received, inserted), Joined({kIdentityReply, kIdentityReply}));
}

// Channel 2 shows up as the third byte of both replies below. The port belongs to a device without
// a usb element, so it stays listed through an unplug.
const char kAmpScenario[] = R"(<quorvel-sim><device id="amp">
<midi model="amp-with-guitar" device-id="0x30008" version="2.10" guitar-id="0x70004" guitar-version="1.05b"
      channel="2" reply-delay-ms="50">
  <platform-port device="Amp" source="Amp Out" destination="Amp In"/>
</midi>
</device></quorvel-sim>)";

// Switches one link on with value 1 and off with 0; the tests use the selectors 0x0F and 0x10.
Bytes Link(u8 selector, u8 value)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x03, selector, value, 0xF7};
}

const Bytes kAmpReply = {0xF0, 0x7E, 0x02, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x03,
                         0x00, 0x08, 0x00, 0x00, '2',  '1',  '0',  0xF7};
// The guitar's ID 0x70004 gives 07 00 04 00. The letter of version 1.05b comes before the digits,
// in the place that holds 00 for a version without one.
const Bytes kGuitarReply = {0xF0, 0x7E, 0x02, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x07,
                            0x00, 0x04, 0x00, 'b',  '1',  '0',  '5',  0xF7};

class SimAmpWithGuitarTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Started()) << sim.Error();
        ASSERT_TRUE(host.Connect("Amp In", "Amp Out"));
    }
    // Sends an inquiry and waits for count more bytes.
    testing::AssertionResult Inquire(size_t count)
    {
        // Taken before the send, so a fast reply cannot slip into the starting count.
        const size_t before = host.Received().size();
        if (testing::AssertionResult sent = host.Send(kInquiry); !sent)
            return sent;
        if (testing::AssertionResult came = host.WaitForBytes(before + count); !came)
            return came;
        // The wait of 100 exceeds the reply delay of 50 ms, so a reply too many arrives before the
        // caller goes on.
        return SimServerPassed(sim.World(), 100);
    }

    QvSimTestWorld sim{kAmpScenario};
    SimMidiWorld platform;
    SimMidiHost host{platform};
};

TEST_F(SimAmpWithGuitarTest, AnswersForItsGuitarBetweenBothLinksOnAndTheirTurningOff)
{
    ASSERT_TRUE(Inquire(kAmpReply.size()));
    ASSERT_TRUE(host.Send(Link(0x0F, 1)));
    // One link alone is not enough: only the amp answers.
    ASSERT_TRUE(Inquire(kAmpReply.size()));
    ASSERT_TRUE(host.Send(Link(0x10, 1)));
    ASSERT_TRUE(Inquire(kAmpReply.size() + kGuitarReply.size()));
    ASSERT_TRUE(host.Send(Link(0x10, 0)));
    ASSERT_TRUE(host.Send(Link(0x0F, 0)));
    ASSERT_TRUE(Inquire(kAmpReply.size()));
    // Four inquiries give five replies. Only the third, with both links on, draws the guitar's,
    // and it follows the amp's.
    const Bytes expected = Joined({kAmpReply, kAmpReply, kAmpReply, kGuitarReply, kAmpReply});
    EXPECT_EQ(host.Received(), expected);

    std::vector<std::string> links;
    // The log also holds the inquiries, so only the lines with a link message are kept.
    for (const std::string& line : sim.World().HostLog()) {
        if (line.find("03 0F") != std::string::npos || line.find("03 10") != std::string::npos)
            links.push_back(line);
    }
    EXPECT_EQ(links, (std::vector<std::string>{"to amp: F0 00 3F 2A 03 0F 01 F7", "to amp: F0 00 3F 2A 03 10 01 F7",
                                               "to amp: F0 00 3F 2A 03 10 00 F7", "to amp: F0 00 3F 2A 03 0F 00 F7"}));
}

TEST_F(SimAmpWithGuitarTest, AnUnplugOrARebootTurnsBothLinksOff)
{
    // Both rounds use the same amp: the second has to switch the links on again after the unplug
    // of the first.
    for (const bool reboot : {false, true}) {
        ASSERT_TRUE(host.Send(Link(0x0F, 1)));
        ASSERT_TRUE(host.Send(Link(0x10, 1)));
        ASSERT_TRUE(Inquire(kAmpReply.size() + kGuitarReply.size()));
        if (reboot) {
            ASSERT_TRUE(sim.World().Reboot("amp", 100));
            // Reboot returns before the amp is back, and an inquiry sent too early might go
            // unanswered.
            ASSERT_TRUE(QvWaitUntil([&] { return sim.World().IsPlugged("amp"); }));
        } else {
            ASSERT_TRUE(sim.World().Unplug("amp"));
            ASSERT_TRUE(sim.World().Plug("amp"));
        }
        // The host keeps the bytes of earlier rounds, so only those that come after this point are
        // compared.
        const size_t before = host.Received().size();
        ASSERT_TRUE(Inquire(kAmpReply.size()));
        const Bytes received = host.Received();
        EXPECT_EQ(Bytes(received.begin() + std::ptrdiff_t(before), received.end()), kAmpReply) << reboot;
    }
}

}  // namespace
