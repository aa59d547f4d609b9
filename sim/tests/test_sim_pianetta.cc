// The Pianetta keyboard model against messages the tests build by hand: its
// unpacking and checks, its scripted answers, its faults and its dump.
#include "QvClockScale.h"
#include "support/SimCaseName.h"
#include "support/SimDumpRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The helpers put these two into each update header they build. The rig's device-id 0x170006
// carries the same pair, 0x17 above the low 16 bits and 0x06 in them, and the golden messages
// spell them out, so a change here has to reach those places too.
constexpr u8 kFamily = 0x17;
constexpr u8 kModel = 0x06;
constexpr u32 kRebootMs = 5000;
const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
const std::string kName = "PN.UpdateImage.Compressed";

// The size travels as four 7-bit groups, lowest first, because a data byte inside a system
// exclusive message must stay below 0x80. 200 is 1 * 128 + 72 and goes out as 0x48, 0x01, 0, 0.
// Bits above the 28th are dropped.
Bytes Begin(u32 size, const std::string& name = kName)
{
    Bytes message = {0xF0,
                     0x00,
                     0x3F,
                     0x2A,
                     kFamily,
                     kModel,
                     0x01,
                     'B',
                     'I',
                     'N',
                     ' ',
                     u8(size & 0x7F),
                     u8(size >> 7 & 0x7F),
                     u8(size >> 14 & 0x7F),
                     u8(size >> 21 & 0x7F)};
    // The name carries no length; the closing 0xF7 is what ends it, so its letters have to be
    // plain ASCII.
    for (const char letter : name)
        message.push_back(u8(letter));
    message.push_back(0xF7);
    return message;
}

// The test's own packing: groups of a byte of top bits (bit 6 for the first)
// and the seven bytes after it with their top bits cleared.
Bytes Piece(u8 number, const Bytes& bytes)
{
    // bytes must not be empty: packed would stay empty too, and the count below, packed.size() -
    // 1, would become 0xFF, which is no data byte.
    Bytes packed;
    for (size_t at = 0; at < bytes.size(); at += 7) {
        // The collecting byte is pushed as 0 and filled in later through its index; a reference to
        // it could dangle once push_back moves the storage.
        const size_t group = packed.size();
        packed.push_back(0);
        for (size_t j = 0; j < 7 && at + j < bytes.size(); ++j) {
            // For 80 01 02 03 FF the first and the fifth byte have their top bit set, which gives
            // 0x40 | 0x04 = 0x44. A short last group leaves the bits of its missing bytes 0.
            packed[group] |= u8((bytes[at + j] >> 7) << (6 - j));
            packed.push_back(bytes[at + j] & 0x7F);
        }
    }
    // The check is the XOR of the packed bytes, collecting bytes included, without the header,
    // number or count. As they are all below 0x80, so is the check.
    u8 check = 0;
    for (const u8 byte : packed)
        check ^= byte;
    // The count byte is one less than the packed length. A full piece of 112 bytes packs into 16
    // groups of 8, which is 128 bytes, and its count 0x7F still fits in seven bits.
    Bytes message = {0xF0, 0x00, 0x3F, 0x2A, kFamily, kModel, 0x02, number, u8(packed.size() - 1)};
    for (const u8 byte : packed)
        message.push_back(byte);
    message.push_back(check);
    message.push_back(0xF7);
    return message;
}

const Bytes kEnd = {0xF0, 0x00, 0x3F, 0x2A, kFamily, kModel, 0x7B, 0x00, 0xF7};
const Bytes kAbort = {0xF0, 0x00, 0x3F, 0x2A, kFamily, kModel, 0x7D, 0x00, 0xF7};

// An answer is nine bytes long, hence the 9 in many Exchange calls. In the cases below 0x7F
// accepts, 0x7E rejects and lets the same piece come again, 0x7D cancels and 0x7C asks to wait.
// Answers to Begin and cancellations carry number 0.
Bytes Reply(u8 command, u8 number = 0)
{
    return {0xF0, 0x00, 0x3F, 0x2A, kFamily, kModel, command, number, 0xF7};
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

Bytes Content(size_t size, u8 seed = 1)
{
    Bytes bytes(size);
    // The same size and seed give the same bytes on every run, so a failure repeats. Each byte
    // comes from bits 16 to 23 of the state because the lowest bits of such a generator repeat
    // after short cycles.
    u32 state = seed;
    for (u8& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = u8(state >> 16);
    }
    return bytes;
}

// The pieces of an image of 112 bytes each, numbered from 0 mod 128.
std::vector<Bytes> Pieces(const Bytes& image)
{
    // 200 bytes give pieces of 112 and 88; 14400 bytes give 128 full pieces and a last one of 64
    // bytes, numbered 128 % 128 = 0. An empty image gives no piece at all.
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < image.size(); at += 112) {
        const size_t end = std::min(image.size(), at + 112);
        pieces.push_back(Piece(u8(pieces.size() % 128),
                               Bytes(image.begin() + std::ptrdiff_t(at), image.begin() + std::ptrdiff_t(end))));
    }
    return pieces;
}

