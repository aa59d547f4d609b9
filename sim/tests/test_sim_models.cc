/*
 * Checks the simulated MIDI devices and their helpers by feeding them hand-written bytes and
 * comparing what comes back. A typical test fills a SimMidiEntry, builds a model from it and
 * passes bytes to Receive with a CaptureLink, which stores the answers and their delays in order
 * for comparison with the expected replies. Tables cover the identity, echo and
 * amplifier-with-guitar replies. Single tests cover state that outlasts one call, such as
 * half-received messages, faults, link switches and boot counts, and also the inserter, the
 * assembler, the registries and a dump on disk.
 */
#include "SimAmpWithGuitarModel.h"
#include "SimFaultSwitches.h"
#include "SimIdentityBootModel.h"
#include "SimIdentityModel.h"
#include "SimLoopbackModel.h"
#include "SimLyrantGuitarModel.h"
#include "SimModelRegistry.h"
#include "SimRealtimeInserter.h"
#include "SimSysExAssembler.h"
#include "SimSysExEchoModel.h"
#include "support/SimCaseName.h"
#include "support/SimInsertedBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The third byte is the channel asked for. 7F addresses every channel, so a model set to channel 3
// answers this as well as one left on the default 0.
const Bytes kInquiryToAll = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

struct Answer {
    Bytes bytes;
    u32 delayMs;
    // Lets EXPECT_EQ compare whole vectors, so a wrong count, order, byte or delay fails a test.
    friend bool operator==(const Answer&, const Answer&) = default;
};

// Stands in for the link a model answers through. Nothing is delayed here: the requested delay is
// stored beside the bytes, so tests need not wait.
class CaptureLink : public SimModelLink {
public:
    void Answer(Bytes bytes, u32 delayMs) override { answers.push_back({std::move(bytes), delayMs}); }
    // Inside this class the name Answer means the method above, so the type needs the word struct
    // to be found.
    std::vector<struct Answer> answers;
};

// The id holds the family above bit 16 and the model below it, each sent low byte first: 0x70001
// goes out as 07 00 01 00. The model is split at eight bits, so 0x0312 gives 12 03.
SimMidiEntry Identity(u32 deviceId, SimVersion version)
{
    SimMidiEntry settings;
    settings.deviceId = deviceId;
    settings.version = version;
    return settings;
}

// One row of the identity table. An empty replies list means the inquiry must go unanswered, and
// delayMs is expected of every reply in the row.
struct IdentityCase {
    const char* name;
    SimMidiEntry settings;
    Bytes inquiry;
    std::vector<Bytes> replies;
    u32 delayMs = 0;
};

// GoogleTest finds this by argument type and prints the case name on a failure instead of the raw
// bytes of the struct.
void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }

// Works on its own copy, so a table row can alter one setting inline. The plain function pointer
// accepts only lambdas that capture nothing.
SimMidiEntry With(SimMidiEntry settings, void (*change)(SimMidiEntry&))
{
    change(settings);
    return settings;
}

class SimIdentityReplies : public testing::TestWithParam<IdentityCase> {};

// Sends the row's inquiry in a single Receive and compares the full list of answers, so an extra
// reply fails as surely as a missing one.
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

// The letter is the last field here but goes first in the reply: 'b', '1', '0', '2' as ASCII, or
// 2, 1, 0, 2 in raw encoding, where b is sent as 2.
const SimVersion k102b{1, 0, 2, 'b'};
// A zero letter means none. The reply still has its four version bytes, with 00 in the letter's
// place.
const SimVersion k203{2, 0, 3, 0};

// In each built reply, byte 2 is the channel, bytes 5 to 7 the maker, 8 and 9 the family, 10 and
// 11 the model, and 12 to 15 the version. Update mode changes only byte 11, from 00 to 40. Replies
// given as replyBytes are sent as they stand, without this layout.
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
                         // One inquiry draws two identical replies, and the count does not depend
                         // on how many pieces the inquiry came in.
                         s.answers = 2;
                         // Both replies are expected with a delay of 40, so the second is not
                         // pushed back to 80.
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
    [](const testing::TestParamInfo<IdentityCase>& info) { return SimCaseName(info.param.name); });

