#include "SimFaultSwitches.h"
#include "SimIdentityModel.h"
#include "SimLoopbackModel.h"
#include "SimModelRegistry.h"
#include "SimSysExAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

const Bytes kInquiryToAll = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

struct Answer {
    Bytes bytes;
    u32 delayMs;
    friend bool operator==(const Answer&, const Answer&) = default;
};

class CaptureLink : public SimModelLink {
public:
    void Answer(Bytes bytes, u32 delayMs) override { answers.push_back({std::move(bytes), delayMs}); }
    std::vector<struct Answer> answers;
};

SimMidiEntry Identity(u32 deviceId, SimVersion version)
{
    SimMidiEntry settings;
    settings.deviceId = deviceId;
    settings.version = version;
    return settings;
}

struct IdentityCase {
    const char* name;
    SimMidiEntry settings;
    Bytes inquiry;
    std::vector<Bytes> replies;
    u32 delayMs = 0;
};

void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }

SimMidiEntry With(SimMidiEntry settings, void (*change)(SimMidiEntry&))
{
    change(settings);
    return settings;
}

class SimIdentityReplies : public testing::TestWithParam<IdentityCase> {};

TEST_P(SimIdentityReplies, AreTheExactBytes)
{
    SimFaultSwitches faults;
    SimIdentityModel model(GetParam().settings, faults);
    CaptureLink link;
    model.Receive(GetParam().inquiry, link);
    std::vector<Answer> expected;
    for (const Bytes& reply : GetParam().replies)
        expected.push_back({reply, GetParam().delayMs});
    EXPECT_EQ(link.answers, expected);
}

const SimVersion k102b{1, 0, 2, 'b'};
const SimVersion k203{2, 0, 3, 0};

