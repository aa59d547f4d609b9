/*
 * Runs the port scan against simulated MIDI setups and compares its callback calls, written as
 * text lines, with the expected ones. Each table case builds its setup from small XML device
 * snippets, starts the world, acquires the system and only then scans. The last call in these
 * cases says whether the scan finished or was cancelled, so the return value and the log both show
 * how it ended. The listener tests look one step below the scan: a reply from another manufacturer
 * sets the listener's flag, although the scan makes no pair of it.
 */
#include "PzMIDI.h"

#include "QvClockScale.h"
#include "QvPortScanListener.h"
#include "QvWaitUntil.h"
#include "support/QvMIDILinkBytes.h"
#include "support/QvMIDIWorldLink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The scan's callback calls as lines: "<status> <index>/<count>", with the
// pair's ports and devices; it cancels at call number cancelAt (from 1; 0
// never).
struct ScanLog {
    static bool Record(QvResult status, u32 index, u32 count, PzMIDI::PortPair* pair, void* context)
    {
        auto* self = static_cast<ScanLog*>(context);
        char head[32];
        std::snprintf(head, sizeof head, "%X %u/%u", u32(status), index, count);
        std::string line = head;
        if (pair != nullptr) {
            line += " in \"" + std::string(pair->inPortName) + "\" out \"" + std::string(pair->outPortName) + "\"";
            // The loop below indexes both arrays by the count of one, so they have to be the same
            // length.
            EXPECT_EQ(pair->deviceIds.GetCount(), pair->devices.GetCount());
            for (u32 i = 0; i < pair->devices.GetCount(); ++i) {
                const _QvMIDI_DEVICE& record = *pair->devices.Get(i);
                char device[40];
                std::snprintf(device, sizeof device, " %X=%X:%08X", *pair->deviceIds.Get(i), record.deviceId,
                              record.version);
                line += device;
            }
        }
        self->lines.push_back(line);
        // The line is added before the comparison, so the first call counts as 1 and a cancelAt of
        // 0 can't match.
        return u32(self->lines.size()) != self->cancelAt;
    }
    u32 cancelAt = 0;
    Lines lines;
};

std::string Device(const std::string& id, const std::string& midi, const std::string& port)
{
    return "<device id=\"" + id + "\"><midi " + midi + ">" + port + "</midi></device>\n";
}

// A cable from the host's out port "Cable:A" to its in port "Cable:B", with
// a device on it.
std::string OnCable(const std::string& id, const std::string& midi)
{
    return Device(id, midi, "<platform-port device=\"Cable\" source=\"B\" destination=\"A\"/>");
}

// Version 2.03 shows up in the log as 02030000, and 1.00 as 01000000.
const char kAmplifier[] = "device-id=\"0x30005\" version=\"2.03\"";
const char kOtherAmplifier[] = "device-id=\"0x30006\" version=\"1.00\"";

// Has the same id and version attributes as the amplifier the scan reports, but its reply-bytes
// carry another manufacturer's id.
std::string ForeignReplyDevice()
{
    const u8 otherMaker[3] = {0x00, 0x20, 0x33};
    return Device("foreign",
                  std::string(kAmplifier) + " reply-bytes=\"" +
                      HexBytes(IdentityReply({3, 0, 5, 0, 0, {2, 0, 3}}, otherMaker)) + "\"",
                  PlatformPort("Foreign"));
}

struct ScanCase {
    const char* name;
    std::string devices;
    u32 cancelAt;
    QvResult expected;
    Lines calls;
};

std::ostream& operator<<(std::ostream& out, const ScanCase& c) { return out << c.name; }

const char kFinished[] = "3 0/0";
const char kCancelled[] = "80000004 0/0";

// The index and count run over output ports. With the loopback first and the cable second,
// progress comes as 2 0/2 and 2 1/2, and the pair found on the second port as 0 1/2. Two devices
// on one cable share its port, so the count is 1 and one pair lists both. A device with only a
// source gives no output to try, leaving just the closing line. After a cancel the closing call
// still comes, but no further port is tried.
std::vector<ScanCase> ScanCases()
{
    const std::string loopback = Device("loop", "model=\"loopback\"", PlatformPort("Loop"));
    return {
        {"NoOutputPorts", Device("deaf", kAmplifier, "<platform-port device=\"Deaf\" source=\"Out\"/>"), 0,
         PzMIDI::kScanFinished, {kFinished}},
        {"DeviceOnACable",
         loopback + OnCable("amp", kAmplifier),
         0,
         PzMIDI::kScanFinished,
         {"2 0/2", "2 1/2", "0 1/2 in \"Cable:B\" out \"Cable:A\" 30005=30005:02030000", kFinished}},
        {"TwoDevicesOnOnePair",
         OnCable("amp", kAmplifier) + OnCable("amp2", kOtherAmplifier),
         0,
         PzMIDI::kScanFinished,
         {"2 0/1", "0 0/1 in \"Cable:B\" out \"Cable:A\" 30005=30005:02030000 30006=30006:01000000", kFinished}},
        {"CancelledAtProgress", loopback + OnCable("amp", kAmplifier), 1, kQvErrCancelled, {"2 0/2", kCancelled}},
        {"CancelledAtAPair",
         OnCable("amp", kAmplifier) + loopback,
         2,
         kQvErrCancelled,
         {"2 0/2", "0 0/2 in \"Cable:B\" out \"Cable:A\" 30005=30005:02030000", kCancelled}},
        {"ForeignReplyMakesNoPair", ForeignReplyDevice(), 0, PzMIDI::kScanFinished, {"2 0/1", kFinished}},
    };
}

