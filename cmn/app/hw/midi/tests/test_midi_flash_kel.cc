// The whole-image engines of the older KEL devices, VexkelFlash and MiniKEL,
// against the simulated flash device in the older form: one table of what
// each status and each missing reply make of a message, then the walk over
// the whole image (mode messages never sent, progress over the image), an
// image without firmware, and the Mini KEL known by its port's name.
#include "QvCaptureSink.h"
#include "QvFlashWorld.h"
#include "QvHWUpdateCodes.h"
#include "QvMIDICodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

constexpr u32 kCode = 0;
constexpr u32 kData = 2;
constexpr u32 kAnyDevice = QvHWUpdateEngine::kUnknownDevice;

const std::string kRetry = "Retry SysEx data send...\n";
const std::string kUnknown = "Unknown hardware response code received.\n";
const std::string kTerminate = "Terminate SysEx update.\n";
const std::string kTimeout = "MIDI Timeout\n";
const std::string kFailed = "KEL flash update failed!\n";

struct Engine {
    const char* name;
    u32 deviceID;  // as it answers in boot code through the "Flash" ports
    bool resendsAfterTimeout;
};

const Engine kVexkel{"VexkelFlash", 0x300, false};
const Engine kMini{"MiniKEL", 0x600, true};

// A KEL device in its update mode, put there by hand.
QvFlashDevice KELDevice(u32 deviceID, const std::string& faults = "")
{
    QvFlashDevice device = FlashDevice("kel", deviceID, "update-mode=\"true\"");
    device.faults = faults;
    return device;
}

// The ports a device of the id is found behind: a Mini KEL in boot code
// answers as 0x300, and only its port's name tells it apart.
std::string PortsOf(u32 deviceID)
{
    return deviceID == 0x600 ? "Mini KEL" : "Flash";
}

// --- One message ---------------------------------------------------------------------

struct SendCase {
    std::string name;
    Engine engine;
    QvBytes statuses;    // the device's answers to the message in turn, then 0
    std::string faults;  // of the device
    QvResult expected;
    Lines traces;  // at levels 0 and 1
    size_t sends;
};

std::ostream& operator<<(std::ostream& out, const SendCase& c)
{
    return out << c.name;
}

std::vector<SendCase> Cases()
{
    const QvResult stopped = kQvMIDIErrUnknown;
    std::vector<SendCase> cases;
    for (const Engine& e : {kVexkel, kMini}) {
        const std::string n = std::string(e.name) + "_";
        const auto add = [&](std::string name, QvBytes statuses, std::string faults, QvResult expected, Lines traces,
                             size_t sends) {
            cases.push_back({n + name, e, std::move(statuses), std::move(faults), expected, std::move(traces), sends});
        };
        add("Status0Accepts", {0}, "", kQvOK, {}, 1);
        add("Status7Accepts", {7}, "", kQvOK, {}, 1);
        for (const u8 again : {1, 2, 3, 5})
            add("Status" + std::to_string(again) + "ThenZero", {again}, "", kQvOK, {kRetry}, 2);
        for (const u8 unknown : {9, 0x7F})
            add("Unknown" + std::to_string(unknown) + "ThenZero", {unknown}, "", kQvOK, {kUnknown}, 2);
        for (const u8 stop : {4, 6, 8})
            add("Status" + std::to_string(stop) + "Stops", {stop}, "", stopped, {kTerminate}, 1);
        add("NineRefusalsThenZero", QvBytes(9, 1), "", kQvOK, Lines(9, kRetry), 10);
        add("TenRefusalsGiveUp", QvBytes(10, 1), "", stopped, Lines(10, kRetry), 10);
        // No reply ends the send at once, without a further try.
        if (e.resendsAfterTimeout) {
            add("OneTimeoutSendsItOnceMore", {}, FaultXml("flash-data-silent", 1), kQvOK, {kTimeout}, 2);
            add("TwoTimeoutsInARowFail", {}, FaultXml("flash-data-silent", 2), kQvMIDIErrTimeout, {kTimeout, kTimeout},
                2);
        } else {
            add("OneTimeoutFailsAtOnce", {}, FaultXml("flash-data-silent", 1), kQvMIDIErrTimeout, {kTimeout}, 1);
        }
    }
    return cases;
}

class KELSend : public ::testing::TestWithParam<SendCase> {};

