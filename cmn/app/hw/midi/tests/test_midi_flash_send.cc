// Send with retry, one table over the four engines: what each status, a
// silence and a failed send make of one message, with the traces, the sends
// the device saw and the clock time spent waiting in vain.
#include "QvCaptureSink.h"
#include "QvFlashWorld.h"
#include "QvHWUpdateEngineMIDI.h"
#include "QvMIDICodes.h"
#include "QvTrace.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const std::string kRetry = "Retry SysEx data send...\n";
const std::string kUnknown = "Unknown hardware response code received.\n";
const std::string kTerminate = "Terminate SysEx update.\n";
const std::string kTimeout = "Timeout Retry SysEx data send...\n";
const std::string kSendFailed = "MIDI Device IO failed to send SysEx msg.\n";

struct Engine {
    const char* name;
    u32 deviceID;
    bool status6AcceptedWhenRepeated;
    bool bootRequestSilenceAccepts;  // the Tessel IV reboots on it unanswered
};

const Engine kEngines[] = {
    {"GS70", 0x150001, true, false},
    {"N7", 0xE0001, true, false},
    {"TesselValve", 0x120004, true, false},
    {"Tessel4", 0x120000, false, true},
};

enum class What { kData, kMode, kBootRequest, kClosedPorts };

struct SendCase {
    std::string name;
    Engine engine;
    What what;
    QvBytes statuses;    // the device's answers to the data message in turn, then 0
    std::string faults;  // <fault> elements of the device
    QvResult expected;
    Lines traces;  // at level 1
    size_t sends;
    u64 timedOutMs;  // clock time of reply waits that ran out
};

std::ostream& operator<<(std::ostream& out, const SendCase& c)
{
    return out << c.name;
}

std::vector<SendCase> Cases()
{
    const QvResult failed = kQvMIDIErrUnknown;
    const std::string silentOnce = FaultXml("flash-data-silent", 1);
    std::vector<SendCase> cases;
    for (const Engine& e : kEngines) {
        const std::string n = std::string(e.name) + "_";
        const auto add = [&](std::string name, What what, QvBytes statuses, std::string faults, QvResult expected,
                             Lines traces, size_t sends, u64 timedOutMs = 0) {
            cases.push_back({n + name, e, what, std::move(statuses), std::move(faults), expected, std::move(traces),
                             sends, timedOutMs});
        };
        add("Status0Accepts", What::kData, {0}, "", kQvOK, {}, 1);
        add("Status7Accepts", What::kData, {7}, "", kQvOK, {}, 1);
        for (const u8 again : {1, 2, 3, 5})
            add("Status" + std::to_string(again) + "ThenZero", What::kData, {again}, "", kQvOK, {kRetry}, 2);
        for (const u8 unknown : {9, 0x7F})
            add("Unknown" + std::to_string(unknown) + "ThenZero", What::kData, {unknown}, "", kQvOK, {kUnknown}, 2);
        // 0xFF is a real-time byte (reset) even inside a SysEx message: the
        // link takes it out, the reply comes one byte short and is ignored.
        add("Status0xFFCutShortThenZero", What::kData, {0xFF}, "", kQvOK, {kTimeout}, 2, 4000);
        add("ThreeRefusals", What::kData, {1, 2, 9}, "", failed, {kRetry, kRetry, kUnknown}, 3);
        add("Status4Stops", What::kData, {4}, "", failed, {kTerminate}, 1);
        add("Status8Stops", What::kData, {8}, "", failed, {kTerminate}, 1);
        add("Status6ToFirstSendStops", What::kData, {6}, "", failed, {kTerminate}, 1);
        if (e.status6AcceptedWhenRepeated) {
            add("Status6AfterRetryAccepts", What::kData, {1, 6}, "", kQvOK, {kRetry}, 2);
            add("Status6AfterTimeoutAccepts", What::kData, {6}, silentOnce, kQvOK, {kTimeout}, 2, 4000);
        } else {
            add("Status6AfterRetryStops", What::kData, {1, 6}, "", failed, {kRetry, kTerminate}, 2);
            add("Status6AfterTimeoutStops", What::kData, {6}, silentOnce, failed, {kTimeout, kTerminate}, 2, 2000);
        }
        add("SilenceToDataGivesUp", What::kData, {}, FaultXml("flash-data-silent", 0), failed,
            {kTimeout, kTimeout, kTimeout}, 3, 6000);
        add("SilenceToModeMessageAccepts", What::kMode, {}, FaultXml("flash-mode-silent"), kQvOK, {}, 1, 2000);
        if (e.bootRequestSilenceAccepts)
            add("SilenceToBootRequestAccepts", What::kBootRequest, {}, "", kQvOK, {}, 1, 2000);
        else
            add("SilenceToBootRequestGivesUp", What::kBootRequest, {}, "", failed, {kTimeout, kTimeout, kTimeout}, 3,
                6000);
        add("FailedSendReturnsAtOnce", What::kClosedPorts, {}, "", kQvMIDIErrPortsUnavailable, {kSendFailed}, 0);
    }
    return cases;
}