TEST(SimIdentityModel, TheSilentFaultSwallowsTheNextInquiriesOrAll)
{
    // The switches are changed after the model is built and still take effect, so the model must
    // see this same object and not a snapshot. It has to outlive the model.
    SimFaultSwitches faults;
    SimIdentityModel model(Identity(0x30005, k203), faults);
    CaptureLink link;
    // A value above zero is a budget used up one inquiry at a time: two are swallowed and the
    // third is answered.
    faults.Set(kSimFaultSilent, 2);
    model.Receive(kInquiryToAll, link);
    model.Receive(kInquiryToAll, link);
    EXPECT_TRUE(link.answers.empty());
    model.Receive(kInquiryToAll, link);
    EXPECT_EQ(link.answers.size(), 1u);

    // Zero does not mean off but without limit: five inquiries add nothing to the one answer
    // already stored. Only Clear ends it.
    faults.Set(kSimFaultSilent, 0);
    for (int i = 0; i < 5; ++i)
        model.Receive(kInquiryToAll, link);
    EXPECT_EQ(link.answers.size(), 1u);
    faults.Clear(kSimFaultSilent);
    model.Receive(kInquiryToAll, link);
    EXPECT_EQ(link.answers.size(), 2u);
}

// The model has to keep the unfinished message between Receive calls; treating each piece alone
// would never see a whole inquiry.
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

// The first piece is a SysEx with no F7. It must come back at once and by itself, neither held for
// its end nor joined to the next piece.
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
    // The limit counts more than the data bytes: below, a message with four data bytes, six bytes
    // in all, is dropped.
    SimSysExAssembler assembler(4);
    std::vector<Bytes> messages;
    // Copies each message, because a span owns nothing and may not be valid after the callback
    // returns.
    const auto collect = [&](std::span<const u8> message) { messages.emplace_back(message.begin(), message.end()); };
    assembler.Feed(Bytes{0xF0, 0x01, 0xF0, 0x02, 0xF7}, collect);       // a second F0 restarts
    assembler.Feed(Bytes{0xF7, 0x03, 0xF0, 0x01, 0x02, 0x03}, collect);  // stray F7 and data; long
    // Ends the long message begun in the previous call, which must be dropped whole and not
    // delivered shortened. The F0 F7 after it shows that the assembler recovers and that a message
    // without data still counts.
    assembler.Feed(Bytes{0x04, 0xF7, 0xF0, 0xF7}, collect);
    EXPECT_EQ(messages, (std::vector<Bytes>{{0xF0, 0x02, 0xF7}, {0xF0, 0xF7}}));
}

// The echo's reply for a request header (its bytes 1 to 6), built from the
// rule: F0, the header, data bytes 00 to 7F over and over, F7.
Bytes EchoReply(const Bytes& header, size_t size)
{
    Bytes reply{0xF0};
    reply.insert(reply.end(), header.begin(), header.end());
    // Stops one byte short to leave room for F7. For size 8, F0 and the six header bytes already
    // make 7, so no data is added. A smaller size would still give 8 bytes, so callers pass 8 or
    // more.
    for (size_t i = 0; reply.size() < size - 1; ++i)
        reply.push_back(u8(i % 128));
    reply.push_back(0xF7);
    return reply;
}

// The options are filled through a pointer of their own type before they go into the entry, whose
// options member serves several models with different option types.
SimMidiEntry Echo(u32 replySize)
{
    SimMidiEntry settings;
    settings.model = "sysex-echo";
    auto options = std::make_shared<SimSysExEchoOptions>();
    options->replySize = replySize;
    settings.options = options;
    return settings;
}

