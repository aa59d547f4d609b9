// The ZR-base encodings and the segment plan against golden vectors.
#include "QvHWUpdateCodes.h"
#include "QvNibbleEncode.h"
#include "QvZRFlashPlan.h"
#include "QvZRProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The third argument counts nibbles written, not source bytes, and the last one picks the order
// within a byte: 0xAB gives 0A 0B with true and 0B 0A with false.
TEST(ZRNibbleEncode, HighOrLowFirstAndNothingWithoutRoomOrPointer)
{
    const u8 source[] = {0xAB, 0x12};
    u8 out[4] = {0x55, 0x55, 0x55, 0x55};
    ASSERT_TRUE(NibbleEncode(source, out, 4, true));
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x0A, 0x0B, 0x01, 0x02}));
    ASSERT_TRUE(NibbleEncode(source, out, 4, false));
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x0B, 0x0A, 0x02, 0x01}));

    u8 untouched[2] = {0x55, 0x55};
    EXPECT_FALSE(NibbleEncode(nullptr, untouched, 2, true));
    EXPECT_FALSE(NibbleEncode(source, nullptr, 2, true));
    // Room for a single nibble holds no whole byte. The call still succeeds but writes nothing,
    // unlike a null source or target, which is refused.
    EXPECT_TRUE(NibbleEncode(source, untouched, 1, true));
    EXPECT_EQ(Bytes(untouched, untouched + 2), (Bytes{0x55, 0x55}));
}

TEST(ZRMessages, AddressWordAndShortMessages)
{
    // Byte address 0x60000 is word address 0x30000, so the eight nibbles are 0 0 0 3 0 0 0 0.
    EXPECT_EQ(QvZRAddressMessage(0x60000),
              (Bytes{0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x6E, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xF7}));
    EXPECT_EQ(QvZRDataMessage(Bytes{0xAB, 0xCD}),
              (Bytes{0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x6D, 0x01, 0x2A, 0x3C, 0x0D, 0xF7}));
    const Bytes erase = QvZREraseMessages(0);
    ASSERT_EQ(erase.size(), 22u);
    // The address message fills the first 15 of the 22 bytes, so the erase command starts at index
    // 15. The order matters because the device erases the sector of the address last given.
    EXPECT_EQ(Bytes(erase.begin() + 15, erase.end()), (Bytes{0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x6C, 0xF7}));
    EXPECT_EQ(QvZRToneRequest(0x12A), (Bytes{0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x73, 0x02, 0x2A, 0x00, 0x01, 0xF7}));
}

TEST(ZRMessages, ASegmentOf130WordsGoesAs64And64And2)
{
    // 260 bytes are 130 words, cut after 128 and 256 bytes. A message is 8 bytes plus 3 a word: 64
    // words give 200 bytes and the last 2 words give 14.
    const Bytes segment(260, 0x12);
    std::vector<u32> words;
    std::vector<size_t> lengths;
    ASSERT_EQ(QvZRForEachDataMessage(segment,
                                     [&](std::span<const u8> message, u32 count) {
                                         words.push_back(count);
                                         lengths.push_back(message.size());
                                         return kQvOK;
                                     }),
              kQvOK);
    EXPECT_EQ(words, (std::vector<u32>{64, 64, 2}));
    EXPECT_EQ(lengths, (std::vector<size_t>{200, 200, 14}));
}

TEST(ZRMessages, AFailedSendStopsTheSegment)
{
    const Bytes segment(260, 0x00);
    int sends = 0;
    // The segment would need three messages; the count of one shows that the loop returns the
    // sender's own error at once instead of trying the rest.
    EXPECT_EQ(QvZRForEachDataMessage(segment,
                                     [&](std::span<const u8>, u32) {
                                         ++sends;
                                         return kQvErrFailure;
                                     }),
              kQvErrFailure);
    EXPECT_EQ(sends, 1);
}

struct PlanCase {
    const char* name;
    std::vector<QvDocFlash::DINF_CK> records;
    bool keepPatches;
    QvResult result;
    // Both lists run parallel to the records and stay empty for a refused plan. The total is in
    // words, not bytes, and leaves out segments that are skipped or erased.
    std::vector<bool> write;
    std::vector<bool> empty;
    u64 total;
};

class ZRPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(ZRPlan, Segments)
{
    Bytes image(0x100, 0xFF);
    image[0x10] = 0x00;  // the first 0x20 bytes hold data, the rest is erased
    const PlanCase& c = GetParam();
    // The list starts with one marked segment of type 9, so a refusal that cleared or partly
    // filled it would show.
    std::vector<QvZRSegment> planned = {{{9, 9, 9, 9}, true, true}};
    ASSERT_EQ(QvZRPlanSegments(c.records, image, c.keepPatches, planned), c.result);
    if (QvFailed(c.result)) {
        ASSERT_EQ(planned.size(), 1u) << "unchanged on failure";
        EXPECT_EQ(planned[0].record.type, 9u);
        return;
    }
    ASSERT_EQ(planned.size(), c.write.size());
    for (size_t i = 0; i < planned.size(); ++i) {
        EXPECT_EQ(planned[i].write, c.write[i]) << i;
        EXPECT_EQ(planned[i].empty, c.empty[i]) << i;
    }
    EXPECT_EQ(QvZRTotalWords(planned), c.total);
}

// A segment of 0x20 bytes counts 0x10 words. With the patches kept the total is 0: two segments
// are skipped and the third, at 0x40, is erased. The wrapping record ends at 0x100000008, which 32
// bits would cut to 8, inside the image.
const PlanCase kPlanCases[] = {
    {"EmptySegmentIsWrittenButNotCounted",
     {{0, 0, 0, 0x20}, {0, 0, 0x20, 0x40}},
     false,
     kQvOK,
     {true, true},
     {false, true},
     0x10},
    {"KeepPatchesSkipsToneAreas",
     {{1, 0, 0, 0x20}, {2, 0, 0x20, 0x20}, {3, 0, 0x40, 0x20}},
     true,
     kQvOK,
     {false, false, true},
     {false, false, true},
     0},
    {"ToneAreasWrittenWithoutKeepPatches",
     {{1, 0, 0, 0x20}, {2, 0, 0x20, 0x20}},
     false,
     kQvOK,
     {true, true},
     {false, true},
     0x10},
    {"RecordPastTheImage", {{0, 0, 0, 0x20}, {0, 0, 0xF0, 0x20}}, false, kQvHWErrCorruptFile, {}, {}, 0},
    {"RecordWrappingIn32Bits", {{0, 0, 0x10, 0xFFFFFFF8}}, false, kQvHWErrCorruptFile, {}, {}, 0},
    {"RecordOnAnOddAddress", {{0, 0, 0x11, 0x2}}, false, kQvHWErrCorruptFile, {}, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZRPlan, testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tone area tones are carried into, over image layouts: an image of
// imageSize bytes, erased but for the data ranges.
struct AreaCase {
    const char* name;
    std::vector<QvDocFlash::DINF_CK> records;
    size_t imageSize;
    // Pairs of start and length that are filled with 0x12; they decide which area reads as erased.
    // They must lie inside imageSize, as the fill is not bounded.
    std::vector<std::pair<u32, u32>> data;
    i64 base;  // -1: refused
};

class ZRToneArea : public testing::TestWithParam<AreaCase> {};

TEST_P(ZRToneArea, Found)
{
    const AreaCase& c = GetParam();
    Bytes image(c.imageSize, 0xFF);
    for (const auto& [start, length] : c.data)
        std::fill(image.begin() + start, image.begin() + start + length, 0x12);
    // A marker that no case expects as a base, so that a refusal which still wrote its output is
    // noticed.
    u32 base = 0xDEAD;
    const QvResult result = QvZRFindUserPatchArea(c.records, image, base);
    if (c.base < 0) {
        EXPECT_EQ(result, kQvHWErrCorruptFile);
        EXPECT_EQ(base, 0xDEADu) << "unchanged when refused";
    } else {
        EXPECT_EQ(result, kQvOK);
        EXPECT_EQ(base, u32(c.base));
    }
}

using Map = std::vector<QvDocFlash::DINF_CK>;
// A copy as a vector, since the cases hold their records by value. Its full-size tone records are
// those at 0x60000 and 0x70000.
const Map kDefault(std::begin(qvzr::kDefaultMap), std::end(qvzr::kDefaultMap));

// One word of data, even the last of area A, is enough to keep A. When both areas are erased B is
// taken, without a look at its content. In the third-area case the data lies in the ignored
// record, so B is still the answer. The wrapping area would end at 0x8000 in 32 bits and seem to
// fit.
const AreaCase kAreaCases[] = {
    {"DefaultMapAreaAHoldsData", kDefault, 0x80000, {{0x60000, 2}}, 0x60000},
    {"OneWordAtTheEndOfAreaAKeepsA", kDefault, 0x80000, {{0x6FFFE, 2}}, 0x60000},
    {"DefaultMapAreaAErased", kDefault, 0x80000, {{0x70000, 2}}, 0x70000},
    {"BothErasedSelectsB", kDefault, 0x80000, {}, 0x70000},
    {"ShortToneRecordsAreNotAreas",
     {{1, 0, 0x4000, 0x2000}, {2, 0, 0x10000, 0x10000}, {0, 0, 0x20000, 0x10000}, {1, 0, 0x30000, 0x10000}},
     0x40000,
     {{0x4000, 0x2000}},
     0x30000},
    {"ThirdAreaIgnored",
     {{1, 0, 0x00000, 0x10000}, {2, 0, 0x10000, 0x10000}, {2, 0, 0x20000, 0x10000}},
     0x30000,
     {{0x20000, 0x10}},
     0x10000},
    {"NoRecords", {}, 0x80000, {{0x60000, 2}}, -1},
    {"NoFullSizeArea", {{1, 0, 0x4000, 0x2000}, {2, 0, 0x60000, 0x8000}}, 0x80000, {{0x60000, 2}}, -1},
    {"AreaAPastTheImage", {{2, 0, 0x60000, 0x10000}}, 0x6FFFE, {{0x60000, 2}}, -1},
    {"AreaAWrappingIn32Bits", {{2, 0, 0xFFFF8000, 0x10000}}, 0x80000, {}, -1},
    {"AreaAErasedWithoutB", {{2, 0, 0x60000, 0x10000}}, 0x80000, {}, -1},
    {"AreaAErasedAndBPastTheImage", {{2, 0, 0x00000, 0x10000}, {1, 0, 0x70000, 0x10000}}, 0x78000, {}, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZRToneArea, testing::ValuesIn(kAreaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The versions sit on both sides of the two changes, 1.06 and 2.15. The counts follow from the
// inclusive ranges: 0x40 to 0x60 is 33, 0x40 to 0x7F with 0x100 to 0x108 is 64 + 9 = 73, and with
// 0x100 to 0x12A it is 64 + 43 = 107.
TEST(ZRTones, LayoutsAndAmpSetupCountsByVersion)
{
    struct Case {
        u32 version;
        const qvzr::ToneLayout* layout;
        u32 ampSetups;
    };
    const Case cases[] = {
        {0x01050000, &qvzr::kLayoutA, 33},
        {0x01060000, &qvzr::kLayoutB, 73},
        {0x02140000, &qvzr::kLayoutB, 73},
        {0x02150000, &qvzr::kLayoutC, 107},
    };
    for (const Case& c : cases) {
        // Addresses are compared: LayoutFor answers a reference to one of the shared constants,
        // not a copy.
        EXPECT_EQ(&qvzr::LayoutFor(0x30002, c.version), c.layout) << std::hex << c.version;
        EXPECT_EQ(qvzr::GetAmpSetupCount(c.version), c.ampSetups) << std::hex << c.version;
        const qvzr::ToneBankLayout& amps = c.layout->banks[1];
        u32 count = 0;
        for (u32 i = 0; i < amps.rangeCount; ++i)
            count += amps.ranges[i].last - amps.ranges[i].first + 1u;
        EXPECT_EQ(count, c.ampSetups);
    }
    EXPECT_EQ(&qvzr::LayoutFor(0x30003, 0x02150000), &qvzr::kLayoutA) << "other devices keep layout A";
}

TEST(ZRTones, Placement)
{
    struct Case {
        const char* bank;
        u32 index;
        bool extended;
        u32 ampSetups;
        i32 number;  // -1: ignored
    };
    // Indexes from 64 on skip 128 numbers: tone 70 goes to 70 + 128 = 198, and amp setup 106 to
    // 106 + 128 + 64 = 298, the last number of layout C. Index 33 of 33 amp setups and FX setup 64
    // are one past their limits. The name "tones" fails on its case alone.
    const Case cases[] = {
        {"Tones", 5, false, 33, 5},        {"Tones", 70, true, 73, 198},        {"Tones", 70, false, 33, -1},
        {"Tones", 128, true, 107, -1},     {"Amp Setups", 0, false, 33, 64},    {"Amp Setups", 70, true, 107, 262},
        {"Amp Setups", 33, false, 33, -1}, {"Amp Setups", 106, true, 107, 298}, {"Amp Setups", 73, true, 73, -1},
        {"FX Setups", 63, true, 107, 191}, {"FX Setups", 64, true, 107, -1},    {"tones", 0, true, 107, -1},
        {"Other", 0, true, 107, -1},
    };
    for (const Case& c : cases) {
        u32 number = 0xFFFF;
        const bool placed = qvzr::PlaceTone(c.bank, c.index, c.extended, c.ampSetups, number);
        EXPECT_EQ(placed, c.number >= 0) << c.bank << " " << c.index;
        if (placed)
            EXPECT_EQ(number, u32(c.number)) << c.bank << " " << c.index;
        else
            EXPECT_EQ(number, 0xFFFFu) << "unchanged when ignored";
    }
}

}  // namespace
