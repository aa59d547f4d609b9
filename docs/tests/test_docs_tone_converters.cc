// The value converters of the tone dumps, byte to value and value to byte,
// and the model tables searched both ways. Expected values are worked out by
// hand from the converters' rules; every written byte must stay 7-bit.
#include "QvPatchModelTables.h"
#include "QvSyxParamMaps.h"
#include "support/QvToneValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The two type tags are named here so that the sweep over raw words below can label the same 32
// bits as an integer and as a float.
constexpr u32 kInt = QvDocPatch::kValueTypeInteger;
constexpr u32 kFloat = QvDocPatch::kValueTypeFloat;

_QvVALUE32EX Float(float number)
{
    return QvFloatValue(number);
}

// The signed number is stored as its 32-bit pattern, so Int(-5) holds 0xFFFFFFFB. A converter has
// to read that word as signed to write 0 for it; read as unsigned it would look huge and clamp to
// 127.
_QvVALUE32EX Int(i32 number)
{
    return QvIntValue(u32(number));
}

// Gives the raw word of a float, so that floats can stand beside plain integers in one list of
// words.
u32 Bits(float number)
{
    return QvFloatValue(number).value;
}

struct ReadCase {
    // This becomes the last part of the test's name, so it has to be unique within its table and
    // made of letters, digits and underscores.
    const char* name;
    SyxConverter convert;
    u8 first;
    u8 second;
    // Compared bit for bit, with no tolerance, so a float here has to be written as the same
    // single-precision expression the converter evaluates. That is why the offset case spells out
    // 0.0f / 127.0f + 0.01f.
    _QvVALUE32EX expected;
};

class ConverterRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ConverterRead, GivesTypeAndValueBits)
{
    const ReadCase& c = GetParam();
    u8 first = c.first;
    u8 second = c.second;
    // Neither filler matches an expected result, so a converter that leaves the type or the value
    // unset fails the comparison.
    _QvVALUE32EX value{0xEE, 0xEEEEEEEE};
    // The last argument picks the direction: true turns the bytes into a value, false in the write
    // tests turns the value into bytes.
    c.convert(&value, &first, &second, true);
    EXPECT_EQ(value.type, c.expected.type);
    EXPECT_EQ(value.value, c.expected.value);
    EXPECT_EQ(first, c.first) << "reading changed the dump";
}