struct EchoCase {
    const char* name;
    u32 replySize;
    std::vector<Bytes> pieces;  // what the host sends, one Receive each
    std::vector<Bytes> replies;
};

void PrintTo(const EchoCase& c, std::ostream* out)
{
    *out << c.name;
}

class SimSysExEchoReplies : public testing::TestWithParam<EchoCase> {};

// The echo may cut a reply into several answers. Only the upper bound of a block is checked, and
// the blocks are joined before comparing, so the test does not depend on where the cuts fall.
TEST_P(SimSysExEchoReplies, AreTheExactBytesInBoundedBlocks)
{
    SimSysExEchoModel model(Echo(GetParam().replySize));
    CaptureLink link;
    for (const Bytes& piece : GetParam().pieces)
        model.Receive(piece, link);
    Bytes joined;
    for (const Answer& answer : link.answers) {
        EXPECT_LE(answer.bytes.size(), SimSysExEchoModel::kBlockBytes);
        EXPECT_EQ(answer.delayMs, 0u);
        joined.insert(joined.end(), answer.bytes.begin(), answer.bytes.end());
    }
    // Replies to several requests are joined too, so the comparison also proves that one reply
    // ends before the next begins.
    Bytes expected;
    for (const Bytes& reply : GetParam().replies)
        expected.insert(expected.end(), reply.begin(), reply.end());
    EXPECT_EQ(joined, expected);
}

const Bytes kEchoHeader = {0x00, 0x3F, 0x2A, 0x05, 0x11, 0x22};
// The 7F after the header is request data that the reply does not repeat: reply data starts at 00
// whatever the request carried.
const Bytes kEchoRequest = {0xF0, 0x00, 0x3F, 0x2A, 0x05, 0x11, 0x22, 0x7F, 0xF7};

// The shortest request that gets an answer has eight bytes: F0, three maker bytes, three more to
// copy and F7. The rows with six and seven bytes sit just below that limit, and the 2B row differs
// from a good request in its maker only.
INSTANTIATE_TEST_SUITE_P(
    Table, SimSysExEchoReplies,
    testing::Values(
        EchoCase{"one KiB", 1024, {kEchoRequest}, {EchoReply(kEchoHeader, 1024)}},
        EchoCase{"64 KiB", 65536, {kEchoRequest}, {EchoReply(kEchoHeader, 65536)}},
        EchoCase{"the least reply is the header alone",
                 8,
                 {kEchoRequest},
                 {{0xF0, 0x00, 0x3F, 0x2A, 0x05, 0x11, 0x22, 0xF7}}},
        EchoCase{"a request split in pieces with real-time bytes",
                 300,
                 {{0xF0, 0x00, 0x3F}, {0xF8, 0x2A, 0x05, 0x11}, {0x22, 0xF7}},
                 {EchoReply(kEchoHeader, 300)}},
        EchoCase{"two requests answered in arrival order",
                 200,
                 {{0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x02, 0x03, 0xF7, 0xF0, 0x00, 0x3F, 0x2A, 0x04, 0x05, 0x06, 0xF7}},
                 {EchoReply({0x00, 0x3F, 0x2A, 0x01, 0x02, 0x03}, 200),
                  EchoReply({0x00, 0x3F, 0x2A, 0x04, 0x05, 0x06}, 200)}},
        EchoCase{"a request of six bytes gets none", 100, {{0xF0, 0x00, 0x3F, 0x2A, 0x01, 0xF7}}, {}},
        // Its byte 6 would be the F7: there is no sixth data byte to copy.
        EchoCase{"a request of seven bytes gets none", 100, {{0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x02, 0xF7}}, {}},
        EchoCase{"another maker's SysEx gets none", 100, {{0xF0, 0x00, 0x3F, 0x2B, 0x01, 0x02, 0x03, 0xF7}}, {}},
        EchoCase{"an identity inquiry gets none", 100, {kInquiryToAll}, {}},
        EchoCase{"a request cut by a status byte gets none",
                 100,
                 {{0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x90, 0x02, 0x03, 0xF7}},
                 {}}),
    [](const testing::TestParamInfo<EchoCase>& info) { return SimCaseName(info.param.name); });