class SendWithRetryTable : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendWithRetryTable, AnswersTracesAndSends)
{
    const SendCase& c = GetParam();
    QvFlashDevice device = FlashDevice("flash", c.engine.deviceID, "update-mode=\"true\"");
    device.faults = c.faults;
    QvFlashWorld world(FlashScenario({device}));
    ASSERT_TRUE(world.Ready());
    const std::unique_ptr<QvHWUpdateEngine> made = world.MakeEngine(c.engine.deviceID);
    auto* engine = dynamic_cast<QvHWUpdateEngineMIDI*>(made.get());
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    QvFlashStatusScript script(world.World(), "flash", c.statuses);
    if (c.what == What::kClosedPorts) {
        ASSERT_EQ(world.Link().CloseIOPorts(), kQvOK);
    }

    const QvBytes message = c.what == What::kMode          ? ModeMessage(c.engine.deviceID, 1)
                            : c.what == What::kBootRequest ? kBootRequest
                                                           : DataMessage(c.engine.deviceID, 0x40, {0x12, 0x34, 0x56});
    world.Mark();
    const QvScopedClockLedger ledger;
    const QvClock::Ledger before = QvClock::ThisThreadLedger();
    QvCaptureSink trace;
    EXPECT_EQ(engine->SendWithRetry(message), c.expected);
    EXPECT_EQ(QvClock::ThisThreadLedger().timedOutMs - before.timedOutMs, c.timedOutMs);
    EXPECT_EQ(trace.LinesAtLevel(1), c.traces);
    EXPECT_EQ(world.SentTo("flash", true), Lines(c.sends, QvHexLine(message)));
    static_cast<void>(engine->Close());
}

INSTANTIATE_TEST_SUITE_P(Engines, SendWithRetryTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Clears a fault of the device when the engine traces its reply time-out,
// that is between the try that timed out and the next one.
class ClearFaultOnTimeout : public QvTraceSink {
public:
    ClearFaultOnTimeout(SimWorld& world, std::string fault) : world(world), fault(std::move(fault))
    {
        AddTraceSink(this);
    }
    ~ClearFaultOnTimeout() override { RemoveTraceSink(this); }
    void OutputTrace(const char* text, u32) override
    {
        if (text == kTimeout)
            static_cast<void>(world.ClearFault("flash", fault));
    }

private:
    SimWorld& world;
    const std::string fault;
};

class LateReply : public ::testing::TestWithParam<Engine> {};

// The first try of A is answered after its wait ran out, the second at once.
// The late reply comes while the next message B waits for its own (late, but
// within the wait), which is 1 then 0: B must be sent again and so stored,
// not taken as accepted on A's late reply.
TEST_P(LateReply, IsNotTakenForTheNextMessage)
{
    const Engine& e = GetParam();
    QvFlashWorld world(FlashScenario({FlashDevice("flash", e.deviceID, "update-mode=\"true\"")}));
    ASSERT_TRUE(world.Ready());
    const std::unique_ptr<QvHWUpdateEngine> made = world.MakeEngine(e.deviceID);
    auto* engine = dynamic_cast<QvHWUpdateEngineMIDI*>(made.get());
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    const QvBytes a = DataMessage(e.deviceID, 0x10, {0x01});
    const QvBytes b = DataMessage(e.deviceID, 0x20, {0x02});
    // Replies: A late, A, A's late one, B refused, B stored.
    QvFlashStatusScript script(world.World(), "flash", {0, 0, 1});
    world.Mark();
    {
        ASSERT_TRUE(world.World().SetFault("flash", "flash-late-ms", 3000));
        const ClearFaultOnTimeout clear(world.World(), "flash-late-ms");
        EXPECT_EQ(engine->SendWithRetry(a), kQvOK);
    }
    ASSERT_TRUE(world.World().SetFault("flash", "flash-late-ms", 1500));
    EXPECT_EQ(engine->SendWithRetry(b), kQvOK);
    EXPECT_EQ(world.SentTo("flash", true), Lines({QvHexLine(a), QvHexLine(a), QvHexLine(b), QvHexLine(b)}));
    static_cast<void>(world.World().ClearFault("flash", "flash-late-ms"));
    static_cast<void>(engine->Close());
}

INSTANTIATE_TEST_SUITE_P(Engines, LateReply, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