std::string Text(const Bytes& bytes)
{
    // Building from iterators keeps zero bytes inside the string, so an image can be compared
    // whole with what DumpFile returns.
    return std::string(bytes.begin(), bytes.end());
}

// A world with one keyboard, rebooting in kRebootMs, and a host on its ports.
class PianettaRig : public SimDumpRig {
public:
    // midi continues the attribute list begun here, so it must not set one of these four again:
    // XML forbids the same attribute twice in an element. faults holds whole fault elements
    // instead.
    explicit PianettaRig(const std::string& midi, const std::string& faults = "")
        : SimDumpRig("model=\"pianetta\" device-id=\"0x170006\" version=\"1.02\" reboot-ms=\"" +
                         std::to_string(kRebootMs) + "\" " + midi,
                     faults)
    {
    }

    // Takes the same kRebootMs that the constructor gives the model as reboot-ms, so both speak of
    // one span.
    testing::AssertionResult RebootPassed() { return SimServerPassed(World(), kRebootMs); }
};

class SimPianetta : public QvClockScaleTest {};

TEST_F(SimPianetta, UnpacksTheGoldenPieceAndKeepsTheImageAtEnd)
{
    PianettaRig rig("");
    ASSERT_TRUE(rig.Ready());
    // These 59 bytes and the 5 of the golden piece make up the 64 that Begin announces. 64 is also
    // the smallest size taken, since 63 is refused in the checks below.
    const Bytes rest = Content(59);
    EXPECT_EQ(rig.Exchange(Begin(64), 9), Reply(0x7F, 0));
    // Spelled out instead of built by Piece, so that a packing error shared by Piece and the model
    // would still show. The count 0x05 stands for six packed bytes, and 0x3B is 44 ^ 00 ^ 01 ^ 02
    // ^ 03 ^ 7F.
    const Bytes golden = {0xF0, 0x00, 0x3F, 0x2A, 0x17, 0x06, 0x02, 0x00, 0x05,
                          0x44, 0x00, 0x01, 0x02, 0x03, 0x7F, 0x3B, 0xF7};
    EXPECT_EQ(rig.Exchange(golden, 9), Reply(0x7F, 0));
    EXPECT_EQ(rig.Exchange(Piece(1, rest), 9), Reply(0x7F, 1));
    EXPECT_EQ(rig.Exchange(kEnd, 0), Bytes{}) << "End is not answered";
    EXPECT_EQ(rig.DumpFile("image.bin"), Text(Join({{0x80, 0x01, 0x02, 0x03, 0xFF}, rest})));
    const std::string manifest = rig.DumpFile("manifest.json");
    EXPECT_NE(manifest.find("\"state\": \"ended\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"ends\": 1"), std::string::npos) << manifest;
}

TEST_F(SimPianetta, AnswersIdentityAndNumbersPiecesModulo128)
{
    PianettaRig rig("handshake=\"false\"");
    ASSERT_TRUE(rig.Ready());
    // Family and model come low byte first, 17 00 and 06 00, followed by four version bytes: a
    // zero and the digits of 1.02 in ASCII.
    const Bytes identity = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x17,
                            0x00, 0x06, 0x00, 0x00, '1',  '0',  '2',  0xF7};
    EXPECT_EQ(rig.Exchange(kInquiry, identity.size()), identity);
    const Bytes image = Content(14400, 3);
    const std::vector<Bytes> pieces = Pieces(image);
    ASSERT_EQ(pieces.size(), 129u);
    // Index 7 is the piece number: 0xF0, three maker bytes, family, model and command come before
    // it.
    ASSERT_EQ(pieces.back()[7], 0) << "the 129th piece is numbered 0 again";
    EXPECT_EQ(rig.Exchange(Begin(14400), 0), Bytes{}) << "open loop: silent";
    Bytes all;
    for (const Bytes& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    // With no answers to wait for, the pieces and End go out as one stream. The image is whole
    // only if the model's own count also wraps from 127 to 0.
    EXPECT_EQ(rig.Exchange(Join({all, kEnd}), 0), Bytes{});
    EXPECT_EQ(rig.DumpFile("image.bin"), Text(image));
}