// Most rows sit on an edge of a rule. The three-way switch changes between 0x29 and 0x2A and again
// between 0x55 and 0x56, so 41 gives 0, 42 to 85 give 1 and 86 gives 2. The 14-bit rows put the
// high seven bits first: 0x08, 0x4C is 8 * 128 + 76 = 1100, read in tenths as 110.0.
INSTANTIATE_TEST_SUITE_P(
    Table, ConverterRead,
    testing::Values(ReadCase{"int7", SyxConvInt7, 100, 0, Int(100)},
                    ReadCase{"int7_masks_bit7", SyxConvInt7, 0x85, 0, Int(5)},
                    ReadCase{"switch_off_at_3F", SyxConvSwitch, 0x3F, 0, Int(0)},
                    ReadCase{"switch_on_at_40", SyxConvSwitch, 0x40, 0, Int(1)},
                    ReadCase{"three_way_low", SyxConvThreeWay, 0x29, 0, Int(0)},
                    ReadCase{"three_way_mid_start", SyxConvThreeWay, 0x2A, 0, Int(1)},
                    ReadCase{"three_way_mid_end", SyxConvThreeWay, 0x55, 0, Int(1)},
                    ReadCase{"three_way_high", SyxConvThreeWay, 0x56, 0, Int(2)},
                    ReadCase{"unit7_full", SyxConvUnit7, 127, 0, Float(1.0f)},
                    ReadCase{"unit7_half", SyxConvUnit7, 64, 0, Float(64.0f / 127.0f)},
                    ReadCase{"unit7_offset_zero", SyxConvUnit7Offset, 0, 0, Float(0.0f / 127.0f + 0.01f)},
                    ReadCase{"percent7_byte_40_is_exactly_032", SyxConvPercent7, 40, 0, Float(0.32f)},
                    ReadCase{"percent7_byte_41", SyxConvPercent7, 41, 0, Float(41.0f / 127.0f)},
                    ReadCase{"half_step7_127_is_one", SyxConvHalfStep7, 127, 0, Float(1.0f)},
                    ReadCase{"half_step7_64", SyxConvHalfStep7, 64, 0, Float(0.5f)},
                    ReadCase{"clamp16_low", SyxConvClamp16To112, 0, 0, Float(16.0f / 127.0f)},
                    ReadCase{"clamp16_high", SyxConvClamp16To112, 127, 0, Float(112.0f / 127.0f)},
                    ReadCase{"clamp16_inside", SyxConvClamp16To112, 50, 0, Float(50.0f / 127.0f)},
                    ReadCase{"range787_low", SyxConvRange787, 0, 0, Float(6.25f)},
                    ReadCase{"range787_high", SyxConvRange787, 127, 0, Float(793.75f)},
                    ReadCase{"negative96_50", SyxConvNegative96, 50, 0, Float(-50.0f)},
                    ReadCase{"negative96_97", SyxConvNegative96, 97, 0, Float(-96.0f)},
                    ReadCase{"negative96_127", SyxConvNegative96, 127, 0, Float(-96.0f)},
                    ReadCase{"permute4_0", SyxConvPermute4, 0, 0, Int(2)},
                    ReadCase{"permute4_1", SyxConvPermute4, 1, 0, Int(3)},
                    ReadCase{"permute4_2", SyxConvPermute4, 2, 0, Int(1)},
                    ReadCase{"permute4_3", SyxConvPermute4, 3, 0, Int(0)},
                    ReadCase{"permute4_other", SyxConvPermute4, 9, 0, Int(0)},
                    ReadCase{"tenths14", SyxConvTenths14, 0x08, 0x4C, Float(110.0f)},
                    ReadCase{"unit14_full", SyxConvUnit14, 0x7F, 0x7F, Float(1.0f)},
                    ReadCase{"unit14_masks_both", SyxConvUnit14, 0xFF, 0xFF, Float(1.0f)}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
    const char* name;
    SyxConverter convert;
    _QvVALUE32EX value;
    u8 first;
    u8 second;  // checked for the two-byte converters only
};

class ConverterWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ConverterWrite, GivesSevenBitBytes)
{
    const WriteCase& c = GetParam();
    // 0xAA has its top bit set, so a first byte that was never written fails the 7-bit check, and
    // a second byte that must stay untouched can be recognised afterwards.
    u8 first = 0xAA;
    u8 second = 0xAA;
    _QvVALUE32EX value = c.value;
    c.convert(&value, &first, &second, false);
    EXPECT_EQ(first, c.first);
    // The two-byte converters are told apart by comparing function pointers. Another converter of
    // that kind has to be added here and in the sweep below, or it is held to the rule for one
    // byte.
    if (c.convert == SyxConvTenths14 || c.convert == SyxConvUnit14) {
        EXPECT_EQ(second, c.second);
    } else {
        EXPECT_EQ(second, 0xAA) << "a one-byte converter wrote the second byte";
    }
    EXPECT_LT(first, 0x80);
}