INSTANTIATE_TEST_SUITE_P(
    Table, SimIdentityReplies,
    testing::Values(
        IdentityCase{"ascii with a letter", Identity(0x70001, k102b), kInquiryToAll,
                     {{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x07, 0x00, 0x01, 0x00, 'b', '1', '0', '2', 0xF7}}},
        IdentityCase{"ascii without a letter", Identity(0x30005, k203), kInquiryToAll,
                     {{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x03, 0x00, 0x05, 0x00, 0x00, '2', '0', '3', 0xF7}}},
        IdentityCase{"raw with a letter",
                     With(Identity(0x70001, k102b), [](SimMidiEntry& s) { s.encoding = SimEncoding::kRaw; }),
                     kInquiryToAll,
                     {{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x07, 0x00, 0x01, 0x00, 2, 1, 0, 2, 0xF7}}},
        IdentityCase{"raw without a letter",
                     With(Identity(0x30005, k203), [](SimMidiEntry& s) { s.encoding = SimEncoding::kRaw; }),
                     kInquiryToAll,
                     {{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x03, 0x00, 0x05, 0x00, 0, 2, 0, 3, 0xF7}}},
        IdentityCase{"family 0 carries the id in the model bytes", Identity(0x0312, k203), kInquiryToAll,
                     {{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x00, 0x00, 0x12, 0x03, 0x00, '2', '0', '3', 0xF7}}},
        IdentityCase{"update mode sets bit 6 of the second model byte",
                     With(Identity(0x70001, k102b), [](SimMidiEntry& s) { s.updateMode = true; }), kInquiryToAll,
                     {{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x07, 0x00, 0x01, 0x40, 'b', '1', '0', '2', 0xF7}}},
        IdentityCase{"replies on its own channel to an inquiry to it",
                     With(Identity(0x70001, k203), [](SimMidiEntry& s) { s.channel = 5; }),
                     {0xF0, 0x7E, 0x05, 0x06, 0x01, 0xF7},
                     {{0xF0, 0x7E, 0x05, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x07, 0x00, 0x01, 0x00, 0x00, '2', '0', '3', 0xF7}}},
        IdentityCase{"an inquiry to another channel goes unanswered",
                     With(Identity(0x70001, k203), [](SimMidiEntry& s) { s.channel = 5; }),
                     {0xF0, 0x7E, 0x06, 0x06, 0x01, 0xF7}, {}},
        IdentityCase{"answers twice",
                     With(Identity(0x30005, k203), [](SimMidiEntry& s) {
                         s.answers = 2;
                         s.replyDelayMs = 40;
                     }),
                     kInquiryToAll,
                     {{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x03, 0x00, 0x05, 0x00, 0x00, '2', '0', '3', 0xF7},
                      {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x03, 0x00, 0x05, 0x00, 0x00, '2', '0', '3', 0xF7}},
                     40},
        IdentityCase{"reply bytes stand for the reply",
                     With(Identity(0x30005, k203), [](SimMidiEntry& s) { s.replyBytes = Bytes{0xF0, 0x01, 0xF7}; }),
                     kInquiryToAll, {{0xF0, 0x01, 0xF7}}},
        IdentityCase{"an inquiry split in pieces with real-time bytes inside", Identity(0x30005, k203),
                     {0xF8, 0xF0, 0x7E, 0xFE, 0x7F, 0x06, 0x01, 0xF8, 0xF7},
                     {{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x03, 0x00, 0x05, 0x00, 0x00, '2', '0', '3', 0xF7}}},
        IdentityCase{"an inquiry cut by a status byte goes unanswered", Identity(0x30005, k203),
                     {0xF0, 0x7E, 0x7F, 0x90, 0x06, 0x01, 0xF7}, {}},
        IdentityCase{"other messages go unanswered", Identity(0x30005, k203),
                     {0x90, 0x40, 0x7F, 0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7, 0xF0, 0x00, 0x3F, 0x2A, 0x01, 0xF7}, {}}),
    [](const testing::TestParamInfo<IdentityCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(SimIdentityModel, TheSilentFaultSwallowsTheNextInquiriesOrAll)
{
    SimFaultSwitches faults;
    SimIdentityModel model(Identity(0x30005, k203), faults);
    CaptureLink link;
    faults.Set(kSimFaultSilent, 2);
    model.Receive(kInquiryToAll, link);
    model.Receive(kInquiryToAll, link);
    EXPECT_TRUE(link.answers.empty());
    model.Receive(kInquiryToAll, link);
    EXPECT_EQ(link.answers.size(), 1u);

    faults.Set(kSimFaultSilent, 0);
    for (int i = 0; i < 5; ++i)
        model.Receive(kInquiryToAll, link);
    EXPECT_EQ(link.answers.size(), 1u);
    faults.Clear(kSimFaultSilent);
    model.Receive(kInquiryToAll, link);
    EXPECT_EQ(link.answers.size(), 2u);
}

TEST(SimIdentityModel, ASplitInquiryIsAnsweredOnceWhenItsEndArrives)
{
    SimFaultSwitches faults;
    SimIdentityModel model(Identity(0x30005, k203), faults);
    CaptureLink link;
    model.Receive(Bytes{0xF0, 0x7E, 0x7F}, link);
    EXPECT_TRUE(link.answers.empty());
    model.Receive(Bytes{0x06, 0x01, 0xF7}, link);
    EXPECT_EQ(link.answers.size(), 1u);
}

TEST(SimLoopbackModel, EveryPieceComesBackAsItWasSent)
{
    SimLoopbackModel model;
    CaptureLink link;
    model.Receive(Bytes{0xF0, 0x01}, link);
    model.Receive(Bytes{0x90, 0x40, 0x7F}, link);
    EXPECT_EQ(link.answers, (std::vector<Answer>{{{0xF0, 0x01}, 0}, {{0x90, 0x40, 0x7F}, 0}}));
}

TEST(SimSysExAssembler, KeepsOnlyWholeMessagesWithinTheLimit)
{
    SimSysExAssembler assembler(4);
    std::vector<Bytes> messages;
    const auto collect = [&](std::span<const u8> message) { messages.emplace_back(message.begin(), message.end()); };
    assembler.Feed(Bytes{0xF0, 0x01, 0xF0, 0x02, 0xF7}, collect);       // a second F0 restarts
    assembler.Feed(Bytes{0xF7, 0x03, 0xF0, 0x01, 0x02, 0x03}, collect);  // stray F7 and data; long
    assembler.Feed(Bytes{0x04, 0xF7, 0xF0, 0xF7}, collect);
    EXPECT_EQ(messages, (std::vector<Bytes>{{0xF0, 0x02, 0xF7}, {0xF0, 0xF7}}));
}

TEST(SimRegistries, StartWithTheBuiltInKindsAndTakeNewOnes)
{
    EXPECT_EQ(SimModelRegistry::Find("identity")->path, SimModelPath::kMidi);
    EXPECT_EQ(SimModelRegistry::Find("loopback")->path, SimModelPath::kMidi);
    EXPECT_EQ(SimModelRegistry::Find("echo")->path, SimModelPath::kHid);
    EXPECT_FALSE(SimModelRegistry::Find("amp"));
    EXPECT_TRUE(SimFaultRegistry::Find(kSimFaultSilent)->takesValue);
    EXPECT_FALSE(SimFaultRegistry::Find(kSimFaultSysExNeverCompletes)->takesValue);
    EXPECT_TRUE(SimFaultRegistry::Find(kSimFaultSysExCompleteMs)->takesValue);

    SimModelRegistry::Register("test-mute", {SimModelPath::kMidi, {}, {}});
    EXPECT_TRUE(SimModelRegistry::Find("test-mute"));
    SimFaultRegistry::Register("test-fault", {false});
    EXPECT_TRUE(SimFaultRegistry::Find("test-fault"));
}

}  // namespace