TEST_P(KELSend, AnswersTracesAndSends)
{
    const SendCase& c = GetParam();
    QvFlashWorld world(FlashScenario({KELDevice(c.engine.deviceID, c.faults)}, PortsOf(c.engine.deviceID)),
                       PortsOf(c.engine.deviceID));
    ASSERT_TRUE(world.Ready());
    const QvBytes message = KELDataMessage(0x100, {1, 2, 3});
    const std::string image =
        QvFlashImageBuilder(c.engine.deviceID).Block(kCode, message).Write(world.Folder(), "kel.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(c.engine.deviceID);
    QvFlashStatusScript script(world.World(), "kel", c.statuses);
    QvEngineProgressLog log;
    const QvCaptureSink trace;
    i32 result = 1;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, c.expected);
    Lines traces = trace.LinesAtLevel(0);
    const Lines level1 = trace.LinesAtLevel(1);
    traces.insert(traces.end(), level1.begin(), level1.end());
    // The device starts in its boot code, as the user's preparation leaves it.
    std::erase(traces, "Updating device running in boot code.\n");
    std::sort(traces.begin(), traces.end());
    Lines expected = c.traces;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(traces, expected);
    EXPECT_EQ(world.SentTo("kel"), Lines(c.sends, QvHexLine(message)));
    EXPECT_EQ(trace.LinesAtLevel(2), QvSucceeded(c.expected) ? Lines{} : Lines{kFailed});
    EXPECT_EQ(engine->Close(), kQvOK);
}