// Checks the EchoReply helper itself, since the table's expected bytes rest on it. Data starts at
// index 7, after F0 and the six header bytes.
TEST(SimSysExEchoModel, CountsItsDataBytesFromZeroToSevenFAndRoundAgain)
{
    const Bytes reply = EchoReply(kEchoHeader, 1024);
    ASSERT_EQ(reply.size(), 1024u);
    EXPECT_EQ(reply[7], 0x00);
    EXPECT_EQ(reply[7 + 127], 0x7F);
    EXPECT_EQ(reply[7 + 128], 0x00);
    // The last data byte, just before F7: 1015 % 128 is 119, so the count stops partway through a
    // round.
    EXPECT_EQ(reply[1022], (1022 - 7) % 128);
    EXPECT_EQ(reply.back(), 0xF7);
}

const SimVersion k105{1, 0, 5, 0};

// One entry describes two devices. The amplifier uses the entry's own id and version, the guitar
// takes its own from the options, and both reply on channel 3.
SimMidiEntry AmpWithGuitar()
{
    SimMidiEntry settings = Identity(0x30008, SimVersion{2, 1, 0, 0});
    settings.model = "amp-with-guitar";
    settings.channel = 3;
    auto options = std::make_shared<SimAmpWithGuitarOptions>();
    options->guitarId = 0x70004;
    options->guitarVersion = k105;
    settings.options = options;
    return settings;
}

// Selectors 0F and 10 are the two link switches. Value 1 turns one on and 0 turns it off.
Bytes LinkMessage(u8 selector, u8 value)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x03, selector, value, 0xF7};
}

const Bytes kAmpReply = {0xF0, 0x7E, 0x03, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x03,
                         0x00, 0x08, 0x00, 0x00, '2',  '1',  '0',  0xF7};
const Bytes kGuitarReply = {0xF0, 0x7E, 0x03, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x07,
                            0x00, 0x04, 0x00, 0x00, '1',  '0',  '5',  0xF7};

// One row of the link table: the messages that set the switches, and whether the guitar must then
// reply after the amplifier.
struct LinkCase {
    const char* name;
    std::vector<Bytes> before;  // messages sent before the inquiry
    bool guitarAnswers;
};

void PrintTo(const LinkCase& c, std::ostream* out)
{
    *out << c.name;
}

class SimAmpWithGuitarLinks : public testing::TestWithParam<LinkCase> {};

// Link messages must draw no answer themselves, which is checked before the inquiry so that a
// stray reply is not mistaken for part of the pair. The amplifier answers in every row, and always
// first.
TEST_P(SimAmpWithGuitarLinks, LetTheGuitarAnswerOnlyWhileBothAreOn)
{
    SimFaultSwitches faults;
    SimAmpWithGuitarModel model(AmpWithGuitar(), faults);
    CaptureLink link;
    for (const Bytes& message : GetParam().before)
        model.Receive(message, link);
    EXPECT_TRUE(link.answers.empty());
    model.Receive(kInquiryToAll, link);
    std::vector<Answer> expected{{kAmpReply, 0}};
    if (GetParam().guitarAnswers)
        expected.push_back({kGuitarReply, 0});
    EXPECT_EQ(link.answers, expected);
}

