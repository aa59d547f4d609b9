// The Lyrant codings on buffers in memory: golden vectors of the run-length
// chunks, the 7-bit packing and the messages, the round trip through the
// simulated guitar's own decoder, the fixed tone layouts and the record check.
#include "QvHWUpdateCodes.h"
#include "QvLyrantEncode.h"
#include "SimLyrantChunkDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

Bytes Repeat(size_t count, u8 value)
{
    // Parentheses choose the constructor that fills; braces would mean a list of elements.
    return Bytes(count, value);
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Collects what the coder hands out. Each chunk is copied because the span points into a buffer
// that the coder clears and fills again after the call.
std::vector<Bytes> Chunks(const Bytes& segment)
{
    std::vector<Bytes> chunks;
    const QvResult result = QvLYForEachChunk(segment, [&](std::span<const u8> chunk, u64) {
        chunks.emplace_back(chunk.begin(), chunk.end());
        return kQvOK;
    });
    EXPECT_EQ(result, kQvOK);
    return chunks;
}

// One coding example: the source segment and the exact chunks it must give, boundaries included.
struct RunCase {
    const char* name;
    Bytes segment;
    std::vector<Bytes> chunks;
};

class LyrantRunLength : public testing::TestWithParam<RunCase> {};

TEST_P(LyrantRunLength, CodesIntoChunks)
{
    EXPECT_EQ(Chunks(GetParam().segment), GetParam().chunks);
}

// Plain bytes, one short of a full chunk of 0x4000, so that the next byte coded is the chunk's
// last.
const Bytes kFull = Repeat(0x3FFF, 0x11);

// The expected bytes follow from the limit of 254 per count. The 256 bytes of 0xFF after the zeros
// give a count of FE and then one of 02. In the two chunk boundary cases a single plain byte more
// or less decides whether the count still fits: 0x3FFE bytes, FF and its count make exactly
// 0x4000.
INSTANTIATE_TEST_SUITE_P(Golden, LyrantRunLength,
                         testing::Values(RunCase{"RunOf300FF", Repeat(300, 0xFF), {{0xFF, 0xFE, 0xFF, 0x2E}}},
                                         RunCase{"OneZero", {0x00}, {{0x00, 0x01}}},
                                         RunCase{
                                             "PlainBytesCopied", {0x01, 0x7F, 0x80, 0xFE}, {{0x01, 0x7F, 0x80, 0xFE}}},
                                         RunCase{"RunsEndAtTheSegmentAndAtOtherBytes",
                                                 {0x00, 0x00, 0x05, 0xFF, 0xFF, 0xFF},
                                                 {{0x00, 0x02, 0x05, 0xFF, 0x03}}},
                                         RunCase{"RunOf254AndOf255",
                                                 Join({Repeat(254, 0x00), Repeat(255 + 1, 0xFF)}),
                                                 {{0x00, 0xFE, 0xFF, 0xFE, 0xFF, 0x02}}},
                                         RunCase{"EmptyMakesNoChunk", {}, {}},
                                         // The run's byte lands last in the chunk: its count opens the next.
                                         RunCase{"CountMovesToTheNextChunk",
                                                 Join({kFull, {0x00, 0x00, 0x00, 0x42}}),
                                                 {Join({kFull, {0x00}}), {0x03, 0x42}}},
                                         // The count fills the chunk exactly: the next chunk starts clean.
                                         RunCase{"CountClosesTheChunk",
                                                 Join({Repeat(0x3FFE, 0x11), {0xFF, 0x42}}),
                                                 {Join({Repeat(0x3FFE, 0x11), {0xFF, 0x01}}), {0x42}}}),
                         [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// The segment holds no 0x00 or 0xFF, so coded and source bytes match one for one and the consumed
// values are plain multiples of the chunk size.
TEST(LyrantRunLength, ReportsTheSourceConsumedAndStopsAtAFailure)
{
    const Bytes segment = Join({Repeat(0x5000, 0x33), Repeat(0x5000, 0x44)});
    std::vector<u64> consumed;
    const QvResult result = QvLYForEachChunk(segment, [&](std::span<const u8>, u64 done) {
        consumed.push_back(done);
        // Fails on the second call. The remaining 0x2000 bytes must then cause no third call,
        // which the two recorded values prove.
        return consumed.size() == 2 ? kQvErrFailure : kQvOK;
    });
    EXPECT_EQ(result, kQvErrFailure);
    EXPECT_EQ(consumed, (std::vector<u64>{0x4000, 0x8000}));
}

// The packed bytes include the two sum nibbles at the end.
struct PackCase {
    const char* name;
    Bytes source;
    Bytes packed;
};

class LyrantPack : public testing::TestWithParam<PackCase> {};

TEST_P(LyrantPack, PacksSevenBitsWithTheSum)
{
    EXPECT_EQ(QvLYPackSevenBit(GetParam().source), GetParam().packed);
}

// An empty source still gives its two sum nibbles. Seven bytes of 0xFF sum to 0x3F8, of which the
// 8-bit sum keeps 0xF8, sent as 08 0F. Eight bytes make a group of seven and a group of one, so 8
// + 2 packed bytes and the sum come to 12.
INSTANTIATE_TEST_SUITE_P(
    Golden, LyrantPack,
    testing::Values(PackCase{"EmptyGivesTwoZeros", {}, {0x00, 0x00}},
                    // 0xFF: 1111111 1(000000); sum 0xBF.
                    PackCase{"OneFF", {0xFF}, {0x7F, 0x40, 0x0F, 0x0B}},
                    // Seven bytes into eight; sum 8 × 0x7F = 0x3F8.
                    PackCase{"SevenFFIntoEight", Repeat(7, 0xFF), Join({Repeat(8, 0x7F), {0x08, 0x0F}})},
                    // 0x81 0x02: 1000000 1000000 10(00000), five padding bits; sum 0xC0.
                    PackCase{"BitsMostSignificantFirst", {0x81, 0x02}, {0x40, 0x40, 0x40, 0x00, 0x0C}},
                    PackCase{"EightBytesTwoGroups", Repeat(8, 0x00),
                             Join({Repeat(8, 0x00), {0x00, 0x00, 0x00, 0x00}})}),
    [](const testing::TestParamInfo<PackCase>& info) { return std::string(info.param.name); });

TEST(LyrantMessages, CompressedOpenCarriesLengthAndChunkSizeLowNibbleFirst)
{
    // After the type 5D come the length 0x012345 as 05 04 03 02 01 00, the chunk size 0x4000 as 00
    // 00 00 04 00 00, and the closing 01. There is no F7, as the message stays open for the data.
    const Bytes expected = {0xF0, 0x00, 0x3F, 0x2A, 0x07, 0x05, 0x5D, 0x05, 0x04, 0x03,
                            0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01};
    EXPECT_EQ(QvLYCompressedOpen(qvly::kCompressedCode, 0x012345), expected);
}

TEST(LyrantMessages, NibblesAndSums)
{
    EXPECT_EQ(QvLYNibbles(Bytes{0x12, 0xAB}, false), (Bytes{0x02, 0x01, 0x0B, 0x0A}));
    EXPECT_EQ(QvLYNibbles(Bytes{0x12, 0xAB}, true), (Bytes{0x01, 0x02, 0x0A, 0x0B}));
    // Words 0x030201 + 0xFFFFFF, kept to 24 bits; the short last word is not sent.
    EXPECT_EQ(QvLYWordSum24(Bytes{0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0x09}), 0x030200u);
    // Twelve filler bytes and the first byte of the ending make 13 times FF; the bank number comes
    // last.
    EXPECT_EQ(QvLYBankTrailer(2), Join({Repeat(13, 0xFF), {0x45, 0xFF, 0x02}}));
}

// The guitar model's decoder gives back every segment the engine's coder sends.
class LyrantRoundTrip : public testing::TestWithParam<Bytes> {};

// Packs each chunk and feeds it byte by byte. The decoder must report a good chunk at the last sum
// nibble and nowhere earlier, so a wrong length shows up as well as a wrong byte. For the empty
// segment the callback never runs, and the decoder must be done straight after Begin.
TEST_P(LyrantRoundTrip, TheGuitarDecodesWhatTheEngineSends)
{
    const Bytes& segment = GetParam();
    SimLyrantChunkDecoder decoder;
    decoder.Begin(u32(segment.size()));
    u32 chunks = 0;
    const QvResult result = QvLYForEachChunk(segment, [&](std::span<const u8> chunk, u64) {
        const Bytes packed = QvLYPackSevenBit(chunk);
        ++chunks;
        for (size_t i = 0; i < packed.size(); ++i) {
            const SimLyrantChunkDecoder::Step step = decoder.Feed(packed[i]);
            const bool last = i + 1 == packed.size();
            if (step != (last ? SimLyrantChunkDecoder::Step::kChunkGood : SimLyrantChunkDecoder::Step::kMore))
                return kQvErrFailure;
        }
        // Kept only after the good sum; a wrong step has already left the callback with a failure,
        // which also stops the coder.
        decoder.Keep();
        return kQvOK;
    });
    ASSERT_EQ(result, kQvOK);
    EXPECT_TRUE(decoder.Done());
    EXPECT_EQ(decoder.Decoded(), segment);
    EXPECT_EQ(decoder.Chunks(), chunks);
}

// Blocks of 700 bytes in turn: zeros, 0xFF, then changing values. A full block of one value splits
// into runs of 254, 254 and 192. The changing block steps by 13, so it meets 0x00 and 0xFF as
// well, but as runs of one.
Bytes Mixed(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (i / 700) % 3 == 0 ? 0x00 : (i / 700) % 3 == 1 ? 0xFF : u8(i * 13 + 1);
    return bytes;
}

// Mixed(0x10000) has 31 blocks of changing values, 21700 bytes that cannot shrink, so it needs
// more than one chunk. The 70000 bytes of 0xFF go the other way: 276 runs give 552 coded bytes,
// all in one chunk. The two joined segments put a count just after and just at the end of a chunk.
INSTANTIATE_TEST_SUITE_P(Segments, LyrantRoundTrip,
                         testing::Values(Bytes{}, Bytes{0x00}, Bytes{0xFF, 0x10}, Mixed(0x10000),
                                         Join({kFull, {0x00, 0x00, 0x00, 0x42}}), Repeat(70000, 0xFF),
                                         Join({Repeat(0x3FFE, 0x11), {0xFF, 0x42}})));

TEST(LyrantRoundTrip, AFaultySumIsSeenAndTheChunkRollsBack)
{
    // Coded as two chunks, of 0x4000 and 0x1000 bytes.
    const Bytes first = Repeat(0x5000, 0x21);
    SimLyrantChunkDecoder decoder;
    decoder.Begin(u32(first.size()));
    std::vector<SimLyrantChunkDecoder::Step> ends;
    const QvResult result = QvLYForEachChunk(first, [&](std::span<const u8> chunk, u64) {
        Bytes packed = QvLYPackSevenBit(chunk);
        if (ends.empty())
            packed[100] ^= 0x01;
        SimLyrantChunkDecoder::Step step = SimLyrantChunkDecoder::Step::kMore;
        for (const u8 byte : packed)
            step = decoder.Feed(byte);
        ends.push_back(step);
        if (step == SimLyrantChunkDecoder::Step::kChunkBad)
            decoder.RollBack();
        else
            decoder.Keep();
        // Success even after a bad chunk, so the coder moves on and the first chunk is not sent
        // again. The decoder is back at the start, and the 0x1000 coded bytes that follow are too
        // few for the full chunk it expects, hence kMore.
        return kQvOK;
    });
    ASSERT_EQ(result, kQvOK);
    EXPECT_EQ(ends, (std::vector{SimLyrantChunkDecoder::Step::kChunkBad, SimLyrantChunkDecoder::Step::kMore}))
        << "after the roll-back the second chunk reads as the first";
    EXPECT_FALSE(decoder.Done());
}

// Each extent ends with the last tone's own bytes: 59 strides and one tone for kUserSpaced. For
// kUserPacked two banks count with their gap of 16 and the third without.
TEST(LyrantLayouts, ExtentsOfTheFixedLayouts)
{
    EXPECT_EQ(QvLYLayoutExtent(qvly::kUserSpaced), 59u * 4096 + 3276);
    EXPECT_EQ(QvLYLayoutExtent(qvly::kUserPacked), 2u * (20 * 3276 + 16) + 20 * 3276);
    EXPECT_EQ(QvLYLayoutExtent(qvly::kFactoryTones), 50u * 2619);
    EXPECT_EQ(QvLYLayoutExtent(qvly::kAcoustic700Tones), 31u * 4096 + 2841);
    EXPECT_EQ(QvLYLayoutExtent(qvly::kBass700Tones), 47u * 4096 + 3795);
    EXPECT_EQ(QvLYLayoutExtent(qvly::kBass705Tones), 47u * 4096 + 3825);
    std::vector<u32> offsets;
    QvLYForEachTone(qvly::kUserPacked, [&](u32 offset, u32 tone) {
        // The last tone of the first bank and the first tones of the next two, where the gaps
        // show: 62244, 65536 and 131072.
        if (tone == 19 || tone == 20 || tone == 40)
            offsets.push_back(offset);
    });
    EXPECT_EQ(offsets, (std::vector<u32>{19 * 3276, 20 * 3276 + 16, 40 * 3276 + 32}));
}

// One check of a record against an image size; a null layout leaves only the image test.
struct RecordCase {
    const char* name;
    QvDocFlash::DINF_CK record;
    u64 imageSize;
    const qvly::ToneLayout* layout;
    QvResult result;
};

class LyrantRecordCheck : public testing::TestWithParam<RecordCase> {};

TEST_P(LyrantRecordCheck, RecordsStayInsideTheImage)
{
    const RecordCase& c = GetParam();
    EXPECT_EQ(QvLYCheckRecord(c.record, c.imageSize, c.layout), c.result);
}

// 130950 bytes. Stride and tone size are equal in this layout, so no space lies between the tones.
const u32 kFactoryExtent = 50 * 2619;

// Record fields are type, value, offset and length. 16 + 32 just reaches 48 and passes, while 33
// is one too many. In 32 bits 0xFFFFFFFF + 2 would come out as 1 and pass. The short layout case
// has an image of 1 << 20 bytes, far more than needed, so only the layout test can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Table, LyrantRecordCheck,
    testing::Values(
        RecordCase{"Inside", {0, 0, 16, 32}, 48, nullptr, kQvOK},
        RecordCase{"PastTheImage", {0, 0, 16, 33}, 48, nullptr, kQvHWErrCorruptFile},
        RecordCase{"OffsetWrapsNot", {0, 0, 0xFFFFFFFF, 2}, 48, nullptr, kQvHWErrCorruptFile},
        RecordCase{"LayoutFits", {2, 0, 0, kFactoryExtent}, kFactoryExtent, &qvly::kFactoryTones, kQvOK},
        RecordCase{
            "LayoutOneShort", {2, 0, 0, kFactoryExtent - 1}, 1 << 20, &qvly::kFactoryTones, kQvHWErrCorruptFile}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

}  // namespace