// NaN compares false with both ends of a range, so a clamp made of plain comparisons can let it
// through to the integer conversion. The rows that use it expect byte 0.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, ConverterWrite,
    testing::Values(WriteCase{"int7", SyxConvInt7, Int(64), 64, 0},
                    WriteCase{"int7_clamps_high", SyxConvInt7, Int(200), 127, 0},
                    WriteCase{"int7_clamps_negative", SyxConvInt7, Int(-5), 0, 0},
                    WriteCase{"switch_off", SyxConvSwitch, Int(0), 0, 0},
                    WriteCase{"switch_on", SyxConvSwitch, Int(5), 0x7F, 0},
                    WriteCase{"three_way_1", SyxConvThreeWay, Int(1), 64, 0},
                    WriteCase{"three_way_2_clamps", SyxConvThreeWay, Int(2), 127, 0},
                    WriteCase{"three_way_negative", SyxConvThreeWay, Int(-1), 0, 0},
                    WriteCase{"unit7_half", SyxConvUnit7, Float(0.5f), 64, 0},
                    WriteCase{"unit7_above_one_clamps", SyxConvUnit7, Float(1.5f), 127, 0},
                    WriteCase{"unit7_negative_clamps", SyxConvUnit7, Float(-0.2f), 0, 0},
                    WriteCase{"unit7_nan_writes_0", SyxConvUnit7, Float(kNaN), 0, 0},
                    WriteCase{"unit7_offset_low", SyxConvUnit7Offset, Float(0.01f), 0, 0},
                    WriteCase{"unit7_offset_clamps", SyxConvUnit7Offset, Float(2.0f), 127, 0},
                    WriteCase{"percent7_032_writes_41", SyxConvPercent7, Float(0.32f), 41, 0},
                    WriteCase{"percent7_clamps_high", SyxConvPercent7, Float(2.0f), 127, 0},
                    WriteCase{"percent7_negative", SyxConvPercent7, Float(-1.0f), 0, 0},
                    WriteCase{"percent7_nan", SyxConvPercent7, Float(kNaN), 0, 0},
                    WriteCase{"half_step7_one_writes_7F", SyxConvHalfStep7, Float(1.0f), 0x7F, 0},
                    WriteCase{"half_step7_half", SyxConvHalfStep7, Float(0.5f), 64, 0},
                    WriteCase{"half_step7_above_one", SyxConvHalfStep7, Float(3.0f), 0x7F, 0},
                    WriteCase{"clamp16_low", SyxConvClamp16To112, Float(0.0f), 16, 0},
                    WriteCase{"clamp16_high", SyxConvClamp16To112, Float(1.0f), 112, 0},
                    WriteCase{"clamp16_inside", SyxConvClamp16To112, Float(0.5f), 64, 0},
                    WriteCase{"range787_low", SyxConvRange787, Float(6.25f), 0, 0},
                    WriteCase{"range787_high", SyxConvRange787, Float(793.75f), 127, 0},
                    WriteCase{"range787_clamps", SyxConvRange787, Float(5000.0f), 127, 0},
                    WriteCase{"negative96_50", SyxConvNegative96, Float(-50.0f), 50, 0},
                    WriteCase{"negative96_96", SyxConvNegative96, Float(-96.0f), 96, 0},
                    WriteCase{"negative96_minus_300_is_96_not_44", SyxConvNegative96, Float(-300.0f), 96, 0},
                    WriteCase{"negative96_positive", SyxConvNegative96, Float(10.0f), 0, 0},
                    WriteCase{"permute4_negative", SyxConvPermute4, Int(-1), 3, 0},
                    WriteCase{"permute4_0", SyxConvPermute4, Int(0), 3, 0},
                    WriteCase{"permute4_1", SyxConvPermute4, Int(1), 2, 0},
                    WriteCase{"permute4_2", SyxConvPermute4, Int(2), 0, 0},
                    WriteCase{"permute4_3", SyxConvPermute4, Int(3), 1, 0},
                    WriteCase{"permute4_above", SyxConvPermute4, Int(7), 1, 0},
                    WriteCase{"tenths14_splits", SyxConvTenths14, Float(110.0f), 0x08, 0x4C},
                    WriteCase{"tenths14_clamps", SyxConvTenths14, Float(5000.0f), 0x7F, 0x7F},
                    WriteCase{"unit14_full", SyxConvUnit14, Float(1.0f), 0x7F, 0x7F},
                    WriteCase{"unit14_half_splits", SyxConvUnit14, Float(0.5f), 0x40, 0x00},
                    WriteCase{"unit14_negative", SyxConvUnit14, Float(-1.0f), 0, 0},
                    WriteCase{"unit14_nan", SyxConvUnit14, Float(kNaN), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte through every one-byte converter and back stays 7-bit, and
// every value of a float converter, however wild, writes a 7-bit byte.
TEST(Converters, NeverWriteAByteOfEightBits)
{
    const SyxConverter converters[] = {SyxConvInt7,       SyxConvSwitch,    SyxConvThreeWay,     SyxConvUnit7,
                                       SyxConvUnit7Offset, SyxConvPercent7, SyxConvHalfStep7,    SyxConvClamp16To112,
                                       SyxConvRange787,   SyxConvNegative96, SyxConvPermute4,    SyxConvTenths14,
                                       SyxConvUnit14};
    // These words are extreme under either type. 0x80000000 is the lowest integer and also the
    // float -0.0; 0xFFFFFFFF is -1 and also a NaN; the floats of 1e30 and infinity lie far outside
    // the range of an int.
    const u32 words[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, Bits(1e30f), Bits(-1e30f), Bits(kNaN),
                         Bits(std::numeric_limits<float>::infinity())};
    for (const SyxConverter convert : converters) {
        for (const u32 word : words) {
            // Each word is passed under both tags, so every converter also meets a value whose
            // type is not the one it normally takes.
            for (const u32 type : {kInt, kFloat}) {
                // Starting from 0xFF makes a byte that was not written fail the check, so each
                // converter has to store something for even the oddest input.
                u8 first = 0xFF;
                u8 second = 0xFF;
                _QvVALUE32EX value{type, word};
                convert(&value, &first, &second, false);
                EXPECT_LT(first, 0x80) << std::hex << word;
                // The other converters leave the second byte at 0xFF, so checking it for them
                // would fail.
                if (convert == SyxConvTenths14 || convert == SyxConvUnit14) {
                    EXPECT_LT(second, 0x80) << std::hex << word;
                }
            }
        }
    }
}

// --- Model tables ------------------------------------------------------------------

struct TableCase {
    const char* name;
    // A reference, not a copy, so the table has to outlive the registered test cases.
    const QvPatchModelTable& table;
    u32 index;
    u32 model;
};

class ModelTable : public testing::TestWithParam<TableCase> {};

TEST_P(ModelTable, ReadsAndWritesTheSameIndex)
{
    const TableCase& c = GetParam();
    EXPECT_EQ(PatchModelTables::ModelAt(c.table, c.index), c.model);
    // No case uses 0xFFFF as its index, so the search has to store its own answer to pass.
    u32 index = 0xFFFF;
    EXPECT_TRUE(PatchModelTables::IndexOf(c.table, c.model, index));
    EXPECT_EQ(index, c.index);
}

// The rows favour places where the model number is not simply the index plus a constant. In Cab1
// index 24 gives 0x102001A, whose low part is 26, while index 29 already belongs to the 0x1030000
// range. Stomp is listed up to 30 and then again at 126 and 127.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelTable,
    testing::Values(TableCase{"amp_a_first", PatchModelTables::AmpA, 0, 0x20000},
                    TableCase{"amp_a_bass_5", PatchModelTables::AmpA, 0x48 + 5, 0x30005},
                    TableCase{"amp_a_last", PatchModelTables::AmpA, 106, 0x2004F},
                    TableCase{"amp_b", PatchModelTables::AmpB, 28, 0x3001C},
                    TableCase{"amp_c", PatchModelTables::AmpC, 6, 0x40006},
                    TableCase{"cab_1_after_gap", PatchModelTables::Cab1, 24, 0x102001A},
                    TableCase{"cab_1_bank_two_models", PatchModelTables::Cab1, 0x18 + 5, 0x1030005},
                    TableCase{"cab_2", PatchModelTables::Cab2, 0, 0x1030000},
                    TableCase{"stomp_last_listed", PatchModelTables::Stomp, 30, 0x20A000E},
                    TableCase{"stomp_126", PatchModelTables::Stomp, 126, 0x2000009},
                    TableCase{"stomp_127", PatchModelTables::Stomp, 127, 0x200000A},
                    TableCase{"mod", PatchModelTables::Mod, 11, 0x2030015},
                    TableCase{"delay_swapped_pair", PatchModelTables::Delay, 9, 0x202000C},
                    TableCase{"reverb", PatchModelTables::Reverb, 14, 0x2040010},
                    TableCase{"wah", PatchModelTables::Wah, 1, 0x2060003}),
    [](const auto& info) { return std::string(info.param.name); });

// The highest AmpB index in the cases above is 28, so 29 is the first one past it. For Stomp both
// ends of the unused stretch, 31 and 125, are read, since 126 and 127 hold models again.
TEST(ModelTables, IndexBeyondATableReadsItsFirstModel)
{
    EXPECT_EQ(PatchModelTables::ModelAt(PatchModelTables::AmpB, 29), 0x30000u);
    EXPECT_EQ(PatchModelTables::ModelAt(PatchModelTables::Stomp, 31), 0x2050000u);
    EXPECT_EQ(PatchModelTables::ModelAt(PatchModelTables::Stomp, 125), 0x2050000u);
    EXPECT_EQ(PatchModelTables::ModelAt(PatchModelTables::Wah, 127), 0x2060000u);
}

TEST(ModelTables, ModelMissingFromATableWritesIndexZero)
{
    // Starting at 99 shows that a failed search resets the index. As 0 is also a valid index, only
    // the return value tells a missing model from the first one.
    u32 index = 99;
    EXPECT_FALSE(PatchModelTables::IndexOf(PatchModelTables::Reverb, 0x2040001, index));
    EXPECT_EQ(index, 0u);
    // AmpA holds 0x20000 at index 0, so this shows that the search keeps to the table it is given.
    EXPECT_FALSE(PatchModelTables::IndexOf(PatchModelTables::AmpC, 0x20000, index));
}

}  // namespace