// The switches are independent and may come in either order or in one piece. In the row with value
// 2, switch 10 stays on as it was; in the row with maker 2B, it was never turned on, so the guitar
// stays silent.
INSTANTIATE_TEST_SUITE_P(
    Table, SimAmpWithGuitarLinks,
    testing::Values(
        LinkCase{"no link", {}, false}, LinkCase{"0F alone", {LinkMessage(0x0F, 1)}, false},
        LinkCase{"10 alone", {LinkMessage(0x10, 1)}, false},
        LinkCase{"both on", {LinkMessage(0x0F, 1), LinkMessage(0x10, 1)}, true},
        LinkCase{"both on in the other order", {LinkMessage(0x10, 1), LinkMessage(0x0F, 1)}, true},
        LinkCase{"both on in one piece",
                 {{0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x0F, 0x01, 0xF7, 0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x10, 0x01, 0xF7}},
                 true},
        LinkCase{"10 off again", {LinkMessage(0x0F, 1), LinkMessage(0x10, 1), LinkMessage(0x10, 0)}, false},
        LinkCase{"both off as the host turns them off",
                 {LinkMessage(0x0F, 1), LinkMessage(0x10, 1), LinkMessage(0x10, 0), LinkMessage(0x0F, 0)},
                 false},
        LinkCase{"a value other than 00 or 01 changes nothing",
                 {LinkMessage(0x0F, 1), LinkMessage(0x10, 1), LinkMessage(0x10, 2)},
                 true},
        LinkCase{"another maker's message changes nothing",
                 {LinkMessage(0x0F, 1), {0xF0, 0x00, 0x3F, 0x2B, 0x03, 0x10, 0x01, 0xF7}},
                 false}),
    [](const testing::TestParamInfo<LinkCase>& info) { return SimCaseName(info.param.name); });

TEST(SimAmpWithGuitarModel, AnUnplugTurnsBothLinksOffAndEachAnswerRepeatsThePair)
{
    SimMidiEntry settings = AmpWithGuitar();
    // With two answers the whole pair repeats: amplifier, guitar, amplifier, guitar, and not each
    // device twice in a row.
    settings.answers = 2;
    SimFaultSwitches faults;
    SimAmpWithGuitarModel model(settings, faults);
    CaptureLink link;
    model.Receive(LinkMessage(0x0F, 1), link);
    model.Receive(LinkMessage(0x10, 1), link);
    model.Receive(kInquiryToAll, link);
    EXPECT_EQ(link.answers,
              (std::vector<Answer>{{kAmpReply, 0}, {kGuitarReply, 0}, {kAmpReply, 0}, {kGuitarReply, 0}}));
    link.answers.clear();
    // Unplugging clears the link switches but not the settings, so the amplifier still answers
    // twice and the guitar not at all.
    model.Unplugged();
    model.Receive(kInquiryToAll, link);
    EXPECT_EQ(link.answers, (std::vector<Answer>{{kAmpReply, 0}, {kAmpReply, 0}}));
}

TEST(SimRealtimeInserter, PutsAlternatingClockAndSensingBytesAtLoggedPositions)
{
    // Every value stays below 80, so an F8 or FE in the stream can only be an inserted byte.
    Bytes bytes(65536);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = u8(i % 128);
    SimRealtimeInserter inserter(0x30002);
    std::vector<SimInsertedByte> inserted;
    const Bytes stream = inserter.Pass(bytes, 16u, inserted);
    EXPECT_EQ(stream.size(), bytes.size() + inserted.size());
    // Taking out the logged bytes must restore the input exactly, which proves both that the log
    // is right and that no input byte was lost or changed.
    EXPECT_EQ(SimWithoutInserted(stream, inserted), bytes);
    // A mean gap of 16 over 64 KiB: about 4096 bytes.
    EXPECT_GT(inserted.size(), 3600u);
    // The gaps vary, so the count is held to a range of about 500 either side of 65536 / 16 =
    // 4096.
    EXPECT_LT(inserted.size(), 4600u);
    // The alternation starts with F8, so even entries are F8 and odd ones FE.
    for (size_t i = 0; i < inserted.size(); ++i)
        EXPECT_EQ(inserted[i].byte, i % 2 == 0 ? 0xF8 : 0xFE) << i;

    // The same device id repeats the run; another does not.
    SimRealtimeInserter again(0x30002);
    std::vector<SimInsertedByte> repeated;
    EXPECT_EQ(again.Pass(bytes, 16u, repeated), stream);
    EXPECT_EQ(repeated, inserted);
    SimRealtimeInserter other(0x30003);
    std::vector<SimInsertedByte> different;
    EXPECT_NE(other.Pass(bytes, 16u, different), stream);
}