// --- scripts -----------------------------------------------------------------

struct ScriptCase {
    // May hold spaces; SimCaseName is applied to it because GoogleTest takes only letters, digits
    // and underscores in a test name.
    const char* name;
    std::string midi;
    std::vector<Bytes> sent;     // one exchange each
    // Needs one entry for each message in sent, which the test asserts before it indexes both. An
    // empty entry expects silence.
    std::vector<Bytes> answers;  // what each exchange brings
    // Equals the delay in scripts that answer late, as 3000 does for 7F+3000. Where silence is
    // expected, it is the time the silence has to last.
    u32 passMs = 0;              // how long each exchange waits for more
    bool kept = true;            // End takes the image afterwards
};

class SimPianettaScripts : public testing::TestWithParam<ScriptCase> {
protected:
    // TestWithParam already brings testing::Test as a base, so the time scale is a member here. It
    // is built before the test body creates its rig and outlives it.
    QvScopedTimeScale scale;
};

// Two pieces long, so a script can treat the first and the second differently. It must stay above
// kPieces, which is computed from it: such objects are initialized in the order they stand in the
// file.
const Bytes kImage = Content(200, 5);

TEST_P(SimPianettaScripts, AnswersByItsScript)
{
    const ScriptCase& c = GetParam();
    PianettaRig rig(c.midi);
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(c.sent.size(), c.answers.size());
    for (size_t i = 0; i < c.sent.size(); ++i)
        EXPECT_EQ(rig.Exchange(c.sent[i], c.answers[i].size(), c.passMs), c.answers[i]) << "exchange " << i;
    // End goes out after refusals too, so an empty image shows that the model held nothing
    // complete, not that End was never sent.
    rig.Exchange(kEnd, 0);
    EXPECT_EQ(rig.DumpFile("image.bin"), c.kept ? Text(kImage) : "");
}

const std::vector<Bytes> kPieces = Pieces(kImage);

// In a script, a space separates the replies to successive arrivals, a comma joins several replies
// to one arrival, and +3000 delays a reply by that many milliseconds. The number before the colon
// counts pieces from 1, while the number byte counts from 0: "2:7E 7E 7F" rejects kPieces[1] twice
// with Reply(0x7E, 1) and takes it the third time. "wrong" answers piece 0 with number 1, and
// "none" keeps the piece without a reply, so the next piece is still in order.
INSTANTIATE_TEST_SUITE_P(
    Table, SimPianettaScripts,
    testing::Values(
        ScriptCase{
            "closed loop", "", {Begin(200), kPieces[0], kPieces[1]}, {Reply(0x7F), Reply(0x7F, 0), Reply(0x7F, 1)}},
        ScriptCase{"open loop", "handshake=\"false\"", {Begin(200), kPieces[0], kPieces[1]}, {{}, {}, {}}, 500},
        ScriptCase{"Begin waits then accepts",
                   "begin-reply=\"7C,7F+3000\"",
                   {Begin(200), kPieces[0], kPieces[1]},
                   {Join({Reply(0x7C), Reply(0x7F)}), Reply(0x7F, 0), Reply(0x7F, 1)},
                   3000},
        ScriptCase{"Begin waits then is silent", "begin-reply=\"7C\"", {Begin(200)}, {Reply(0x7C)}, 10000, false},
        ScriptCase{"Begin rejected", "begin-reply=\"7E\"", {Begin(200), kPieces[0]}, {Reply(0x7E), {}}, 0, false},
        ScriptCase{"Begin cancelled", "begin-reply=\"7D\"", {Begin(200), kPieces[0]}, {Reply(0x7D), {}}, 0, false},
        ScriptCase{"second Begin by the script's second arrival",
                   "begin-reply=\"7D 7F\"",
                   {Begin(200), Begin(200), kPieces[0], kPieces[1]},
                   {Reply(0x7D), Reply(0x7F), Reply(0x7F, 0), Reply(0x7F, 1)}},
        ScriptCase{"piece rejected twice then taken",
                   "piece-reply=\"2:7E 7E 7F\"",
                   {Begin(200), kPieces[0], kPieces[1], kPieces[1], kPieces[1]},
                   {Reply(0x7F), Reply(0x7F, 0), Reply(0x7E, 1), Reply(0x7E, 1), Reply(0x7F, 1)}},
        ScriptCase{"piece acknowledged with a wrong number",
                   "piece-reply=\"1:wrong\"",
                   {Begin(200), kPieces[0]},
                   {Reply(0x7F), Reply(0x7F, 1)},
                   0,
                   false},
        ScriptCase{"piece waits then is accepted",
                   "piece-reply=\"1:7C,7F+2000\"",
                   {Begin(200), kPieces[0], kPieces[1]},
                   {Reply(0x7F), Join({Reply(0x7C), Reply(0x7F, 0)}), Reply(0x7F, 1)},
                   2000},
        ScriptCase{"piece unanswered but kept",
                   "piece-reply=\"1:none\"",
                   {Begin(200), kPieces[0], kPieces[1]},
                   {Reply(0x7F), {}, Reply(0x7F, 1)}},
        ScriptCase{"piece answered by another maker message",
                   "piece-reply=\"1:other\"",
                   {Begin(200), kPieces[0]},
                   {Reply(0x7F), Reply(0x40)},
                   0,
                   false},
        ScriptCase{"piece cancelled",
                   "piece-reply=\"2:7D\"",
                   {Begin(200), kPieces[0], kPieces[1]},
                   {Reply(0x7F), Reply(0x7F, 0), Reply(0x7D)},
                   0,
                   false}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return SimCaseName(info.param.name); });

