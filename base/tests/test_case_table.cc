// Tests of the case-folding table and of the folding that uses it.
#include "QvStringEx.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The table's rows up to the zero pair, as a map for lookups.
std::map<u32, u32> Rows()
{
    std::map<u32, u32> rows;
    for (const u32(*row)[2] = kQvCaseLetterTablePtr; (*row)[0] != 0; ++row)
        rows.emplace((*row)[0], (*row)[1]);
    return rows;
}

}  // namespace

TEST(CaseTable, ShapeAndOrder)
{
    EXPECT_EQ(kQvCaseLetterTablePtr, kQvCaseLetterTable);
    u32 count = 0;
    while (kQvCaseLetterTable[count][0] != 0) {
        ASSERT_LT(count, 2000u) << "no end row";
        if (count > 0) {
            EXPECT_LT(kQvCaseLetterTable[count - 1][0], kQvCaseLetterTable[count][0]) << "row " << count;
        }
        EXPECT_LT(kQvCaseLetterTable[count][0], 0x10000u);
        EXPECT_LT(kQvCaseLetterTable[count][1], 0x10000u);
        EXPECT_NE(kQvCaseLetterTable[count][0], kQvCaseLetterTable[count][1]);
        ++count;
    }
    EXPECT_EQ(count, 967u);
    EXPECT_EQ(kQvCaseLetterTable[count][1], 0u);
    EXPECT_EQ(kQvCaseLetterTable[0][0], 0x41u);
    EXPECT_EQ(kQvCaseLetterTable[0][1], 0x61u);
    EXPECT_EQ(kQvCaseLetterTable[count - 1][0], 0xFF3Au);
    EXPECT_EQ(kQvCaseLetterTable[count - 1][1], 0xFF5Au);
}

TEST(CaseTable, SpotRows)
{
    const std::map<u32, u32> rows = Rows();
    struct Present {
        u32 from;
        u32 to;
    };
    const Present present[] = {
        {0x00B5, 0x03BC}, {0x1E9B, 0x1E61}, {0x0345, 0x03B9}, {0x212A, 0x006B}, {0x0370, 0x0371},
        {0xA640, 0xA641}, {0x00C4, 0x00E4}, {0x005A, 0x007A}, {0x03A3, 0x03C3}, {0x03C2, 0x03C3},
    };
    for (const Present& p : present) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << p.from);
        const auto found = rows.find(p.from);
        ASSERT_NE(found, rows.end());
        EXPECT_EQ(found->second, p.to);
    }
    // Not simple common foldings of Unicode 5.1: later characters, and the
    // special, full and Turkic rows.
    for (u32 absent : {0x2C70u, 0x1E9Eu, 0x1F88u, 0x0130u, 0x00DFu, 0x0061u})
        EXPECT_EQ(rows.count(absent), 0u) << "U+" << std::hex << absent;
}

TEST(CaseTable, FoldingAgreesWithTheTableForEveryBmpCharacter)
{
    // Every code point below U+10000 (surrogates included, as the encoder
    // takes them) folds to the table's value, or stays as it is.
    const std::map<u32, u32> rows = Rows();
    for (u32 c = 1; c < 0x10000; ++c) {
        char bytes[8] = {};
        char* end = QvWCharToUtf8(static_cast<wchar_t>(c), bytes);
        const auto found = rows.find(c);
        const u32 expected = found != rows.end() ? found->second : c;
        u32 length = 0;
        ASSERT_EQ(static_cast<u32>(QvUtf8ToLowercaseWChar(bytes, &length)), expected) << "U+" << std::hex << c;
        ASSERT_EQ(length, static_cast<u32>(end - bytes));
    }
}

TEST(CaseTable, CompareNoCaseFoldsBothSides)
{
    // Every pair compares equal without case, in both directions.
    for (const auto& [from, to] : Rows()) {
        wchar_t upper[2] = {static_cast<wchar_t>(from), 0};
        wchar_t folded[2] = {static_cast<wchar_t>(to), 0};
        const QvStringEx a(upper);
        const QvStringEx b(folded);
        ASSERT_EQ(a.CompareNoCase(b), 0) << "U+" << std::hex << from;
        ASSERT_EQ(b.CompareNoCase(a), 0) << "U+" << std::hex << from;
        ASSERT_EQ(a.FindNoCase(b), 0) << "U+" << std::hex << from;
    }
}