TEST(SimRealtimeInserter, CountsPositionsAcrossCallsAndInsertsBeforeEveryByteAtGapOne)
{
    SimRealtimeInserter inserter(0);
    std::vector<SimInsertedByte> inserted;
    // Without a gap nothing is inserted, yet these three bytes still count: the next call's first
    // insertion is logged at position 3.
    EXPECT_EQ(inserter.Pass({0x90, 0x40, 0x7F}, std::nullopt, inserted), (Bytes{0x90, 0x40, 0x7F}));
    EXPECT_TRUE(inserted.empty());
    EXPECT_EQ(inserter.Pass({0xF0, 0x01, 0xF7}, 1u, inserted), (Bytes{0xF8, 0xF0, 0xFE, 0x01, 0xF8, 0xF7}));
    // Positions refer to the output stream, inserted bytes included: F8 at 3, F0 at 4, FE at 5, 01
    // at 6, F8 at 7, F7 at 8.
    EXPECT_EQ(inserted, (std::vector<SimInsertedByte>{{3, 0xF8}, {5, 0xFE}, {7, 0xF8}}));
    EXPECT_EQ(inserter.Pass({0x80}, 0u, inserted), (Bytes{0xFE, 0x80}));  // a value of 0 counts as 1
    // Both the position and the alternation carry over between calls: the last insertion was F8 at
    // 7, so this one is FE at 9.
    EXPECT_EQ(inserted.back(), (SimInsertedByte{9, 0xFE}));
}

TEST(SimRegistries, StartWithTheBuiltInKindsAndTakeNewOnes)
{
    EXPECT_EQ(SimModelRegistry::Find("identity")->path, SimModelPath::kMidi);
    EXPECT_EQ(SimModelRegistry::Find("loopback")->path, SimModelPath::kMidi);
    EXPECT_EQ(SimModelRegistry::Find("echo")->path, SimModelPath::kHid);
    for (const char* midi : {"amp-with-guitar", "sysex-echo", "bridge", "identity-boot", "lyrant-guitar"})
        EXPECT_EQ(SimModelRegistry::Find(midi)->path, SimModelPath::kMidi) << midi;
    EXPECT_EQ(SimFaultRegistry::Find(kSimFaultRealtime)->defaultValue, kSimRealtimeDefaultGap);
    EXPECT_EQ(SimFaultRegistry::Find(kSimFaultRealtime)->minimum, 1u);
    // Lookup needs the full name; the beginning of "amp-with-guitar" does not match.
    EXPECT_FALSE(SimModelRegistry::Find("amp"));
    EXPECT_TRUE(SimFaultRegistry::Find(kSimFaultSilent)->takesValue);
    EXPECT_FALSE(SimFaultRegistry::Find(kSimFaultSysExNeverCompletes)->takesValue);
    EXPECT_TRUE(SimFaultRegistry::Find(kSimFaultSysExCompleteMs)->takesValue);

    // Registration goes through static calls, so these entries are not tied to an object of this
    // test. Their names must differ from those of the built-in kinds.
    SimModelRegistry::Register("test-mute", {SimModelPath::kMidi, {}, {}});
    EXPECT_TRUE(SimModelRegistry::Find("test-mute"));
    SimFaultRegistry::Register("test-fault", {false});
    EXPECT_TRUE(SimFaultRegistry::Find("test-fault"));
}