// --- the device's checks -----------------------------------------------------

Bytes WithByte(Bytes message, size_t at, u8 value)
{
    // Changes the caller's copy only and does not recompute the check. at has to lie inside the
    // message, as the index is not checked.
    message[at] = value;
    return message;
}

struct CheckCase {
    const char* name;
    std::vector<Bytes> sent;
    std::vector<Bytes> answers;
    std::string refused;  // in the event log
    // Defaults to false, unlike in ScriptCase: a refusal usually ends with no image.
    bool kept = false;
};

class SimPianettaChecks : public testing::TestWithParam<CheckCase> {
protected:
    QvScopedTimeScale scale;
};

TEST_P(SimPianettaChecks, RefusesWhatIsWrongAndLogsWhy)
{
    const CheckCase& c = GetParam();
    PianettaRig rig("");
    ASSERT_TRUE(rig.Ready());
    // Each case must list as many answers as messages, since the loop indexes both with i.
    for (size_t i = 0; i < c.sent.size(); ++i)
        EXPECT_EQ(rig.Exchange(c.sent[i], c.answers[i].size()), c.answers[i]) << "exchange " << i;
    // The "End short of the size" case is refused only here, with 112 of its 200 bytes received.
    rig.Exchange(kEnd, 0);
    EXPECT_EQ(rig.DumpFile("image.bin"), c.kept ? Text(kImage) : "");
    const std::string events = rig.DumpFile("events.jsonl");
    EXPECT_NE(events.find("\"refused\":\"" + c.refused + "\""), std::string::npos) << events;
}