INSTANTIATE_TEST_SUITE_P(Engines, KELSend, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// --- The whole image -------------------------------------------------------------------

class KELImage : public ::testing::TestWithParam<Engine> {};

// Mode messages in the image never reach the device, which the user put into
// its update mode by hand; the percents run over the whole image.
TEST_P(KELImage, SendsEveryMessageButModeMessagesWithProgressOverTheImage)
{
    const Engine& e = GetParam();
    QvFlashWorld world(FlashScenario({KELDevice(e.deviceID)}, PortsOf(e.deviceID)), PortsOf(e.deviceID));
    ASSERT_TRUE(world.Ready());
    const QvBytes first = KELDataMessage(0x100, {1, 2, 3, 4, 5, 6});  // 24 bytes
    const QvBytes enter = KELModeMessage(1);                          // 9
    const QvBytes second = KELDataMessage(0x200, {7, 8, 9});          // 18
    const QvBytes leave = KELModeMessage(3);                          // 9
    const std::string image = QvFlashImageBuilder(e.deviceID)
                                  .Block(kData, Joined({enter, first}))
                                  .Block(kCode, Joined({second, leave}))
                                  .Write(world.Folder(), "kel.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(e.deviceID);
    QvEngineProgressLog log;
    i32 result = -1;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvOK);
    EXPECT_EQ(world.SentTo("kel"), (Lines{QvHexLine(first), QvHexLine(second)}));
    // 60 bytes in all: after 9, 33, 51 and 60.
    EXPECT_EQ(Percents(log, QvHWUPDATESTAGE_WRITING), (std::vector<u32>{0, 15, 55, 85, 100, 100}));
    EXPECT_EQ(Percents(log, QvHWUPDATESTAGE_REINITIALIZING), std::vector<u32>{});
    EXPECT_EQ(engine->Close(), kQvOK);
}

// A damaged image: the update ends as corrupt before anything is sent.
void ExpectCorruptAndNothingSent(const Engine& e, const std::function<QvFlashImageBuilder(const QvBytes&)>& build)
{
    QvFlashWorld world(FlashScenario({KELDevice(e.deviceID)}, PortsOf(e.deviceID)), PortsOf(e.deviceID));
    ASSERT_TRUE(world.Ready());
    const std::string image = build(KELDataMessage(0x100, {1})).Write(world.Folder(), "kel.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(e.deviceID);
    QvEngineProgressLog log;
    i32 result = 0;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvHWErrCorruptFile);
    EXPECT_EQ(world.SentTo("kel"), Lines{});
    EXPECT_EQ(log.Reports().size(), 1u) << "only the final report";
    EXPECT_EQ(engine->Close(), kQvOK);
}

// Without firmware to write the device would keep its old one while the
// update reported success.
TEST_P(KELImage, AnImageWithoutACodeBlockIsCorruptAndNothingIsSent)
{
    ExpectCorruptAndNothingSent(GetParam(), [&](const QvBytes& message) {
        return QvFlashImageBuilder(GetParam().deviceID).Block(kData, message);
    });
}

// A record reaching past the payload, firmware or not, fails before the
// first message although the messages before it are whole.
TEST_P(KELImage, ARecordPastThePayloadIsCorruptAndNothingIsSent)
{
    const u32 id = GetParam().deviceID;
    const std::pair<const char*, std::function<QvFlashImageBuilder(const QvBytes&)>> images[] = {
        {"code record past the payload",
         [&](const QvBytes& message) { return QvFlashImageBuilder(id).OverlongBlock(kCode, message, 1); }},
        {"data record past the payload after a whole code record",
         [&](const QvBytes& message) {
             return QvFlashImageBuilder(id).Block(kCode, message).OverlongBlock(kData, message, 4);
         }},
    };
    for (const auto& [name, build] : images) {
        SCOPED_TRACE(name);
        ExpectCorruptAndNothingSent(GetParam(), build);
    }
}

// A time-out, the message again and accepted; then the next message times out
// once too and is accepted again: the count starts anew after each.
TEST(KELMiniTimeouts, AnAcceptedMessageResetsTheCount)
{
    QvFlashWorld world(FlashScenario({KELDevice(0x600, FaultXml("flash-data-silent", 1))}, "Mini KEL"), "Mini KEL");
    ASSERT_TRUE(world.Ready());
    const QvBytes first = KELDataMessage(0x100, {1});
    const QvBytes second = KELDataMessage(0x200, {2});
    const std::string image =
        QvFlashImageBuilder(0x600).Block(kCode, Joined({first, second})).Write(world.Folder(), "kel.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0x600);
    QvEngineProgressLog log;
    bool silenced = false;
    log.onReport = [&](const QvEngineProgressLog::Report& report) {
        if (!silenced && report.stage == QvHWUPDATESTAGE_WRITING && report.percent > 0) {
            silenced = true;
            EXPECT_TRUE(world.World().SetFault("kel", "flash-data-silent", 1));
        }
    };
    i32 result = -1;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvOK);
    EXPECT_EQ(world.SentTo("kel"), (Lines{QvHexLine(first), QvHexLine(first), QvHexLine(second), QvHexLine(second)}));
    EXPECT_EQ(engine->Close(), kQvOK);
}

INSTANTIATE_TEST_SUITE_P(Engines, KELImage, ::testing::Values(kVexkel, kMini),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Which device is which ---------------------------------------------------------------

// The boot code of every KEL answers as 0x300 at 1.00b; through a port named
// "Mini KEL" that is the Mini KEL (0x600).
struct DetectCase {
    const char* name;
    const char* ports;
    u32 engineFor;
    QvResult opened;
    u32 detected;
};

std::ostream& operator<<(std::ostream& out, const DetectCase& c)
{
    return out << c.name;
}

class KELDetect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(KELDetect, TheBootCodesIdByThePortsName)
{
    const DetectCase& c = GetParam();
    QvFlashWorld world(FlashScenario({KELDevice(0x600)}, c.ports), c.ports);
    ASSERT_TRUE(world.Ready());
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(c.engineFor);
    EXPECT_EQ(engine->Open(kAnyDevice), c.opened);
    const QvHWUpdateEngine::DEVICE_INFO info = engine->GetDeviceInfo(0, false);
    EXPECT_EQ(info.deviceID, c.detected);
    EXPECT_NE(info.flags & QvHWUpdateEngine::kDeviceInBootCode, 0u);
    EXPECT_EQ(info.version, 0x01000062u);
    static_cast<void>(engine->Close());
}

INSTANTIATE_TEST_SUITE_P(Ports, KELDetect,
                         ::testing::Values(DetectCase{"MiniKELThroughMiniKELPort", "Mini KEL", 0x600, kQvOK, 0x600},
                                           DetectCase{"VexkelFlashThroughMiniKELPort", "Mini KEL", 0x300,
                                                      kQvHWErrUnsupportedDevice, 0x600},
                                           DetectCase{"VexkelFlashThroughOtherPort", "Flash", 0x300, kQvOK, 0x300}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