// The update-mode bit of an identity reply: byte 11 (m1), 0x40.
bool InBootCode(const Bytes& reply)
{
    // Uses at(), so a reply too short to have a byte 11 throws instead of reading past the end.
    return (reply.at(11) & 0x40) != 0;
}

TEST(SimIdentityBootModel, AnswersInBootCodeForItsFirstInquiriesThenStarted)
{
    SimMidiEntry settings = Identity(0x140000, k203);
    // Two answers an inquiry show that the boot count goes by inquiries: counted by answers, the
    // budget of 2 would be spent after one inquiry.
    settings.answers = 2;
    auto options = std::make_shared<SimIdentityBootOptions>();
    options->bootInquiries = 2;
    settings.options = options;
    SimFaultSwitches faults;
    // Swallows the first inquiry. The boot count must not move for it, so inquiries two and three
    // are still answered in boot code and the fourth as started.
    faults.Set(kSimFaultSilent, 1);
    SimIdentityBootModel model(settings, faults);
    CaptureLink link;
    std::vector<bool> boot;
    for (int inquiry = 0; inquiry < 4; ++inquiry) {
        link.answers.clear();
        model.Receive(kInquiryToAll, link);
        // Every answer to one inquiry is the same.
        if (!link.answers.empty()) {
            EXPECT_EQ(link.answers.front(), link.answers.back());
        }
        // An inquiry without an answer is recorded as false, the same as a started reply; the
        // emptiness check also keeps front() off an empty vector.
        boot.push_back(!link.answers.empty() && InBootCode(link.answers.front().bytes));
    }
    // The first inquiry went unanswered and does not count.
    EXPECT_EQ(boot, (std::vector<bool>{false, true, true, false}));
    model.Receive(kInquiryToAll, link);
    EXPECT_FALSE(InBootCode(link.answers.back().bytes));
    // Apart from the bit the reply is the identity model's.
    Bytes started = SimEncodeIdentityReply(settings);
    EXPECT_EQ(link.answers.back().bytes, started);

    // Starts the boot count afresh, so the next inquiry is answered with bit 6 of byte 11 set
    // again.
    model.Unplugged();
    link.answers.clear();
    model.Receive(kInquiryToAll, link);
    ASSERT_EQ(link.answers.size(), 2u);
    Bytes booting = started;
    booting[11] |= 0x40;
    EXPECT_EQ(link.answers.front().bytes, booting);
}

TEST(SimLyrantGuitarModel, AnswersTheBrandQueryAndIgnoresOtherMessages)
{
    SimMidiEntry settings = Identity(0x70005, k203);
    settings.replyDelayMs = 3;
    auto options = std::make_shared<SimLyrantGuitarOptions>();
    options->brand = 6;
    settings.options = options;
    SimFaultSwitches faults;
    SimLyrantGuitarModel model(settings, faults);
    CaptureLink link;
    // Bytes 4 and 5 are the family and model of device id 0x70005, and byte 6 is the command. The
    // reply repeats bytes 1 to 6 and puts the brand, 06, in place of the two zeros.
    const Bytes query = {0xF0, 0x00, 0x3F, 0x2A, 0x07, 0x05, 0x18, 0x00, 0x00, 0xF7};
    model.Receive(query, link);
    ASSERT_EQ(link.answers.size(), 1u);
    EXPECT_EQ(link.answers[0], (Answer{{0xF0, 0x00, 0x3F, 0x2A, 0x07, 0x05, 0x18, 0x06, 0xF7}, 3}));

    // Each message departs from the query in one respect, so each shows a separate check. None may
    // draw an answer.
    const Bytes others[] = {
        {0xF0, 0x00, 0x3F, 0x2A, 0x07, 0x05, 0x19, 0x00, 0x00, 0xF7},  // another command
        {0xF0, 0x00, 0x3F, 0x2A, 0x07, 0x04, 0x18, 0x00, 0x00, 0xF7},  // another model
        {0xF0, 0x00, 0x3F, 0x2B, 0x07, 0x05, 0x18, 0x00, 0x00, 0xF7},  // another maker
        {0xF0, 0x00, 0x3F, 0x2A, 0x07, 0x05, 0x18, 0x00, 0xF7},        // cut short
    };
    for (const Bytes& other : others)
        model.Receive(other, link);
    EXPECT_EQ(link.answers.size(), 1u);

    // It is an identity device too, and "silent" takes its brand queries.
    model.Receive(kInquiryToAll, link);
    ASSERT_EQ(link.answers.size(), 2u);
    EXPECT_EQ(link.answers[1].bytes, SimEncodeIdentityReply(settings));
    // The budget of one is spent on a brand query, so the fault covers more than identity
    // inquiries.
    faults.Set(kSimFaultSilent, 1);
    model.Receive(query, link);
    EXPECT_EQ(link.answers.size(), 2u);
}