// Each case breaks one rule. The check stands just before the closing 0xF7, at size() - 2; a wrong
// one gets 0x7E and the same piece is then taken, whereas the other refused pieces get 0x7D. Byte
// 8 is the count: 0x7E there claims 127 packed bytes where the message holds 128. 112 + 89 = 201
// bytes exceed the announced 200 by one. After an Abort the model stays silent, and the event log
// alone tells that the piece was refused.
INSTANTIATE_TEST_SUITE_P(
    Table, SimPianettaChecks,
    testing::Values(CheckCase{"size 63", {Begin(63)}, {Reply(0x7D)}, "size"},
                    CheckCase{"size 32768", {Begin(32768)}, {Reply(0x7D)}, "size"},
                    CheckCase{"another name", {Begin(200, "PN.UpdateImage")}, {Reply(0x7D)}, "name"},
                    CheckCase{"wrong check then resent",
                              {Begin(200), WithByte(kPieces[0], kPieces[0].size() - 2, 0), kPieces[0], kPieces[1]},
                              {Reply(0x7F), Reply(0x7E, 0), Reply(0x7F, 0), Reply(0x7F, 1)},
                              "check",
                              true},
                    CheckCase{"number out of order", {Begin(200), kPieces[1]}, {Reply(0x7F), Reply(0x7D)}, "number"},
                    CheckCase{"more than the size",
                              {Begin(200), kPieces[0], Piece(1, Bytes(89, 0x80))},
                              {Reply(0x7F), Reply(0x7F, 0), Reply(0x7D)},
                              "overflow"},
                    CheckCase{"a count the message does not hold",
                              {Begin(200), WithByte(kPieces[0], 8, 0x7E)},
                              {Reply(0x7F), Reply(0x7D)},
                              "form"},
                    CheckCase{
                        "End short of the size", {Begin(200), kPieces[0]}, {Reply(0x7F), Reply(0x7F, 0)}, "length"},
                    CheckCase{"pieces after an Abort",
                              {Begin(200), kPieces[0], kAbort, kPieces[1]},
                              {Reply(0x7F), Reply(0x7F, 0), {}, {}},
                              "idle"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return SimCaseName(info.param.name); });

TEST_F(SimPianetta, RefusesACollectingByteWithBitsForMissingBytes)
{
    PianettaRig rig("");
    ASSERT_TRUE(rig.Ready());
    // Five bytes whose collecting byte also sets bit 0, for a seventh byte
    // that is not there; the check covers the bit.
    const Bytes stray = {0xF0, 0x00, 0x3F, 0x2A, 0x17, 0x06, 0x02, 0x00, 0x05,
                         0x45, 0x00, 0x01, 0x02, 0x03, 0x7F, 0x3A, 0xF7};
    EXPECT_EQ(rig.Exchange(Begin(64), 9), Reply(0x7F));
    // 0x7D, not the 0x7E that a wrong check gets, shows that the collecting byte itself was
    // refused.
    EXPECT_EQ(rig.Exchange(stray, 9), Reply(0x7D));
    EXPECT_NE(rig.DumpFile("events.jsonl").find("\"refused\":\"collector\""), std::string::npos);
}

// --- faults ------------------------------------------------------------------

TEST_F(SimPianetta, RebootsOnItsPieceAndDropsThePartialImage)
{
    // The value counts pieces from 1, so the reboot comes with kPieces[1].
    PianettaRig rig("", "<fault kind=\"pianetta-reboot-after\" value=\"2\"/>");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Begin(200), 9), Reply(0x7F));
    EXPECT_EQ(rig.Exchange(kPieces[0], 9), Reply(0x7F, 0));
    EXPECT_EQ(rig.Exchange(kPieces[1], 0), Bytes{}) << "the rebooting piece";
    EXPECT_EQ(rig.Exchange(kInquiry, 0), Bytes{}) << "rebooting";
    ASSERT_TRUE(rig.RebootPassed());
    // The piece would have been next in order before the reboot; silence shows that the partial
    // image and its count are gone.
    EXPECT_EQ(rig.Exchange(kPieces[1], 0), Bytes{}) << "no update runs after the reboot";
    EXPECT_EQ(rig.Exchange(Begin(200), 9), Reply(0x7F)) << "a new update starts";
    // The fault does not strike again: the second piece of the new update is acknowledged. 18 is
    // two answers of nine bytes.
    EXPECT_EQ(rig.Exchange(Join({kPieces[0], kPieces[1]}), 18), Join({Reply(0x7F, 0), Reply(0x7F, 1)}));
    rig.Exchange(kEnd, 0);
    EXPECT_EQ(rig.DumpFile("image.bin"), Text(kImage));
    const std::string manifest = rig.DumpFile("manifest.json");
    EXPECT_NE(manifest.find("\"begins\": 2"), std::string::npos) << manifest;
    // The six bytes are kInquiry, sent while the model was rebooting; the piece that set off the
    // reboot is not counted.
    EXPECT_NE(manifest.find("\"bytes_lost_rebooting\": 6"), std::string::npos) << manifest;
}

TEST_F(SimPianetta, FlipsOneKeptBitOfItsPiece)
{
    PianettaRig rig("", "<fault kind=\"pianetta-flip\" value=\"2\"/>");
    ASSERT_TRUE(rig.Ready());
    // 27 is three answers of nine bytes, for Begin and the two pieces; End gets none.
    rig.Exchange(Join({Begin(200), kPieces[0], kPieces[1], kEnd}), 27);
    Bytes flipped = kImage;
    // Index 112 is the first byte of the second piece, and the fault turns its lowest bit. The
    // change is made after the checks, so the piece is still accepted.
    flipped[112] ^= 0x01;
    EXPECT_EQ(rig.DumpFile("image.bin"), Text(flipped));
}

TEST_F(SimPianetta, AnswersItsPieceThenUnplugsAndLosesThePartialImage)
{
    PianettaRig rig("", "<fault kind=\"pianetta-unplug-after\" value=\"1\"/>");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Begin(200), 9), Reply(0x7F));
    EXPECT_TRUE(rig.World().IsPlugged("dev"));
    // The answer must arrive before the device goes: unlike the reboot fault, this one
    // acknowledges its piece first.
    EXPECT_EQ(rig.Exchange(kPieces[0], 9), Reply(0x7F, 0));
    EXPECT_FALSE(rig.World().IsPlugged("dev"));
    const std::string manifest = rig.DumpFile("manifest.json");
    EXPECT_NE(manifest.find("\"dropped_because\": \"unplug\""), std::string::npos) << manifest;
}

}  // namespace
