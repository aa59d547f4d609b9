/*
 * Feeds bytes to a route parser, a stream parser and a direct parser and compares what each
 * delivers, written as text lines by a collector, with the lines expected. The route rows go in
 * byte by byte, with caller resets between bytes where a row asks for them. The stream and direct
 * rows are run again for each way Feedings cuts their input, with a fresh collector each time, so
 * a result that depends on call boundaries fails. Separate tests cover the route parser's event
 * buffer, the times of packets and the direct parser with callbacks left out.
 */
#include "support/QvMidiCollectors.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;
using Lines = std::vector<std::string>;

// A SysEx message of size bytes in all: 0xF0, data bytes counting up, 0xF7.
Bytes SysEx(size_t size)
{
    Bytes message{0xF0};
    // Stops one byte short so that the closing byte brings the total to size: SysEx(256) is F0,
    // 254 data bytes and F7. The modulo keeps bit 7 clear, since a set bit would make the byte a
    // status. A size below 2 still gives the two bytes F0 F7.
    for (size_t i = 0; message.size() + 1 < size; ++i)
        message.push_back(u8(i % 0x80));
    message.push_back(0xF7);
    return message;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// The lines of message cut into consecutive pieces of the sizes given, each
// after the prefix.
Lines Pieces(const std::string& prefix, const Bytes& message, std::initializer_list<size_t> sizes)
{
    Lines lines;
    size_t at = 0;
    // The sizes have to cover the message exactly, because each piece is read straight from
    // message.data() without a bound of its own. For 300 bytes cut as {255, 45}, the second piece
    // starts at offset 255.
    for (const size_t size : sizes) {
        lines.push_back(prefix + HexBytes(message.data() + at, size));
        at += size;
    }
    EXPECT_EQ(at, message.size()) << "the pieces do not add up to the message";
    return lines;
}

Lines Concat(std::initializer_list<Lines> parts)
{
    Lines joined;
    for (const Lines& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// The maker's identity reply for family 3, model 2, firmware 1.2.3.4.
const Bytes kIdentityReply = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x03,
                              0x00, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF7};

// --- Route parser ------------------------------------------------------------------------

constexpr int kResetKeepingSysEx = -1;  // the caller's Reset(false) in the middle of the input
// Both markers are negative, so no byte value from 0 to 255 can be taken for one of them.
constexpr int kForcedReset = -2;        // the caller's Reset(true)

struct RouteCase {
    const char* name;
    // Held as int, not u8, so that the negative reset markers fit beside the bytes.
    std::vector<int> input;  // bytes, or a reset
    RouteOptions options;
    Lines expected;
};

// Stands above the table because objects at namespace scope in one file are initialised from top
// to bottom, and the rows below copy it.
const Bytes kSysEx300 = SysEx(300);

// Widens bytes to int so that a generated message can stand in a RouteCase input, where resets may
// be mixed in.
std::vector<int> Ints(const Bytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

std::vector<int> IntsJoin(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> joined;
    for (const auto& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name when a test fails.
// Without it the parameter would be shown as a dump of its raw memory.
void PrintTo(const RouteCase& row, std::ostream* out) { *out << row.name; }

// A status is kept after its message is delivered, so 90 40 7F 41 00 gives a second note 90 41 00
// until a reset or another status ends it. A SysEx cut off by a status byte is delivered with F7
// added. One event takes 256 bytes and its last place is kept for the closing byte: a SysEx of 256
// fits whole, while one of 300 breaks after 255 bytes and leaves 45. With partialSysEx off the
// same 300 bytes give no line at all, and the following note still arrives.
const RouteCase kRouteCases[] = {
    {"NoteThenRunningStatusWhenOnlyTheEventIsEmptied", {0x90, 0x40, 0x7F, 0x41, 0x00}, {}, {"90 40 7F", "90 41 00"}},
    {"ParserResetByTheCallerEndsRunningStatus",
     {0x90, 0x40, 0x7F, 0x41, 0x00},
     {.partialSysEx = true, .resetParser = true},
     {"90 40 7F"}},
    {"ProgramChangeCompletesWithTwoBytes", {0xC5, 0x10, 0x11}, {}, {"C5 10", "C5 11"}},
    {"ChannelPressureIsNotPassedOn", {0xD5, 0x10, 0xC5, 0x11}, {}, {"C5 11"}},
    {"SysExOfFourBytes", {0xF0, 0x01, 0x02, 0xF7}, {}, {"sysex F0 01 02 F7"}},
    {"EmptySysEx", {0xF0, 0xF7}, {}, {"sysex F0 F7"}},
    {"StatusByteEndsSysExAndServesTheNextDataBytes",
     {0xF0, 0x01, 0x90, 0x40, 0x7F},
     {},
     {"sysex F0 01 F7", "90 40 7F"}},
    {"SecondSysExStartEndsTheFirst", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, {}, {"sysex F0 01 F7", "sysex F0 02 F7"}},
    {"RealTimeInsideSysExIsIgnored", {0xF0, 0x01, 0x02, 0xF8, 0x03, 0xF7}, {}, {"sysex F0 01 02 03 F7"}},
    {"RealTimeRightAfterSysExStart", {0xF0, 0xF8, 0x01, 0xFE, 0xF7}, {}, {"sysex F0 01 F7"}},
    {"RealTimeInsideNoteIsIgnored", {0x90, 0xF8, 0x40, 0xFA, 0x7F}, {}, {"90 40 7F"}},
    {"SystemCommonIsCollectedLikeSysEx", {0xF1, 0x23, 0x90, 0x40, 0x7F}, {}, {"sysex F1 23 F7", "90 40 7F"}},
    {"LoneEndOfSysExDoesNothing", {0xF7, 0x90, 0x40, 0x7F}, {}, {"90 40 7F"}},
    {"DataWithoutStatusIsDropped", {0x40, 0x7F, 0x90, 0x40, 0x7F}, {}, {"90 40 7F"}},
    {"InterruptingStatusDropsTheOpenMessage", {0x90, 0x40, 0xC0, 0x05}, {}, {"C0 05"}},
    {"SysExOf256BytesFitsOneEvent", Ints(SysEx(256)), {}, Pieces("sysex ", SysEx(256), {256})},
    {"LongSysExArrivesInPiecesWhenPartialSysExIsOn", Ints(kSysEx300), {}, Pieces("sysex ", kSysEx300, {255, 45})},
    {"LongSysExIsDroppedWholeWhenPartialSysExIsOff",
     IntsJoin({Ints(kSysEx300), {0x90, 0x40, 0x7F}}),
     {.partialSysEx = false, .resetParser = false},
     {"90 40 7F"}},
    {"ForcedResetInsideSysExDropsIt",
     {0xF0, 0x01, 0x02, kForcedReset, 0x03, 0xF7, 0x90, 0x40, 0x7F},
     {},
     {"90 40 7F"}},
    {"ResetOutsideSysExEndsRunningStatus", {0x90, 0x40, 0x7F, kResetKeepingSysEx, 0x41, 0x00}, {}, {"90 40 7F"}},
};

class RouteParserTest : public testing::TestWithParam<RouteCase> {};

TEST_P(RouteParserTest, DeliversTheExpectedEvents)
{
    const RouteCase& row = GetParam();
    RouteCollector collector(row.options);
    for (const int item : row.input) {
        // The comparison in the Reset call gives the argument: true for kForcedReset, which drops
        // an open SysEx, and false for kResetKeepingSysEx.
        if (item == kResetKeepingSysEx || item == kForcedReset)
            collector.parser.Reset(item == kForcedReset);
        else
            collector.Feed(u8(item));
    }
    EXPECT_EQ(collector.lines, row.expected);
    EXPECT_EQ(collector.faults, 0);
}

// The generator turns the row's name into the test's name, so names in the table must be unique
// and hold only letters and digits, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Cases, RouteParserTest, testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RouteParserEventTest, ShortMessagePacksOneToThreeBytes)
{
    // The first byte lands in the top eight bits and unused low bytes stay zero, so C5 10 becomes
    // 0xC5100000. An empty event and one of four bytes both give 0, which marks an event that has
    // no short form.
    const struct {
        Bytes bytes;
        u32 word;
    } rows[] = {
        {{}, 0}, {{0xF6}, 0xF6000000}, {{0xC5, 0x10}, 0xC5100000}, {{0x90, 0x40, 0x7F}, 0x90407F00}, {{0xF0, 1, 2, 0xF7}, 0},
    };
    for (const auto& row : rows) {
        QvMidiRPEvent event;
        for (const u8 byte : row.bytes)
            ASSERT_TRUE(event.Put(byte));
        EXPECT_EQ(event.ShortMessage(), row.word) << HexBytes(row.bytes);
    }
}

TEST(RouteParserEventTest, LastPlaceIsKeptForTheClosingByteAndOverflowSticks)
{
    QvMidiRPEvent event;
    // Fills all places but the last of the 256, which leaves an available space of 1.
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(event.Put(0x01));
    EXPECT_EQ(event.AvalibleSpace(), 1u);
    // Whether there is room depends on the byte: the last place is refused to a data byte and
    // granted to F7.
    EXPECT_FALSE(event.IsRoom(0x01));
    EXPECT_TRUE(event.IsRoom(0xF7));
    // The refused Put marks the event as overflowed. From here even F7 has no room and the
    // available space reads 0, although the size stays at 255, until Reset clears the mark.
    EXPECT_FALSE(event.Put(0x01));
    EXPECT_FALSE(event.IsRoom(0xF7)) << "overflow";
    EXPECT_EQ(event.AvalibleSpace(), 0u);
    EXPECT_EQ(event.Size(), 255u);
    event.Reset();
    EXPECT_TRUE(event.Put(0x01));
    EXPECT_EQ(event.Size(), 1u);
}

TEST(RouteParserEventTest, WithoutAnEventNothingCompletes)
{
    // The parser is given no event to fill, so even the bytes that complete a note and a SysEx
    // must make Process return false.
    QvMidiRouteAndParse parser;
    for (const u8 byte : {0x90, 0x40, 0x7F, 0xF0, 0x01, 0xF7})
        EXPECT_FALSE(parser.Process(byte));
}

// --- Stream parser and direct parser: every row in every way of feeding ----------------

// The same input fed in one call, byte by byte, split in two at every point,
// and in pieces of pseudo-random sizes.
std::vector<std::vector<Bytes>> Feedings(const Bytes& input)
{
    std::vector<std::vector<Bytes>> feedings;
    feedings.push_back({input});
    std::vector<Bytes> single;
    for (const u8 byte : input)
        single.push_back({byte});
    feedings.push_back(single);
    // Split runs from 1 to one below the size, so neither half is empty. An input of n bytes gives
    // n + 9 feedings in all: one whole, one of single bytes, n - 1 splits and 8 random ones, which
    // is 609 for 600 bytes.
    for (size_t split = 1; split < input.size(); ++split)
        feedings.push_back({Bytes(input.begin(), input.begin() + split), Bytes(input.begin() + split, input.end())});
    // The seed is fixed and the standard defines this generator's output, so a failing feeding
    // comes back the same on the next run.
    std::mt19937 random(11);
    for (int round = 0; round < 8; ++round) {
        std::vector<Bytes> pieces;
        for (size_t at = 0; at < input.size();) {
            // Takes 1 to 40 bytes, cut to what is left. The size is never 0, so the loop always
            // moves on.
            const size_t size = std::min<size_t>(input.size() - at, 1 + random() % 40);
            pieces.push_back(Bytes(input.begin() + at, input.begin() + at + size));
            at += size;
        }
        feedings.push_back(pieces);
    }
    return feedings;
}

// Names the feeding in a failure message by its piece sizes: three bytes split after the first
// read "2 pieces: 1 2".
std::string Describe(const std::vector<Bytes>& feeding)
{
    std::string text = std::to_string(feeding.size()) + " pieces:";
    for (const Bytes& piece : feeding)
        text += " " + std::to_string(piece.size());
    return text;
}

struct StreamCase {
    const char* name;
    Bytes input;
    Lines expected;
};

// Lengths around the 256-byte chunk: 257 leaves one byte over, 512 fills two chunks exactly and
// 600 ends in a partial third.
const Bytes kSysEx600 = SysEx(600);
const Bytes kSysEx257 = SysEx(257);
const Bytes kSysEx512 = SysEx(512);

void PrintTo(const StreamCase& row, std::ostream* out) { *out << row.name; }

// Unlike the route parser, a chunk here holds the full 256 bytes, so a SysEx of 257 ends with a
// chunk that is only F7, and one of 512 has no empty third chunk. Real-time bytes overtake the
// message they interrupt: in F0 01 02 F8 03 F7 the F8 comes out first and the SysEx follows
// unbroken. F6 is complete by itself and leaves no running status, so the 40 after it is dropped.
// F5 03 discards the open note and marks the next one with cable 3.
const StreamCase kStreamCases[] = {
    {"RunningStatus", {0x90, 0x40, 0x7F, 0x41, 0x00}, {"90 40 7F", "90 41 00"}},
    {"RunningStatusOfOneDataByte", {0xC0, 0x05, 0x06}, {"C0 05", "C0 06"}},
    {"RealTimeInsideSysExGoesOutAtOnceAndTheSysExStaysWhole",
     {0xF0, 0x01, 0x02, 0xF8, 0x03, 0xF7},
     {"F8", "F0 01 02 03 F7"}},
    {"RealTimeInsideNote", {0x90, 0x40, 0xFC, 0x7F}, {"FC", "90 40 7F"}},
    {"OnlySomeRealTimeBytesArePassed", {0xFA, 0xF9, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0xF8}, {"FA", "FB", "FC", "FF", "F8"}},
    {"SysExOf600BytesInThreeChunks", kSysEx600, Pieces("", kSysEx600, {256, 256, 88})},
    {"SysExOf257BytesEndsWithAChunkOfItsClosingByte", kSysEx257, Pieces("", kSysEx257, {256, 1})},
    {"SysExOf512BytesInTwoChunks", kSysEx512, Pieces("", kSysEx512, {256, 256})},
    {"SystemCommonIsClosedByTheNextStatus", {0xF1, 0x23, 0x90, 0x40, 0x7F}, {"F1 23 F7", "90 40 7F"}},
    {"StatusClosesAnOpenSysEx", {0xF0, 0x01, 0x02, 0x90, 0x40, 0x7F}, {"F0 01 02 F7", "90 40 7F"}},
    {"TuneRequestGoesOutAtOnce", {0xF6, 0x40, 0xF3, 0x05}, {"F6", "F3 05"}},
    {"InterruptingStatusDropsTheOpenMessage", {0x90, 0x40, 0xC0, 0x05}, {"C0 05"}},
    {"DataWithoutStatusIsDropped", {0x40, 0x7F, 0xF7, 0x01}, {}},
    {"CableSelectionIsNotPassedButSetsTheCable",
     {0x90, 0x40, 0xF5, 0x03, 0x91, 0x40, 0x7F, 0xF8},
     {"91 40 7F (cable 3)", "F8"}},
};

class StreamParserTest : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamParserTest, PacketsDoNotDependOnHowTheStreamIsSplit)
{
    const StreamCase& row = GetParam();
    for (const auto& feeding : Feedings(row.input)) {
        // The parser carries running status, cable and open messages from call to call, so each
        // feeding needs a new collector.
        PacketCollector collector;
        for (const Bytes& piece : feeding)
            collector.FeedBytes(5, piece.data(), u32(piece.size()));
        ASSERT_EQ(collector.lines, row.expected) << Describe(feeding);
        ASSERT_EQ(collector.faults, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamParserTest, testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A packet carries the time of the call that started it; a SysEx chunk that
// of the call that gave its first byte; a real-time byte that of its own call.
TEST(StreamParserTimeTest, EachPacketCarriesTheTimeOfItsFirstByte)
{
    const Bytes message = SysEx(302);  // F0, 300 data bytes, F7
    PacketCollector collector;
    collector.FeedBytes(10, message.data(), 100);
    collector.FeedBytes(20, message.data() + 100, 200);
    const u8 clock = 0xF8;
    collector.FeedBytes(30, &clock, 1);
    collector.FeedBytes(40, message.data() + 300, 2);
    const Bytes firstChunk(message.begin(), message.begin() + 256);
    const Bytes secondChunk(message.begin() + 256, message.end());
    // The clock byte arrives while the second chunk is still open, so it stands between the two
    // chunks.
    ASSERT_EQ(collector.lines, (Lines{HexBytes(firstChunk), "F8", HexBytes(secondChunk)}));
    // The first chunk began in the call at 10. Byte 256, the first of the second chunk, came with
    // the call at 20, which carried bytes 100 to 299, although the chunk was only finished at 40.
    // The times therefore follow the order of delivery and need not rise.
    EXPECT_EQ(collector.times, (std::vector<u64>{10, 30, 20}));
}

struct DirectCase {
    const char* name;
    // Whether the parser starts in OTP mode; an identity reply in the input can end that mode
    // midway.
    bool otpMode;
    Bytes input;
    Lines expected;
};

void PrintTo(const DirectCase& row, std::ostream* out) { *out << row.name; }

// A short message is packed from the top byte down, so 93 40 7F is 93407F00. F1 23 is closed with
// F7 when the next status comes, and those three bytes go out as F123F700. In OTP mode a note on
// 92 is passed as 90 and one on 91 is dropped; after the identity reply both pass unchanged. A
// reply with 2B where 2A is expected leaves the mode on.
const DirectCase kDirectCases[] = {
    {"NoteAsPackedWord", false, {0x93, 0x40, 0x7F}, {"short 93407F00"}},
    {"ProgramChangeAndChannelPressure", false, {0xC5, 0x10, 0xD5, 0x20}, {"short C5100000", "short D5200000"}},
    {"OneByteMessagesAreNotDelivered", false, {0xF8, 0xF6, 0xFA}, {}},
    {"RealTimeInsideSysExLeavesItWhole", false, {0xF0, 0x01, 0x02, 0xF8, 0x03, 0xF7}, {"sysex F0 01 02 03 F7"}},
    {"SystemCommonGoesToTheShortMessageCallback", false, {0xF1, 0x23, 0x90, 0x40, 0x7F}, {"short F123F700", "short 90407F00"}},
    {"SysExOf600BytesReachesTheCallbackWhole", false, kSysEx600, Pieces("sysex ", kSysEx600, {256, 256, 88})},
    {"SysExOf257BytesEndsWithItsClosingByte", false, kSysEx257, Pieces("sysex ", kSysEx257, {256, 1})},
    {"SysExOf512BytesInTwoChunks", false, kSysEx512, Pieces("sysex ", kSysEx512, {256, 256})},
    {"ChunkedSysExWithRealTimeAndAFollowingNote",
     false,
     Join({Bytes(kSysEx600.begin(), kSysEx600.begin() + 300), {0xF8}, Bytes(kSysEx600.begin() + 300, kSysEx600.end()),
           {0x90, 0x40, 0x7F}}),
     Concat({Pieces("sysex ", kSysEx600, {256, 256, 88}), {"short 90407F00"}})},
    {"OtpModePassesChannelThreeAsChannelOne", true, {0x92, 0x40, 0x7F, 0x91, 0x40, 0x7F}, {"short 90407F00"}},
    {"OtpModeEndsWithTheIdentityReply",
     true,
     Join({kIdentityReply, {0x92, 0x40, 0x7F, 0x91, 0x40, 0x7F}}),
     {"sysex " + HexBytes(kIdentityReply), "short 92407F00", "short 91407F00"}},
    {"OtpModeStaysForAnotherMakersIdentityReply",
     true,
     Join({{0xF0, 0x7E, 0x10, 0x06, 0x02, 0x00, 0x3F, 0x2B, 0x03, 0x00, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF7},
           {0x92, 0x40, 0x7F, 0x91, 0x40, 0x7F}}),
     {"short 90407F00"}},
    {"OtpModeDropsSongPositionCollectedLikeSysEx", true, {0xF2, 0x10, 0x20, 0x90}, {}},
    {"OtpModeDropsEveryChunkOfASysEx", true, Join({kSysEx600, {0x92, 0x01, 0x02}}), {"short 90010200"}},
};

class DirectParserTest : public testing::TestWithParam<DirectCase> {};

TEST_P(DirectParserTest, CallbacksDoNotDependOnHowTheStreamIsSplit)
{
    const DirectCase& row = GetParam();
    for (const auto& feeding : Feedings(row.input)) {
        // A new collector for each feeding puts OTP mode back to the row's start value, which an
        // identity reply in the previous feeding may have ended.
        DirectCollector collector(row.otpMode);
        for (const Bytes& piece : feeding)
            collector.Feed(piece.data(), piece.size());
        ASSERT_EQ(collector.lines, row.expected) << Describe(feeding);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectParserTest, testing::ValuesIn(kDirectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Either callback may be null, and the parser keeps its state all the same:
// the other callback gets exactly what it gets beside both. Without the SysEx
// callback the identity reply still ends OTP mode, so the note on channel 2
// passes.
TEST(DirectParserTest, WorksWithoutCallbacks)
{
    // The 91 note shows which mode the parser is in, because OTP mode would drop it. The long
    // SysEx between the notes checks that its chunks leave the next short message intact.
    const Bytes input = Join({kIdentityReply, {0x91, 0x40, 0x7F}, kSysEx600, {0x90, 0x40, 0x7F}});
    // The identity reply is delivered as well as acted on, so it comes before the three chunks of
    // the long SysEx.
    const Lines sysEx = Concat({{"sysex " + HexBytes(kIdentityReply)}, Pieces("sysex ", kSysEx600, {256, 256, 88})});
    // Each row connects a different set of callbacks to the same input. The first two expected
    // lists are the two halves of what both callbacks together would receive.
    const struct {
        DirectCallbacks connected;
        Lines expected;
    } rows[] = {
        {{.shortMessages = true, .sysEx = false}, {"short 91407F00", "short 90407F00"}},
        {{.shortMessages = false, .sysEx = true}, sysEx},
        {{.shortMessages = false, .sysEx = false}, {}},
    };
    for (const auto& row : rows) {
        for (const auto& feeding : Feedings(input)) {
            DirectCollector collector(/*otpMode=*/true, row.connected);
            for (const Bytes& piece : feeding)
                collector.Feed(piece.data(), piece.size());
            ASSERT_EQ(collector.lines, row.expected) << Describe(feeding);
        }
    }
}

}  // namespace