class PortScanTable : public ::testing::TestWithParam<ScanCase> {
protected:
    QvScopedTimeScale timeScale;
    MIDIUnitUser unit;
};

TEST_P(PortScanTable, ReportsEveryPairWithDevices)
{
    const ScanCase& c = GetParam();
    QvSimTestWorld sim(Scenario(c.devices));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    ASSERT_NE(system, nullptr);
    ScanLog log;
    log.cancelAt = c.cancelAt;
    EXPECT_EQ(PzMIDI::ScanPorts(system, 500, ScanLog::Record, &log), c.expected);
    EXPECT_EQ(log.lines, c.calls);
    PzMIDI::ReleaseMIDISystem(system);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortScanTable, ::testing::ValuesIn(ScanCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike a cancelled scan, a refused one does not make even the closing call.
TEST(PortScanTest, NullSystemIsRefusedWithoutACall)
{
    ScanLog log;
    EXPECT_EQ(PzMIDI::ScanPorts(nullptr, 500, ScanLog::Record, &log), kQvErrInvalidParameter);
    EXPECT_TRUE(log.lines.empty());
}

class PortScanListenerTest : public QvClockScaleTest {
protected:
    MIDIUnitUser unit;
};

TEST_F(PortScanListenerTest, AnyManufacturersReplySetsTheFlag)
{
    QvSimTestWorld sim(Scenario(ForeignReplyDevice()));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    ASSERT_NE(system, nullptr);
    {
        // The inner block destroys the listener, which was built on the system, before the system
        // is released.
        QvPortScanListener listener(system, InPortName("Foreign"));
        EXPECT_EQ(std::string(listener.GetInPortName()), std::string(InPortName("Foreign")));
        ASSERT_EQ(listener.Open(), kQvOK);
        IQvMIDIOutPort* out = system->AcquireMIDIOutPort(OutPortName("Foreign"));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->Open(), kQvOK);
        // The standard MIDI identity request: universal non-real-time, 7F to address every device,
        // then 06 01.
        const u8 inquiry[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
        ASSERT_EQ(out->SendSysEx(inquiry, sizeof inquiry), kQvOK);
        EXPECT_TRUE(QvWaitUntil([&] { return listener.GotUDIResponse(); }));
        listener.Reset();
        EXPECT_FALSE(listener.GotUDIResponse());
        system->ReleaseMIDIOutPort(out);
    }
    PzMIDI::ReleaseMIDISystem(system);
}

TEST_F(PortScanListenerTest, WithoutAPort)
{
    // Without a system the listener has no port, so its name is empty and not the one asked for.
    QvPortScanListener orphan(nullptr, "Anything");
    EXPECT_EQ(orphan.GetInPort(), nullptr);
    EXPECT_EQ(orphan.Open(), kQvErrInvalidParameter);
    EXPECT_EQ(std::string(orphan.GetInPortName()), "");
    EXPECT_FALSE(orphan.GotUDIResponse());
}

TEST_F(PortScanListenerTest, OverfullMessagesOverflowTheSmallRing)
{
    QvPortScanListener listener(nullptr, "Anything");
    const QvBytes large = MakerMessage(QvBytes(300, 0x11));
    // The message is handed in directly, so no port or system is needed. After the overflow the
    // listener must still accept the next reply.
    EXPECT_EQ(listener.ProcSysexMessage(nullptr, large.data(), u32(large.size())), kQvMIDIErrSysExOverflow);
    const u8 otherMaker[3] = {0x00, 0x20, 0x33};
    QvBytes reply = IdentityReply({3, 0, 5, 0, 0, {2, 0, 3}}, otherMaker);
    // A timing clock byte may arrive in the middle of a SysEx, and the reply must be recognised
    // around it.
    reply.insert(reply.begin() + 4, 0xF8);
    EXPECT_EQ(listener.ProcSysexMessage(nullptr, reply.data(), u32(reply.size())), kQvOK);
    EXPECT_TRUE(listener.GotUDIResponse());
}

}  // namespace