// A compressed segment of one byte (0x01) in pieces as a host sends them:
// the chunk's event in the dump's record carries the bytes that brought it,
// so that the record accounts for the link's traffic.
TEST(SimLyrantGuitarModel, RecordsACompressedChunkWithItsBytes)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folderName[] = "/tmp/sim_lyrant_XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    const std::filesystem::path folder = folderName;
    SimMidiEntry settings = Identity(0x70005, k203);
    auto options = std::make_shared<SimLyrantGuitarOptions>();
    // Only the parent folder exists at this point; the test leaves making "dump" to the model.
    options->dumpFolder = (folder / "dump").string();
    settings.options = options;
    SimFaultSwitches faults;
    SimLyrantGuitarModel model(settings, faults);
    CaptureLink link;
    // Open: type 5D, length 1 and 0x4000 coded bytes a chunk, six nibbles each, low first.
    model.Receive(Bytes{0xF0, 0x00, 0x3F, 0x2A, 0x07, 0x05, 0x5D, 1, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0x01}, link);
    // The chunk: 0x01 packed as 00 40, then its sum 0x40 as nibbles low, high; in two pieces.
    model.Receive(Bytes{0x00, 0x40}, link);
    // The chunk's sum is 00 + 40 = 0x40, sent as low nibble 0 and high nibble 4. No F0 or F7
    // stands around the chunk, because all four pieces belong to one SysEx.
    model.Receive(Bytes{0x00, 0x04}, link);
    // The tail: the segment's byte sum as six nibbles, then F7.
    model.Receive(Bytes{1, 0, 0, 0, 0, 0, 0xF7}, link);
    const Bytes taken = {0xF0, 0x00, 0x3F, 0x2A, 0x07, 0x05, 0x7F, 0xF7};
    // Fixes that two answers come back over the four pieces, not which piece draws which.
    EXPECT_EQ(link.answers, (std::vector<Answer>{{taken, 0}, {taken, 0}}));
    // The dump files are opened only after this call, when the model has been told that the run is
    // over.
    model.WorldStopped();

    std::ifstream events(folder / "dump" / "events.jsonl");
    std::vector<std::string> chunks;
    for (std::string line; std::getline(events, line);)
        if (line.find("\"op\":\"chunk\"") != std::string::npos)
            chunks.push_back(line);
    ASSERT_EQ(chunks.size(), 1u);
    // Four bytes brought the chunk: two coded and two of sum, over two pieces. The comma in the
    // pattern keeps a length such as 40 from matching.
    EXPECT_NE(chunks[0].find("\"length\":4,"), std::string::npos) << chunks[0];
    std::ifstream code(folder / "dump" / "code.bin", std::ios::binary);
    // The coded pair holds seven bits a byte, high bits first: 00 gives seven zeros and the top
    // bit of 40 gives the final 1, which makes 0x01.
    EXPECT_EQ(code.get(), 0x01);
    std::filesystem::remove_all(folder);
}

}  // namespace
